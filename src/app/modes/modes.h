#pragma once

#include <string>
#include <string_view>

#include "core/exit_status.h"
#include "operations/operations.h"

namespace portwright {

enum class Mode { kInteractive, kQuery, kClear, kConfig, kUsage };

inline constexpr std::string_view kApplicationTitle = "Portwright";
inline constexpr std::string_view kWindowCaption = "Firewall and IGD NAT Configuration";
inline constexpr std::string_view kUsageText =
    "Config : Add FireWall Setting\r\nQuery : Query FireWall Setting\r\nCLEAR : CLEAR FireWall "
    "Setting";

// The argument text: the program's arguments (without its own name) joined by single blanks.
std::string ArgumentText(int argc, const char* const* argv);

// Upper-cases the argument text and compares it whole with QUERY, CLEAR, CONFIG and "?".
Mode SelectMode(std::string_view argument_text);

// What the program says when the argument text selects no mode and the window opens instead:
// the text, and the words that would have selected one.
std::string NotAModeNote(std::string_view argument_text);

// Runs the mode's operations in order (kQuery, kClear or kConfig), dropping each text, and
// returns the exit status. Every operation runs, whatever happened in the one before; but
// kConfig enables the UPnP framework service only when the port configuration file loads.
int RunUnattended(Mode mode, Operations& operations);

}  // namespace portwright
