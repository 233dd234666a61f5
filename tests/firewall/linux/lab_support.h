#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Helpers of the firewall lab tests. The test binary moves itself into a network namespace
// of its own before any test runs, so every nftables change here stays in that namespace.
namespace portwright::lab {

// Whether this process is in a network namespace other than the one it started in, which is
// what lab tests need before they may touch nftables.
bool InPrivateNetworkNamespace();

// Moves the process into a new network namespace with loopback up; false when it cannot.
bool EnterPrivateNetworkNamespace();

struct CommandResult {
  int status = -1;     // exit status, -1 when the command did not run or was killed
  std::string output;  // standard output and standard error
};

// Runs a bash command line and collects its output.
CommandResult Sh(const std::string& command);

// `nft -j list table inet portwright` reduced to what the kernel holds: metainfo and
// handles removed. Empty when there is no table.
std::string TableFingerprint();
// The same for a ruleset file loaded with `nft -j -f` into a fresh namespace.
std::string FingerprintOfRulesetFile(const std::filesystem::path& file);
// The input chain's policy ("drop" or "accept"), empty without a table.
std::string ChainPolicy();
// One line per rule with that comment: "<protocol> <any|ip|ip6> <port,port,...>".
std::vector<std::string> PortRules(const std::string& comment);

// A temporary folder, removed with everything in it when destroyed.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process running this test binary in one of its helper modes. Killed and reaped when
// destroyed.
class Helper {
 public:
  // Starts `program` (this test binary or a copy) with the arguments, optionally inside a
  // named network namespace, and waits up to `ready_within` for it to print "ready".
  Helper(const std::filesystem::path& program, const std::vector<std::string>& args,
         const std::string& netns = "",
         std::chrono::milliseconds ready_within = std::chrono::seconds(5));
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  bool ready() const { return ready_; }

 private:
  int pid_ = -1;
  bool ready_ = false;
};

// This test binary's own path.
std::filesystem::path SelfPath();

// The helper modes; returns the exit status, or -1 when argv names no helper mode.
int RunHelperMode(int argc, char** argv);

// A TCP connection from the named namespace to address:port succeeds within the deadline.
bool TcpConnects(const std::string& netns, const std::string& address, int port,
                 std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));
// A UDP datagram from the named namespace to address:port is echoed back within the
// deadline.
bool UdpEchoes(const std::string& netns, const std::string& address, int port,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));
// Sends an SSDP search to the multicast group through the interface with address `via`
// and tells whether any answer arrives within the deadline.
bool SsdpAnswered(const std::string& via,
                  std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));

}  // namespace portwright::lab
