#pragma once

#include <memory>

#include "app/cli/plan/recording_state.h"
#include "gateway/nat_objects.h"

namespace portwright {

// The gateway as plan sees it: NAT objects whose collections list the real mappings once and
// apply every addition and removal to the recorded list only.
std::unique_ptr<NatFactory> RecordGateway(std::shared_ptr<RecordingState> state);

}  // namespace portwright
