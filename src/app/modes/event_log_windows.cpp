#include <windows.h>

#include "app/modes/event_log.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {

// The installer registers the source under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Portwright; without it the event
// is still written, and the Event Viewer shows its text after a note that the source's
// descriptions are missing.
constexpr const wchar_t* kSource = L"Portwright";
// The one event of the source: its text is the whole description.
constexpr DWORD kEventId = 1;

class ApplicationLog final : public EventLog {
 public:
  explicit ApplicationLog(HANDLE source) : source_(source) {}
  ~ApplicationLog() override { ::DeregisterEventSource(source_); }
  ApplicationLog(const ApplicationLog&) = delete;
  ApplicationLog& operator=(const ApplicationLog&) = delete;

  void Write(EventLevel level, const std::string& text) override {
    WORD type = EVENTLOG_INFORMATION_TYPE;
    if (level == EventLevel::kWarning) type = EVENTLOG_WARNING_TYPE;
    if (level == EventLevel::kError) type = EVENTLOG_ERROR_TYPE;
    // An event's text is at most 31,839 characters.
    std::wstring wide = Utf8ToWide(text);
    if (wide.size() > 31000) wide = wide.substr(0, 31000) + L"\n...";
    const wchar_t* strings[] = {wide.c_str()};
    ::ReportEventW(source_, type, 0, kEventId, nullptr, 1, 0, strings, nullptr);
  }

 private:
  HANDLE source_;
};

}  // namespace

std::unique_ptr<EventLog> OpenHostEventLog() {
  HANDLE source = ::RegisterEventSourceW(nullptr, kSource);
  if (source == nullptr) return nullptr;
  return std::make_unique<ApplicationLog>(source);
}

}  // namespace portwright
