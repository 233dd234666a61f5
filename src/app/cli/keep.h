#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "app/modes/event_log.h"
#include "gateway/mapping_leases.h"
#include "operations/gateway_operations.h"
#include "operations/pinhole_operations.h"

// `portwright-cli keep`: puts back what the gateway or the host firewall lost since the file
// was configured, and `keep --watch`, which goes on doing so.
namespace portwright {

// What one keep pass works on.
struct KeepPass {
  GatewayContext gateway;
  // Brings the host firewall back in step with its store; returns what it applied and why
  // (empty: nothing), throws Failure when it could not.
  std::function<std::string()> keep_firewall;
  // The recorded IPv6 pinholes; none: not kept.
  std::optional<PinholeContext> pinholes;
  // The leases of mappings made through PCP or NAT-PMP; null: none to renew.
  MappingLeases* leases = nullptr;
};

// One pass: the firewall, then every recorded mapping and then every recorded pinhole of the
// lines the file lists. Prints what was restored to `out` and what could not be to `err`, one
// line each. Returns 0 when everything is in place afterwards, 1 when something could not be
// restored, 2 when a failure escaped.
int RunKeep(const KeepPass& pass, std::ostream& out, std::ostream& err);

// RunKeep, and a pass that restored something or could not is written to `log` as one event
// (KeepPassEvent): the Task Scheduler keeps no output. Without a log, RunKeep alone.
int RunKeepAndLog(const KeepPass& pass, std::ostream& out, std::ostream& err, EventLog* log);

// What keep --watch needs of the host beyond one pass.
class KeepWatchHost {
 public:
  virtual ~KeepWatchHost() = default;
  // Whether the host's listening sockets differ from what the previous call saw (the first
  // call: true). Throws Failure when they cannot be read.
  virtual bool ListeningChanged() = 0;
  // Waits up to `wait` for a request to stop; true when one came.
  virtual bool WaitForStop(std::chrono::milliseconds wait) = 0;
};

// This host's (watch_host_linux.cpp, watch_host_windows.cpp); made before any thread starts,
// as it takes over the stop signals.
std::unique_ptr<KeepWatchHost> CreateKeepWatchHost();

struct KeepWatchTimes {
  std::chrono::milliseconds poll{400};           // how often the sockets are looked at
  std::chrono::milliseconds full_pass{300'000};  // how often the whole pass runs
};

// Runs the whole pass at once and then every `times.full_pass`; in between keeps the firewall
// in step whenever the listening sockets change, renews the recorded pinholes every quarter
// of the shortest of their leases, so that each is renewed well before half of it has passed,
// and the leases of PCP and NAT-PMP mappings when half of each has passed.
// Returns 0 when asked to stop. Each pass that restored something or could not is written to
// `log` (may be null) as one event.
int RunKeepWatch(const KeepPass& pass, KeepWatchHost& host, const KeepWatchTimes& times,
                 std::ostream& out, std::ostream& err, EventLog* log = nullptr);

}  // namespace portwright
