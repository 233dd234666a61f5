#pragma once

#include <optional>

#include "gateway/gateway_record.h"

namespace portwright {

// The gateway record as a plan sees it: the real record, read once, with every change kept in
// memory instead of written. A change that the real record could not be written for fails as
// the real change would, before anything is kept.
class RecordingGatewayRecord final : public GatewayRecord {
 public:
  explicit RecordingGatewayRecord(GatewayRecord& real) : real_(real) {}

  std::string Where() const override { return real_.Where(); }
  GatewayRecordContent Read() override;
  void Change(const std::function<void(GatewayRecordContent&)>& change) override;
  void CheckChange() override { real_.CheckChange(); }

  // The content before the first change and after the last one; nothing when the run never
  // read the record.
  const std::optional<GatewayRecordContent>& before() const { return before_; }
  const std::optional<GatewayRecordContent>& after() const { return after_; }

 private:
  GatewayRecord& real_;
  std::optional<GatewayRecordContent> before_, after_;
};

}  // namespace portwright
