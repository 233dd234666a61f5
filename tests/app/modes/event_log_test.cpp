/*
 * Checks how the outcome of a run becomes an event: the exit status and the text told on standard
 * error together decide its level and wording. Two tests feed tables of values to the event
 * functions, one exercises the stream copy alone, and the last drives whole mode runs over fakes
 * and reads what reached the fake log.
 */
#include "app/modes/event_log.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "app/modes/modes.h"
#include "core/exit_status.h"
#include "core/failure.h"
#include "fakes/call_log.h"
#include "fakes/fake_event_log.h"
#include "fakes/fake_operations.h"

namespace portwright {
namespace {

TEST(ModeRunEvent, TheLevelFollowsTheExitStatusAndWhatWasTold) {
  const struct {
    int status;
    const char* told;
    EventLevel level;
    const char* says;
  } cases[] = {
      {kExitSuccess, "", EventLevel::kInformation, "portwright CONFIG: done (exit status 0)"},
      {kExitSuccess, "portwright: the firewall is governed by Group Policy\n", EventLevel::kWarning,
       "done, with notices (exit status 0)"},
      {kExitPassedOver, "portwright: CfgFireWall: passed over line 2\n", EventLevel::kWarning,
       "steps were passed over (exit status 3)"},
      {kExitReportedError, "", EventLevel::kError,
       "an operation reported an error (exit status 1)"},
      {kExitEscapedFailure, "portwright: CfgIGDNAT failed: no component\n", EventLevel::kError,
       "a failure stopped an operation (exit status 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const RunEvent event = ModeRunEvent("CONFIG", c.status, c.told);
    EXPECT_EQ(event.level, c.level);
    // rfind with position 0 can match only at index 0, so this requires the text to begin with the
    // prefix.
    EXPECT_EQ(event.text.rfind(std::string("portwright CONFIG: "), 0), 0u) << event.text;
    EXPECT_NE(event.text.find(c.says), std::string::npos) << event.text;
    std::string told = c.told;
    // The notice is sought without its final newline, so the event may keep or drop it. An empty
    // string is skipped because pop_back on it is undefined; find then matches the empty text at
    // 0.
    if (!told.empty()) told.pop_back();
    EXPECT_NE(event.text.find(told), std::string::npos) << "the notices are in the event";
  }
}

TEST(KeepPassEvent, OnlyAPassThatChangedOrFailedHasAnEvent) {
  // Status 0 alone does not silence a pass: the first two rows below also have it, but with text
  // printed or told.
  EXPECT_FALSE(KeepPassEvent(kExitSuccess, "", "").has_value()) << "a quiet pass is no news";
  const struct {
    int status;
    const char* printed;
    const char* told;
    EventLevel level;
  } cases[] = {
      {kExitSuccess, "restored 8080/TCP on the gateway\n", "", EventLevel::kInformation},
      {kExitSuccess, "", "portwright-cli: keep: another firewall may drop\n", EventLevel::kWarning},
      {kExitReportedError, "", "portwright-cli: keep: 8080/TCP could not be restored\n",
       EventLevel::kError},
      {kExitEscapedFailure, "", "portwright-cli: keep: failure -2147467259: gone\n",
       EventLevel::kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed + std::string(c.told));
    const auto event = KeepPassEvent(c.status, c.printed, c.told);
    // Stops the test here, since reading through an empty optional below would be undefined.
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->level, c.level);
    std::string line = std::string(c.printed) + c.told;
    // Each row fills exactly one of the two texts, so the line is never empty and loses just its
    // newline.
    line.pop_back();
    EXPECT_NE(event->text.find(line), std::string::npos) << event->text;
  }
}

TEST(StreamCopy, KeepsACopyAndStillPassesEverythingOn) {
  std::ostringstream stream;
  stream << "before\n";
  {
    StreamCopy copy(stream);
    stream << "one " << 2 << '\n' << std::flush;
    EXPECT_EQ(copy.Take(), "one 2\n");
    stream << "three\n";
    // Take also empties the copy: the second call returns "three\n" without the earlier "one 2\n".
    EXPECT_EQ(copy.Take(), "three\n");
  }
  // Written after the copy's scope has closed, so its end must leave the stream usable.
  stream << "after\n";
  EXPECT_EQ(stream.str(), "before\none 2\nthree\nafter\n");
}

// One event per mode run, with what the run told on standard error; standard error still
// gets it too.
TEST(RunUnattendedAndLog, WritesOneEventPerRunWithItsNotices) {
  fakes::CallLog calls;
  fakes::FakeOperations operations(calls);
  // Must be set before the run; the failure escapes CfgIGDNAT and yields the escaped-failure
  // status.
  calls.FailAlways("CfgIGDNAT", Failure(error::kNotImplemented, "no component"));
  fakes::FakeEventLog log;
  ::testing::internal::CaptureStderr();
  const int status = RunUnattendedAndLog(Mode::kConfig, operations, &log);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitEscapedFailure);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].first, EventLevel::kError);
  EXPECT_NE(log.events[0].second.find("portwright CONFIG: a failure stopped an operation"),
            std::string::npos)
      << log.events[0].second;
  EXPECT_NE(log.events[0].second.find("CfgIGDNAT failed: no component"), std::string::npos)
      << log.events[0].second;
  EXPECT_NE(err.find("CfgIGDNAT failed: no component"), std::string::npos) << err;

  // These operations do not share the call log above, so the failure set there does not reach
  // them. The event log is shared, which puts this run's event at index 1.
  fakes::FakeOperations quiet;
  RunUnattendedAndLog(Mode::kQuery, quiet, &log);
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[1].first, EventLevel::kInformation);
  EXPECT_EQ(log.events[1].second, "portwright QUERY: done (exit status 0)");
}

}  // namespace
}  // namespace portwright
