#pragma once

#include <optional>
#include <string>
#include <string_view>

// portwright-cli's version and the help of each of its commands (`help COMMAND`,
// `COMMAND --help`): what the command changes, which files it reads and writes, and its exit
// status.
namespace portwright {

// The program's version, as the build sets it (the project's version in CMake, the same that
// the Windows programs carry in their version resource).
std::string_view PortwrightVersion();

// What `portwright-cli --version` prints: "portwright-cli VERSION\n".
std::string CliVersionText();

// The help of `command` (an operation, a mode, keep, check, plan or a pinhole command), or
// nullopt for a word that is no command.
std::optional<std::string> CommandHelp(std::string_view command);

}  // namespace portwright
