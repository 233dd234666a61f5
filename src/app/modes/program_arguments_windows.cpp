/*
 * Splits the process's own UTF-16 command line instead of using main's arguments. Entry 0, the
 * program's name, is skipped; a failed split gives an empty list.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "app/modes/program_arguments.h"
#include "core/utf16_windows.h"

namespace portwright {

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace portwright
