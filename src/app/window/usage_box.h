#pragma once

#include <iosfwd>

#include "app/window/message_presenter.h"

namespace portwright {

// Shows the usage text, exactly, through the presenter; returns the exit status.
int ShowUsage(MessagePresenter& presenter);

// Writes the usage text to a terminal stream, one line per line, for hosts without a
// display.
void PrintUsage(std::ostream& out);

}  // namespace portwright
