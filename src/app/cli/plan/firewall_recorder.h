#pragma once

#include <memory>

#include "app/cli/plan/recording_state.h"
#include "firewall/firewall_objects.h"

namespace portwright {

// The firewall as plan sees it: managers, profiles and lists that read the real firewall once
// and apply every change to the recorded view only. New entries come from the real factory as
// they are: they are value objects until added.
std::unique_ptr<FirewallFactory> RecordFirewall(std::shared_ptr<RecordingState> state);

}  // namespace portwright
