#pragma once

#include <memory>

#include "app/cli/plan/recording_state.h"
#include "gateway/gateway_record.h"

namespace portwright {

// The gateway record as plan sees it: the real record, read once, with every change kept in
// the run's state instead of written. A change that the real record could not take (it cannot
// be written) is predicted for the record's file, as the real change would fail.
std::unique_ptr<GatewayRecord> RecordGatewayRecord(std::shared_ptr<RecordingState> state);

}  // namespace portwright
