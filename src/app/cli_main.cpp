#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/cli/check.h"
#include "app/cli/cli.h"
#include "app/cli/console_output.h"
#include "app/cli/help.h"
#include "app/cli/keep.h"
#include "app/cli/pinhole_commands.h"
#include "app/cli/plan/plan.h"
#include "app/host/host_firewall.h"
#include "app/host/host_platform.h"
#include "app/modes/modes.h"
#include "app/modes/program_arguments.h"
#include "app/modes/program_folder.h"
#include "firewall/file_system.h"
#include "xmldoc/document_files.h"

namespace {

// Paths are UTF-8 inside the program on every platform.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool IsSeparator(char c) {
  return c == '/' || c == static_cast<char>(std::filesystem::path::preferred_separator);
}

// Passes each line on once.
class OnceNotices final : public portwright::Notices {
 public:
  explicit OnceNotices(portwright::Notices& to) : to_(to) {}
  void Notice(const std::string& line) override {
    if (told_.insert(line).second) to_.Notice(line);
  }

 private:
  portwright::Notices& to_;
  std::set<std::string> told_;
};

portwright::GatewayMethod MethodNamed(const std::string& name) {
  if (name == "upnp") return portwright::GatewayMethod::kUpnp;
  if (name == "pcp") return portwright::GatewayMethod::kPcp;
  if (name == "natpmp") return portwright::GatewayMethod::kNatPmp;
  return portwright::GatewayMethod::kAuto;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace portwright;
  const auto console = ThisProcessConsole();
  const Utf8ConsoleOutput utf8_console(*console);
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  std::string problem;
  const auto invocation = ParseCli(arguments, &problem);
  if (!invocation) {
    if (!problem.empty()) std::cerr << "portwright-cli: " << problem << "\n\n";
    std::cerr << CliUsage();
    return kExitEscapedFailure;
  }
  if (invocation->version) {
    std::cout << CliVersionText();
    return kExitSuccess;
  }
  if (invocation->help) {
    std::cout << (invocation->command.empty() ? CliUsage() : *CommandHelp(invocation->command));
    return kExitSuccess;
  }
  try {
    // The folder also replaces %Target% in program paths, which must be absolute.
    std::string folder = ProgramFolder();
    if (invocation->folder) {
      const auto absolute = std::filesystem::absolute(FromUtf8(*invocation->folder));
      folder = ToUtf8(absolute.lexically_normal());
      // A root ("/", "C:\") keeps its separator.
      const std::string root = ToUtf8(absolute.root_path());
      while (folder.size() > 1 && IsSeparator(folder.back()) && folder != root) folder.pop_back();
    }
    if (invocation->command == kCheckCommand && !invocation->plan) {
      const auto files = CreateFileSystemFactory();
      return RunCheck(HostDocumentFiles(), *files, folder, std::cout);
    }
    if (invocation->plan) {
      auto host = CreatePlanHost(folder, invocation->lease_seconds.value_or(kDefaultPinholeLease));
      if (invocation->config) {
        host->platform().configuration_file =
            ToUtf8(std::filesystem::absolute(FromUtf8(*invocation->config)).lexically_normal());
      }
      return RunPlan(invocation->command, host->platform(), std::cout, std::cerr);
    }
    if (invocation->command == kKeepCommand) {
      // Made first: it takes over the stop signals before any thread starts.
      const auto watch_host = invocation->watch ? CreateKeepWatchHost() : nullptr;
      // A watch runs for days: it looks for the gateway afresh at every pass.
      auto host = CreateHostPlatform(
          folder, invocation->watch ? GatewayLifetime::kOperationCall : GatewayLifetime::kRun,
          nullptr, MethodNamed(invocation->gateway));
      // A watch passes over the same host again and again; what it warns of is told once.
      StreamNotices to_stderr(std::cerr, "portwright-cli: keep: ");
      OnceNotices warnings(to_stderr);
      const KeepPass pass{host->gateway(), [&] { return KeepHostFirewall(&warnings); },
                          host->pinholes(), host->leases()};
      if (!watch_host) return RunKeepAndLog(pass, std::cout, std::cerr, OpenHostEventLog().get());
      KeepWatchTimes times;
      if (invocation->gateway_interval_seconds) {
        times.full_pass = std::chrono::seconds(*invocation->gateway_interval_seconds);
      }
      return RunKeepWatch(pass, *watch_host, times, std::cout, std::cerr, OpenHostEventLog().get());
    }
    // CONFIG clears what it is about to add: an entry that is not there yet is no news.
    StreamNotices notices(
        std::cerr, "portwright-cli: ",
        {.details = invocation->verbose, .nothing_to_remove = invocation->command != "config"});
    auto host = CreateHostPlatform(folder, GatewayLifetime::kRun, &notices,
                                   MethodNamed(invocation->gateway));
    if (invocation->command == "query-firewall" || invocation->command == "query") {
      if (const std::string line = HostFirewallProfilesLine(); !line.empty()) {
        std::cerr << "portwright-cli: " << invocation->command << ": " << line << '\n';
      }
    }
    // Whether a step was passed over is known once the command has run.
    const int status =
        IsPinholeCommand(invocation->command)
            ? RunPinholeCommand(
                  invocation->command,
                  host->pinholes(invocation->lease_seconds.value_or(kDefaultPinholeLease)),
                  std::cout, std::cerr)
            : RunCli(invocation->command, host->operations(), std::cout, std::cerr);
    return WithPassedOver(status, notices.AnyPassedOver());
  } catch (const std::exception& e) {
    std::cerr << "portwright-cli: " << e.what() << '\n';
    return kExitEscapedFailure;
  }
}
