#include <windows.h>

#include <string>

#include "app/modes/program_folder.h"
#include "core/failure.h"
#include "core/utf16_windows.h"

namespace portwright {

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw FailureFromWin32(::GetLastError(),
                             "Cannot find the program's folder: GetModuleFileNameW failed");
    }
    // A full buffer may hold a cut-off path; ask again with more room.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return ".";
  // "C:\" keeps its separator; any other folder loses it.
  const auto keep = separator == 2 && path[1] == L':' ? separator + 1 : separator;
  return WideToUtf8(path.substr(0, keep));
}

}  // namespace portwright
