#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lab_support.h"
#include "support/lab_required.h"

// Real firewalld and ufw for the lab tests. Neither is installed on the machine:
// scripts/firewall-packages unpacks their packages into a cache, and each test lays that tree
// over /etc and /usr inside the mount namespace of the test binary (with /var and /run of its
// own), so what they write and the rules they load stay in the test's namespaces.
namespace portwright::lab {

// The unpacked tree, or empty when scripts/firewall-packages has not run.
std::filesystem::path UnpackedFirewalls();

// Moves the process into new network and mount namespaces (mounts private, loopback up);
// false when it cannot (not root).
bool EnterPrivateNamespaces();

// A program run in the background with its output in a log file; stopped when destroyed.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool running() const;

 private:
  int pid_ = -1;
};

// Waits until `condition` holds, polling, at most `deadline`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// The host under test (this namespace, 10.66.1.1 on a veth interface) and a peer in a
// namespace of ours (10.66.1.2), with the unpacked firewalls laid over the system's files.
class HostFirewallLab : public testing::Test {
 protected:
  static constexpr const char* kHost = "10.66.1.1";
  static constexpr const char* kLocalPrefix = "10.66.1.0/24";

  void SetUp() override;
  void TearDown() override;

  // A TCP connection from the peer to the host's port succeeds.
  bool Reachable(int port);

  TempFolder folder_;
  std::string peer_;
  std::vector<std::string> mounts_;  // in mounting order
};

// firewalld with a system bus of its own.
class FirewalldLab : public HostFirewallLab {
 public:
  // What firewalld filters with: its nftables backend, or its iptables backend through
  // iptables-nft or through iptables-legacy (Debian's alternatives, in the test's /etc).
  enum class Backend { kNftables, kIptablesNft, kIptablesLegacy };

 protected:
  explicit FirewalldLab(Backend backend = Backend::kNftables) : backend_(backend) {}

  void SetUp() override;
  void TearDown() override;
  // firewall-cmd from the unpacked tree, with its output.
  CommandResult FirewallCmd(const std::string& arguments);
  // The lab's bus refuses every call of firewalld's `member` on `interface` from now on (as a
  // site's bus policy might), or, with an empty member, refuses nothing any more.
  void Refuse(const std::string& interface, const std::string& member);

  Backend backend_;
  std::unique_ptr<Daemon> bus_;
  std::unique_ptr<Daemon> firewalld_;
};

inline void PrintTo(FirewalldLab::Backend backend, std::ostream* os) {
  *os << (backend == FirewalldLab::Backend::kNftables      ? "nftables"
          : backend == FirewalldLab::Backend::kIptablesNft ? "iptables-nft"
                                                           : "iptables-legacy");
}

// ufw, enabled.
class UfwLab : public HostFirewallLab {
 protected:
  void SetUp() override;
  void TearDown() override;
  CommandResult Ufw(const std::string& arguments);
};

}  // namespace portwright::lab
