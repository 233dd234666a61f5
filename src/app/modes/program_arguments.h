#pragma once

#include <string>
#include <vector>

namespace portwright {

// The program's arguments after its own name, in UTF-8 (program_arguments_posix.cpp,
// program_arguments_windows.cpp: there main's own argv is in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace portwright
