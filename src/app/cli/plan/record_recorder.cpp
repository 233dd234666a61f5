/*
 * Stands in for the gateway record during a plan. The first use reads the real record into a
 * before and an after copy in the run's shared state; later reads and changes work on the after
 * copy, while the before copy keeps the starting point.
 */
#include "app/cli/plan/record_recorder.h"

#include <utility>

namespace portwright {
namespace {

class RecordedGatewayRecord final : public GatewayRecord {
 public:
  explicit RecordedGatewayRecord(std::shared_ptr<RecordingState> state)
      : state_(std::move(state)) {}

  std::string Where() const override { return state_->record.Where(); }

  GatewayRecordContent Read() override { return Content(); }

  void Change(const std::function<void(GatewayRecordContent&)>& change) override {
    GatewayRecordContent next = Content();
    change(next);
    // A change that leaves the content equal is no write, so CheckChange is not asked and no
    // failure is predicted.
    if (next == *state_->record_after) return;
    PlanSubject subject;
    subject.kind = PlanSubject::Kind::kFile;
    subject.path = Where();
    state_->Write(subject, [&] {
      // The check comes first: if it throws, Write notes the failure and passes it on, and the
      // recorded content stays as it was.
      state_->record.CheckChange();
      state_->record_after = std::move(next);
    });
  }

  // Nothing is locked in a plan: the act runs on the recorded content, once, as Change's does.
  void Hold(const std::function<void(GatewayRecordContent&)>& act) override { Change(act); }

  void CheckChange() override { state_->record.CheckChange(); }

 private:
  GatewayRecordContent& Content() {
    if (!state_->record_after) {
      state_->record_before = state_->record.Read();
      state_->record_after = state_->record_before;
    }
    return *state_->record_after;
  }

  std::shared_ptr<RecordingState> state_;
};

}  // namespace

std::unique_ptr<GatewayRecord> RecordGatewayRecord(std::shared_ptr<RecordingState> state) {
  return std::make_unique<RecordedGatewayRecord>(std::move(state));
}

}  // namespace portwright
