#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/host_platform.h"
#include "app/modes.h"
#include "app/program_folder.h"

int main(int argc, char** argv) {
  using namespace portwright;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto invocation = ParseCli(arguments);
  if (!invocation) {
    std::cerr << CliUsage();
    return kExitEscapedFailure;
  }
  try {
    // The folder also replaces %Target% in program paths, which must be absolute.
    std::string folder = ProgramFolder();
    if (invocation->folder) {
      folder = std::filesystem::absolute(*invocation->folder).lexically_normal().string();
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    StreamNotices notices(std::cerr, "portwright-cli: ");
    auto host = CreateHostPlatform(folder, &notices);
    return RunCli(invocation->command, host->operations(), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "portwright-cli: " << e.what() << '\n';
    return kExitEscapedFailure;
  }
}
