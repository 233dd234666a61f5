/*
 * Turns the outcome of an unattended run or a keep pass into one event. For a mode run, StreamCopy
 * puts a buffer in front of standard error, the run writes through it, and the collected text and
 * exit status become the event's level and text. KeepPassEvent builds its event from texts the
 * caller has already gathered.
 */
#include "app/modes/event_log.h"

#include <iostream>
#include <streambuf>
#include <utility>

#include "app/modes/modes.h"
#include "core/exit_status.h"

namespace portwright {

namespace {

// Only line ends at the back go, so "a\r\n\n" gives "a". Text made of nothing but line ends
// becomes empty and counts as nothing told.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

RunEvent ModeRunEvent(std::string_view mode, int exit_status, std::string_view told) {
  RunEvent event;
  const std::string lines = Trimmed(told);
  std::string outcome;
  // The order matters: success with nothing told is plain, success with text or a passed-over
  // status is a warning, and what is left is an error.
  if (exit_status == kExitSuccess && lines.empty()) {
    outcome = "done";
  } else if (exit_status == kExitSuccess || exit_status == kExitPassedOver) {
    event.level = EventLevel::kWarning;
    outcome =
        exit_status == kExitPassedOver ? "done, but steps were passed over" : "done, with notices";
  } else {
    event.level = EventLevel::kError;
    outcome = exit_status == kExitReportedError ? "an operation reported an error"
                                                : "a failure stopped an operation";
  }
  event.text = "portwright " + std::string(mode) + ": " + outcome + " (exit status " +
               std::to_string(exit_status) + ")";
  if (!lines.empty()) event.text += "\n\n" + lines;
  return event;
}

std::optional<RunEvent> KeepPassEvent(int exit_status, std::string_view printed,
                                      std::string_view told) {
  const std::string restored = Trimmed(printed);
  const std::string lines = Trimmed(told);
  if (exit_status == kExitSuccess && restored.empty() && lines.empty()) return std::nullopt;
  RunEvent event;
  // A failing status outranks notices, and notices outrank restored items. A pass that only
  // restored something keeps the default information level.
  if (exit_status != kExitSuccess) {
    event.level = EventLevel::kError;
    event.text = "portwright-cli keep: not everything could be put back (exit status " +
                 std::to_string(exit_status) + ")";
  } else if (!lines.empty()) {
    event.level = EventLevel::kWarning;
    event.text = "portwright-cli keep: everything is in place, with notices";
  } else {
    event.text = "portwright-cli keep: put back what was lost";
  }
  if (!restored.empty()) event.text += "\n\n" + restored;
  if (!lines.empty()) event.text += "\n\n" + lines;
  return event;
}

int RunUnattendedAndLog(Mode mode, Operations& operations, EventLog* log,
                        const std::function<bool()>& passed_over) {
  // Shared by both paths, so the status is the same with or without a log. passed_over is asked
  // only after the run, when its answer is complete; an empty function counts as no.
  const auto run = [&] {
    const int status = RunUnattended(mode, operations);
    return WithPassedOver(status, passed_over && passed_over());
  };
  if (log == nullptr) return run();
  // Must be in place before the run, or what the run tells would be missing from the event.
  StreamCopy told(std::cerr);
  const int status = run();
  const char* word = mode == Mode::kQuery ? "QUERY" : mode == Mode::kClear ? "CLEAR" : "CONFIG";
  const RunEvent event = ModeRunEvent(word, status, told.Take());
  log->Write(event.level, event.text);
  return status;
}

// Passes every character on and keeps a copy.
class StreamCopy::Buffer final : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* to) : to_(to) {}
  std::string Take() { return std::exchange(copy_, {}); }

 protected:
  // No put area is ever set, so single characters arrive here one by one. An end-of-file argument
  // carries no character and just reports success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    copy_.push_back(traits_type::to_char_type(c));
    if (to_ != nullptr) to_->sputc(traits_type::to_char_type(c));
    return c;
  }
  // Reports the whole count whatever the destination took, so a standard error that cannot be
  // written neither fails the stream nor shortens the copy.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    copy_.append(text, static_cast<std::size_t>(count));
    if (to_ != nullptr) to_->sputn(text, count);
    return count;
  }
  int sync() override { return to_ != nullptr ? to_->pubsync() : 0; }

 private:
  std::streambuf* to_;
  std::string copy_;
};

StreamCopy::StreamCopy(std::ostream& stream)
    : stream_(stream),
      original_(stream.rdbuf()),
      buffer_(std::make_unique<Buffer>(stream.rdbuf())) {
  stream_.rdbuf(buffer_.get());
}

StreamCopy::~StreamCopy() {
  // Flushes while the buffer is still attached, then puts the original back. buffer_ is destroyed
  // after this body, so the stream must no longer point to it by then.
  stream_.flush();
  stream_.rdbuf(original_);
}

std::string StreamCopy::Take() {
  stream_.flush();
  return buffer_->Take();
}

}  // namespace portwright
