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
  mutable int path_reads = 0;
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

struct Fixture {
  std::vector<std::string> events;
  FakeOperations operations;
  SequencePresenter presenter{events};
  FakeView view;
  MainWindowLogic logic{operations, presenter, view};
  Fixture() { view.events = &events; }
};

TEST(MainWindowLogic, EveryButtonRunsItsOperationAndTreatsTheResultAsTheTableSays) {
  for (const WindowControl& control : kWindowControls) {
    if (control.kind != ControlKind::kButton) continue;
    const OperationEntry& entry = EntryOf(control.operation);
    Fixture f;
    // Unticked, so that nothing is written; whether the path is read shows the save rule.
    f.logic.Click(control.operation);
    EXPECT_EQ(f.operations.log().calls(), std::vector<std::string>{std::string(entry.name)})
        << control.name;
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
  f.operations.log().FailAlways("CfgIGDNAT", Failure(-2147467259, "component gone"));
  f.logic.Click(OperationId::kCfgIGDNAT);
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[0], "busy");
  EXPECT_EQ(f.events[1], "idle");
  EXPECT_EQ(f.events[2],
            "show CfgIGDNAT failed without a result document.\nError: -2147467259\n"
            "Description: component gone");
}

TEST(MainWindowLogic, AFailedSaveNamesThePathReadAtClickTime) {
  Fixture f;
  f.view.ticked = true;
  f.view.path = "/nonexistent folder of the test/first.xml";
  f.logic.Click(OperationId::kQueryIGDNAT);
  f.view.path = "/nonexistent folder of the test/second.xml";
  f.logic.Click(OperationId::kQueryFireWall);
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
