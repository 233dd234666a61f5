/*
 * Works on an in-memory copy taken at the first read, leaving the real record unwritten.
 */
#include "app/plan_record.h"

namespace portwright {

GatewayRecordContent RecordingGatewayRecord::Read() {
  if (!after_) {
    before_ = real_.Read();
    after_ = before_;
  }
  return *after_;
}

void RecordingGatewayRecord::Change(const std::function<void(GatewayRecordContent&)>& change) {
  GatewayRecordContent next = Read();
  change(next);
  // An unchanged result skips the check. CheckChange comes before the assignment, so when it
  // throws, after_ keeps its old content.
  if (next == *after_) return;
  real_.CheckChange();
  after_ = std::move(next);
}

}  // namespace portwright
