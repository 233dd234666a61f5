#pragma once

#include <memory>

#include "app/cli/plan/recording_state.h"
#include "xmldoc/document_files.h"

namespace portwright {

// The documents' files as plan sees them: reads see what the run would have written, and each
// replacement is recorded (with the content before it) instead of made.
std::unique_ptr<DocumentFiles> RecordFiles(std::shared_ptr<RecordingState> state);

}  // namespace portwright
