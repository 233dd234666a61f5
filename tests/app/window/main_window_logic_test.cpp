/*
 * Runs the window's click logic against fakes, without a real window, and checks what is shown, in
 * which order, and whether the save path is read. View and presenter append to one shared event
 * list, so a busy change and a message can be compared by position. The fake operations log their
 * calls, answer with a canned document and run a hook during the operation, where tests tell
 * notices or throw. The tests go through Click, except one that takes its two halves, Run and
 * Finish, separately.
 */
#include "app/window/main_window_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_operations.h"
#include "fakes/recording_presenter.h"

namespace portwright {
namespace {

using fakes::FakeOperations;

// The Save To row as a test sets it, and every busy change and message in one sequence.
class FakeView final : public MainWindowView {
 public:
  bool ticked = false;
  std::string path;
  // Mutable because SaveToPath is const and still has to count its own calls.
  mutable int path_reads = 0;
  // Not owned. SetBusy dereferences it unchecked, so it has to be set before the first click.
  std::vector<std::string>* events = nullptr;

  bool SaveToTicked() const override { return ticked; }
  std::string SaveToPath() const override {
    ++path_reads;
    return path;
  }
  void SetBusy(bool busy) override { events->push_back(busy ? "busy" : "idle"); }
};

// Records what is shown into the shared sequence.
class SequencePresenter final : public MessagePresenter {
 public:
  explicit SequencePresenter(std::vector<std::string>& events) : events_(events) {}
  void Show(std::string_view text) override { events_.push_back("show " + std::string(text)); }

 private:
  std::vector<std::string>& events_;
};

// Member order matters: events precedes the presenter that refers to it, and logic comes last
// because it is built from the four members above it. It is therefore also destroyed first.
struct Fixture {
  std::vector<std::string> events;
  FakeOperations operations;
  SequencePresenter presenter{events};
  FakeView view;
  CollectedNotices notices;
  MainWindowLogic logic{operations, presenter, view, &notices};
  // This body runs after logic has been built, so the view has no event list yet while logic is
  // being constructed.
  Fixture() { view.events = &events; }
};

constexpr const char* kPassedOver =
    "CfgFireWall: FwOpenPort line 2 \"Web\": passed over adding the entry: access denied";
constexpr const char* kFirewallState =
    "the firewall is governed by Group Policy: exceptions added here do not take effect";

TEST(MainWindowLogic, EveryButtonRunsItsOperationAndTreatsTheResultAsTheTableSays) {
  for (const WindowControl& control : kWindowControls) {
    if (control.kind != ControlKind::kButton) continue;
    const OperationEntry& entry = EntryOf(control.operation);
    // A new fixture for each row keeps the call log and the events down to a single click.
    Fixture f;
    // Unticked, so that nothing is written; whether the path is read shows the save rule.
    f.logic.Click(control.operation);
    EXPECT_EQ(f.operations.log().calls(), std::vector<std::string>{std::string(entry.name)})
        << control.name;
    // An entry marked kDrop ends with just these two events; for the others the document follows
    // as a third.
    std::vector<std::string> expected = {"busy", "idle"};
    if (entry.window_after != WindowAfter::kDrop) {
      expected.push_back("show " + std::string(fakes::kOkDocument));
    }
    EXPECT_EQ(f.events, expected) << control.name;
    EXPECT_EQ(f.view.path_reads, 0) << control.name;
  }
}

TEST(MainWindowLogic, ShowsAnEscapedFailureOnlyAfterTheBusyIndicationHasEnded) {
  Fixture f;
  // The plan is looked up by operation name, so this name has to match the id clicked on the next
  // line.
  f.operations.log().FailAlways("CfgIGDNAT", Failure(-2147467259, "component gone"));
  f.logic.Click(OperationId::kCfgIGDNAT);
  // ASSERT ends the test here, because indexing a shorter vector below would be undefined.
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[0], "busy");
  EXPECT_EQ(f.events[1], "idle");
  EXPECT_EQ(f.events[2],
            "show CfgIGDNAT failed without a result document.\nError: -2147467259\n"
            "Description: component gone");
}

// What an operation tells beyond its document (passed-over steps, the firewall's own state)
// is shown with its result, in the words that standard error carries.
TEST(MainWindowLogic, WhatAnOperationToldIsShownUnderItsResult) {
  for (const WindowControl& control : kWindowControls) {
    if (control.kind != ControlKind::kButton) continue;
    const OperationEntry& entry = EntryOf(control.operation);
    Fixture f;
    // The expected text below lacks this line, so the test fails if a click shows notices left
    // over from earlier.
    f.notices.Notice("told before the click, by nothing that is shown now");
    f.operations.during = [&] {
      f.notices.Notice(kPassedOver);
      f.notices.Notice(kFirewallState);
    };
    f.logic.Click(control.operation);
    const std::string notices = std::string("Notices:\n") + kPassedOver + "\n" + kFirewallState;
    // A dropped document is still dropped; what the operation told is not.
    const std::string shown = entry.window_after == WindowAfter::kDrop
                                  ? notices
                                  : std::string(fakes::kOkDocument) + "\n" + notices;
    EXPECT_EQ(f.events, (std::vector<std::string>{"busy", "idle", "show " + shown}))
        << control.name;
  }
}

TEST(MainWindowLogic, NoticesFollowAnEscapedFailureAndOnlyTheClicksOwnAreShown) {
  Fixture f;
  f.notices.Notice("told before the click");
  // The notice is told before the throw, so it has to survive the failure in order to be shown.
  f.operations.during = [&] {
    f.notices.Notice(kFirewallState);
    throw Failure(-2147467259, "component gone");
  };
  f.logic.Click(OperationId::kClearFireWall);
  ASSERT_EQ(f.events.size(), 3u);
  // Two line breaks part the failure text from the notices, where kOkDocument above gets only one
  // more.
  EXPECT_EQ(f.events[2], std::string("show ClearFireWall failed without a result document.\nError: "
                                     "-2147467259\nDescription: component gone\n\nNotices:\n") +
                             kFirewallState);
}

// The two halves of a click, as a window that runs the operation off its thread uses them.
TEST(MainWindowLogic, RunTouchesNeitherViewNorPresenterAndFinishShows) {
  Fixture f;
  f.view.ticked = true;
  f.operations.during = [&] { f.notices.Notice(kPassedOver); };
  const ClickOutcome outcome = f.logic.Run(OperationId::kCfgFireWall);
  // Not even the busy change happens in Run, so the caller has to give that indication itself.
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.view.path_reads, 0);
  EXPECT_EQ(outcome.text, fakes::kOkDocument);
  EXPECT_EQ(outcome.notices, std::vector<std::string>{kPassedOver});
  f.logic.Finish(outcome);
  // A single event: Finish shows the outcome and reports no busy or idle.
  EXPECT_EQ(f.events, (std::vector<std::string>{std::string("show ") + fakes::kOkDocument +
                                                "\nNotices:\n" + kPassedOver}));
}

TEST(MainWindowLogic, AFailedSaveNamesThePathReadAtClickTime) {
  Fixture f;
  f.view.ticked = true;
  // The folder does not exist, so the save fails and its message has to quote this path.
  f.view.path = "/nonexistent folder of the test/first.xml";
  f.logic.Click(OperationId::kQueryIGDNAT);
  f.view.path = "/nonexistent folder of the test/second.xml";
  f.logic.Click(OperationId::kQueryFireWall);
  // Each click adds four events: busy, idle, the result and the save message. The two save
  // messages are therefore at 3 and 7.
  ASSERT_EQ(f.events.size(), 8u);
  EXPECT_NE(f.events[3].find("not saved to /nonexistent folder of the test/first.xml"),
            std::string::npos)
      << f.events[3];
  EXPECT_NE(f.events[7].find("not saved to /nonexistent folder of the test/second.xml"),
            std::string::npos)
      << f.events[7];
}

}  // namespace
}  // namespace portwright
