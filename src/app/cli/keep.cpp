#include "app/cli/keep.h"

#include <exception>
#include <ostream>
#include <sstream>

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
    err << kPrefix << "the host firewall could not be restored: " << failure.description() << " ("
        << failure.number() << ")\n"
        << std::flush;
    return false;
  }
}

}  // namespace

int RunKeep(const KeepPass& pass, std::ostream& out, std::ostream& err) {
  try {
    bool in_place = KeepFirewall(pass, out, err);
    const GatewayKeep gateway = KeepIGDNAT(pass.gateway);
    for (const std::string& line : gateway.restored) out << line << '\n';
    out << std::flush;
    for (const std::string& line : gateway.missing) err << kPrefix << line << '\n';
    err << std::flush;
    in_place = in_place && gateway.missing.empty();
    return in_place ? kExitSuccess : kExitReportedError;
  } catch (const Failure& failure) {
    err << kPrefix << "failure " << failure.number() << ": " << failure.description() << '\n'
        << std::flush;
  } catch (const std::exception& e) {
    err << kPrefix << e.what() << '\n' << std::flush;
  }
  return kExitEscapedFailure;
}

int RunKeepWatch(const KeepPass& pass, KeepWatchHost& host, const KeepWatchTimes& times,
                 std::ostream& out, std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  auto next_full_pass = Clock::now();
  bool reported_unreadable = false;
  bool watching = false;
  do {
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
      RunKeep(pass, out, err);
      next_full_pass = Clock::now() + times.full_pass;
      if (first) {
        out << "watching: the firewall follows the listening sockets; the whole pass runs every "
            << std::chrono::duration_cast<std::chrono::seconds>(times.full_pass).count() << " s\n"
            << std::flush;
        watching = true;
      }
    } else if (changed) {
      try {
        KeepFirewall(pass, out, err);
      } catch (const std::exception& e) {
        err << kPrefix << e.what() << '\n' << std::flush;
      }
    }
  } while (!host.WaitForStop(times.poll));
  return kExitSuccess;
}

}  // namespace portwright
