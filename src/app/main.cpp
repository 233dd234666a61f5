#include <exception>
#include <iostream>

#include "app/interactive.h"
#include "app/modes.h"
#include "app/program_folder.h"
#include "firewall/firewall_linux.h"
#include "gateway/upnp_gateway.h"

#ifndef PORTWRIGHT_FIREWALL_STORE
#define PORTWRIGHT_FIREWALL_STORE "/var/lib/portwright/firewall.xml"
#endif

int main(int argc, char** argv) {
  using namespace portwright;
  try {
    const Mode mode = SelectMode(ArgumentText(argc - 1, argv + 1));
    DefaultDocumentFactory documents;
    auto firewall = CreateLinuxFirewall(PORTWRIGHT_FIREWALL_STORE);
    auto files = CreateFileSystemFactory();
    auto gateway = CreateUpnpGateway();
    auto pause = CreatePause();
    const std::string folder = ProgramFolder();
    PlatformOperations operations(FirewallContext{documents, *firewall, *files, folder},
                                  GatewayContext{documents, *gateway, *gateway, *pause, folder});
    if (mode == Mode::kInteractive || mode == Mode::kUsage) {
      return RunInteractive(argc, argv, mode, operations);
    }
    return RunUnattended(mode, operations);
  } catch (const std::exception& e) {
    std::cerr << "portwright: " << e.what() << '\n';
    return kExitEscapedFailure;
  }
}
