#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace portwright {

class Operations;
enum class Mode;

// Where unattended runs leave word when nobody reads their standard error: portwright.exe is a
// Windows program without a console (an elevated start inherits no handles) and the Task
// Scheduler drops the keep task's output. On Windows it is the Application log, source
// "Portwright" (registered by the installer); elsewhere there is none.
enum class EventLevel { kInformation, kWarning, kError };

class EventLog {
 public:
  virtual ~EventLog() = default;
  // One event. Never throws: a log that cannot be written must not change the run's outcome.
  virtual void Write(EventLevel level, const std::string& text) = 0;
};

// This host's log (event_log_windows.cpp, event_log_posix.cpp); null where there is none.
// (Not OpenEventLog: windows.h makes that name a macro.)
std::unique_ptr<EventLog> OpenHostEventLog();

// An event to write.
struct RunEvent {
  EventLevel level = EventLevel::kInformation;
  std::string text;
};

// The event of a mode run (QUERY, CLEAR, CONFIG) from its exit status and what it told on
// standard error: an error for a result document's error or an escaped failure, a warning
// for steps passed over or anything told, else information.
RunEvent ModeRunEvent(std::string_view mode, int exit_status, std::string_view told);

// The event of a keep pass: only a pass that restored something (`printed`) or could not
// (its exit status, what it told) has one.
std::optional<RunEvent> KeepPassEvent(int exit_status, std::string_view printed,
                                      std::string_view told);

// RunUnattended, with everything it tells on standard error (and the notices told there)
// written to `log` as one event (ModeRunEvent); without a log, RunUnattended alone. The status
// says when steps were passed over (`passed_over`, asked after the run).
int RunUnattendedAndLog(Mode mode, Operations& operations, EventLog* log,
                        const std::function<bool()>& passed_over = {});

// Keeps a copy of everything written to a stream while it lives; what is written still goes
// where it went.
class StreamCopy {
 public:
  explicit StreamCopy(std::ostream& stream);
  ~StreamCopy();
  StreamCopy(const StreamCopy&) = delete;
  StreamCopy& operator=(const StreamCopy&) = delete;
  // What was written since the copy began, or since the last Take.
  std::string Take();

 private:
  class Buffer;
  std::ostream& stream_;
  std::streambuf* original_;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace portwright
