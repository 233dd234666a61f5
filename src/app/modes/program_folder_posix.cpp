/*
 * Follows the /proc/self/exe link to the executable and returns its parent folder; a link that
 * cannot be read throws a Failure with the system's message.
 */
#include "app/modes/program_folder.h"

#include <filesystem>
#include <system_error>

#include "core/failure.h"

namespace portwright {

std::string ProgramFolder() {
  std::error_code code;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) {
    throw Failure(
        error::kUnspecified,
        "Cannot find the program's folder: reading /proc/self/exe failed: " + code.message());
  }
  return exe.parent_path().string();
}

}  // namespace portwright
