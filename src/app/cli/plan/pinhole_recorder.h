#pragma once

#include <memory>

#include "app/cli/plan/recording_state.h"
#include "gateway/pinholes.h"

namespace portwright {

// The gateway's IPv6 firewall as plan sees it: looked for and asked (its status, a pinhole's
// use) as the real one, while every pinhole added, renewed or deleted is only assumed done;
// what that changes shows in the gateway record's recorder. An added pinhole gets the ID it
// is recorded with, or a new one above every recorded ID.
std::unique_ptr<PinholeGateway> RecordPinholes(std::shared_ptr<RecordingState> state,
                                               PinholeGateway& real);

}  // namespace portwright
