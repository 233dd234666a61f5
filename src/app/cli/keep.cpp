#include "app/cli/keep.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <ostream>
#include <sstream>
#include <vector>

#include "app/modes/modes.h"
#include "core/failure.h"

namespace portwright {
namespace {

constexpr const char* kPrefix = "portwright-cli: keep: ";

// Prints each line of a text that may hold several, with no empty ones.
void PrintLines(std::ostream& out, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) out << line << '\n';
  }
  out << std::flush;
}

// The firewall's part; false when it could not be kept in step.
bool KeepFirewall(const KeepPass& pass, std::ostream& out, std::ostream& err) {
  try {
    PrintLines(out, pass.keep_firewall());
    return true;
  } catch (const Failure& failure) {
    // Without the rights nothing was compared, so nothing is known to be lost.
    const bool denied = failure.number() == error::kAccessDenied;
    err << kPrefix
        << (denied ? "the host firewall was not checked, keeping it needs root: "
                   : "the host firewall could not be restored: ")
        << failure.description() << " (" << failure.number() << ")\n"
        << std::flush;
    return false;
  }
}

void Print(const std::vector<std::string>& restored, const std::vector<std::string>& missing,
           std::ostream& out, std::ostream& err) {
  for (const std::string& line : restored) out << line << '\n';
  out << std::flush;
  for (const std::string& line : missing) err << kPrefix << line << '\n';
  err << std::flush;
}

// The pinholes' part; false when one is not in place. `shortest_lease` is what the next
// renewal must come well within.
bool KeepPinholesPart(const KeepPass& pass, std::ostream& out, std::ostream& err,
                      std::optional<std::int32_t>& shortest_lease) {
  shortest_lease.reset();
  if (!pass.pinholes) return true;
  const PinholeKeep pinholes = KeepPinholes(*pass.pinholes);
  Print(pinholes.restored, pinholes.missing, out, err);
  shortest_lease = pinholes.shortest_lease;
  return pinholes.missing.empty();
}

// The PCP and NAT-PMP leases' part; false when one is not in place. `next_due` is when the
// next lease is due.
bool KeepLeasesPart(const KeepPass& pass, std::ostream& out, std::ostream& err,
                    std::optional<std::chrono::seconds>& next_due) {
  next_due.reset();
  if (pass.leases == nullptr) return true;
  const LeaseKeep leases = pass.leases->Keep();
  Print(leases.restored, leases.missing, out, err);
  next_due = leases.next_due;
  return leases.missing.empty();
}

// The whole pass, as RunKeep. Leases are renewed before the mappings are compared with the
// record, so that a mapping the gateway lost is made again with its own nonce.
int KeepAll(const KeepPass& pass, std::ostream& out, std::ostream& err,
            std::optional<std::int32_t>& shortest_lease,
            std::optional<std::chrono::seconds>& next_lease) {
  try {
    bool in_place = KeepFirewall(pass, out, err);
    in_place = KeepLeasesPart(pass, out, err, next_lease) && in_place;
    const GatewayKeep gateway = KeepIGDNAT(pass.gateway);
    Print(gateway.restored, gateway.missing, out, err);
    in_place = in_place && gateway.missing.empty();
    in_place = KeepPinholesPart(pass, out, err, shortest_lease) && in_place;
    return in_place ? kExitSuccess : kExitReportedError;
  } catch (const Failure& failure) {
    err << kPrefix << "failure " << failure.number() << ": " << failure.description() << '\n'
        << std::flush;
  } catch (const std::exception& e) {
    err << kPrefix << e.what() << '\n' << std::flush;
  }
  return kExitEscapedFailure;
}

}  // namespace

int RunKeep(const KeepPass& pass, std::ostream& out, std::ostream& err) {
  std::optional<std::int32_t> shortest_lease;
  std::optional<std::chrono::seconds> next_lease;
  return KeepAll(pass, out, err, shortest_lease, next_lease);
}

namespace {

// Runs one pass (`run` returns its exit status) and writes it to `log` when it restored
// something or could not.
template <class Run>
int Logged(EventLog* log, std::ostream& out, std::ostream& err, Run run) {
  if (log == nullptr) return run();
  StreamCopy printed(out);
  StreamCopy told(err);
  const int status = run();
  if (const auto event = KeepPassEvent(status, printed.Take(), told.Take())) {
    log->Write(event->level, event->text);
  }
  return status;
}

}  // namespace

int RunKeepAndLog(const KeepPass& pass, std::ostream& out, std::ostream& err, EventLog* log) {
  return Logged(log, out, err, [&] { return RunKeep(pass, out, err); });
}

int RunKeepWatch(const KeepPass& pass, KeepWatchHost& host, const KeepWatchTimes& times,
                 std::ostream& out, std::ostream& err, EventLog* log) {
  using Clock = std::chrono::steady_clock;
  auto next_full_pass = Clock::now();
  auto next_pinhole_pass = Clock::time_point::max();  // max: none planned
  std::optional<std::int32_t> shortest_lease;
  std::optional<std::chrono::seconds> next_lease;
  auto next_lease_pass = Clock::time_point::max();
  const auto plan_leases = [&] {
    next_lease_pass = next_lease ? Clock::now() + *next_lease : Clock::time_point::max();
  };
  // Pinholes are renewed every quarter of the shortest lease: at least twice before half of
  // it has passed, whatever the whole pass's interval.
  const auto plan_pinholes = [&] {
    next_pinhole_pass = Clock::time_point::max();
    if (!shortest_lease) return;
    const auto quarter = std::chrono::milliseconds(std::int64_t{*shortest_lease} * 1000 / 4);
    if (quarter < times.full_pass) next_pinhole_pass = Clock::now() + quarter;
  };
  // A pinhole recorded since the last pass (config-pinholes in another process) may have a
  // shorter lease than any the pass saw: the record's leases are read on every tick.
  const auto follow_recorded_leases = [&] {
    if (!pass.pinholes) return;
    std::optional<std::int32_t> shortest;
    try {
      for (const RecordedPinhole& p : pass.pinholes->record.Read().pinholes) {
        shortest = std::min(shortest.value_or(p.lease_seconds), p.lease_seconds);
      }
    } catch (const Failure&) {
      return;  // the next pass says why
    }
    if (!shortest || (shortest_lease && *shortest >= *shortest_lease)) return;
    const auto planned = next_pinhole_pass;
    shortest_lease = shortest;
    plan_pinholes();
    next_pinhole_pass = std::min(planned, next_pinhole_pass);
  };
  bool reported_unreadable = false;
  bool watching = false;
  do {
    if (watching) follow_recorded_leases();
    // Looked at before the pass, so that a change during it shows next time.
    bool changed = false;
    try {
      changed = host.ListeningChanged();
      reported_unreadable = false;
    } catch (const Failure& failure) {
      // The whole pass still runs on its interval, so the firewall catches up then.
      if (!reported_unreadable) {
        err << kPrefix << "the listening sockets could not be read: " << failure.description()
            << '\n'
            << std::flush;
      }
      reported_unreadable = true;
    }
    if (Clock::now() >= next_full_pass) {
      const bool first = !watching;
      Logged(log, out, err, [&] { return KeepAll(pass, out, err, shortest_lease, next_lease); });
      next_full_pass = Clock::now() + times.full_pass;
      plan_pinholes();
      plan_leases();
      if (first) {
        out << "watching: the firewall follows the listening sockets; the whole pass runs every "
            << std::chrono::duration_cast<std::chrono::seconds>(times.full_pass).count() << " s\n"
            << std::flush;
        watching = true;
      }
    } else {
      if (changed) {
        Logged(log, out, err, [&] {
          try {
            return KeepFirewall(pass, out, err) ? kExitSuccess : kExitReportedError;
          } catch (const std::exception& e) {
            err << kPrefix << e.what() << '\n' << std::flush;
          }
          return kExitEscapedFailure;
        });
      }
      if (Clock::now() >= next_pinhole_pass) {
        Logged(log, out, err, [&] {
          try {
            return KeepPinholesPart(pass, out, err, shortest_lease) ? kExitSuccess
                                                                    : kExitReportedError;
          } catch (const Failure& failure) {
            err << kPrefix << "failure " << failure.number() << ": " << failure.description()
                << '\n'
                << std::flush;
          } catch (const std::exception& e) {
            err << kPrefix << e.what() << '\n' << std::flush;
          }
          return kExitEscapedFailure;
        });
        plan_pinholes();
      }
      if (Clock::now() >= next_lease_pass) {
        try {
          KeepLeasesPart(pass, out, err, next_lease);
        } catch (const Failure& failure) {
          next_lease = std::chrono::seconds(30);  // tried again soon, not only at the next pass
          err << kPrefix << "failure " << failure.number() << ": " << failure.description() << '\n'
              << std::flush;
        } catch (const std::exception& e) {
          err << kPrefix << e.what() << '\n' << std::flush;
        }
        plan_leases();
      }
    }
  } while (!host.WaitForStop(times.poll));
  return kExitSuccess;
}

}  // namespace portwright
