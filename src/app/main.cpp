#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/host/host_platform.h"
#include "app/modes/event_log.h"
#include "app/modes/modes.h"
#include "app/modes/program_arguments.h"
#include "app/modes/program_folder.h"
#include "app/window/interactive.h"

int main(int argc, char** argv) {
  using namespace portwright;
  try {
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const auto& argument : arguments) pointers.push_back(argument.c_str());
    const Mode mode = SelectMode(ArgumentText(static_cast<int>(pointers.size()), pointers.data()));
    const bool window = mode == Mode::kInteractive || mode == Mode::kUsage;
    // The unattended modes drop every result document; what they passed over still shows on
    // standard error, but for the entries that CONFIG's clearing finds missing before it adds
    // them. The window shows it with the result of the operation that told it.
    StreamNotices notices(
        std::cerr, "portwright: ", {.details = false, .nothing_to_remove = mode != Mode::kConfig});
    CollectedNotices window_notices;
    auto host = CreateHostPlatform(ProgramFolder(),
                                   window ? GatewayLifetime::kOperationCall : GatewayLifetime::kRun,
                                   window ? static_cast<Notices*>(&window_notices) : &notices);
    if (window) {
      return RunInteractive(argc, argv, mode, host->operations(), &window_notices);
    }
    return RunUnattendedAndLog(mode, host->operations(), OpenHostEventLog().get(),
                               [&] { return notices.AnyPassedOver(); });
  } catch (const std::exception& e) {
    std::cerr << "portwright: " << e.what() << '\n';
    return kExitEscapedFailure;
  }
}
