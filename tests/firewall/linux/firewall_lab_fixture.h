/*
 * Gives each lab test its own network interface, store path and firewall factory, plus helpers to
 * build entries and read them back. SetUp must succeed before the helpers are used, since it
 * creates the factory they all share. A test typically builds entries with NewPort or NewApp,
 * hands them to a profile, and compares the plain values that ListPorts or ListApps copy out of
 * it.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/firewall_numbers.h"
#include "firewall/firewall_objects.h"
#include "firewall/linux/firewall_linux.h"
#include "lab_support.h"
#include "support/lab_required.h"

namespace portwright::lab {

// A backend with its store in a temporary folder, run in the test binary's own network
// namespace. A veth interface gives the host a local subnet: 10.88.0.0/24 and fd00:88::/64.
class FirewallLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateNetworkNamespace())
      PORTWRIGHT_LAB_UNAVAILABLE("needs root and a network namespace");
    // Clears what an interrupted run may have left. On a clean namespace both commands fail, so
    // the status is ignored, and the semicolon lets the second run regardless.
    Sh("nft delete table inet portwright; ip link del pwd0");
    // Joined by && so that the first failing step gives the status. With nodad the IPv6 address
    // skips duplicate address detection and is usable at once.
    ASSERT_EQ(Sh("ip link add pwd0 type veth peer name pwd1 && ip link set pwd1 up && ip addr add "
                 "10.88.0.1/24 dev pwd0 && "
                 "ip -6 addr add fd00:88::1/64 dev pwd0 nodad && ip link set pwd0 up")
                  .status,
              0);
    store_ = folder_.path() / "state" / "firewall.xml";
    factory_ = CreateLinuxFirewall(store_);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp gave up, so the namespace is checked again;
    // otherwise this would delete from the host's own network.
    if (InPrivateNetworkNamespace()) Sh("nft delete table inet portwright; ip link del pwd0");
  }

  // Each call makes a new manager over the same store path; only the profile outlives the call.
  std::unique_ptr<FwProfile> Profile() {
    return factory_->CreateManager()->LocalPolicy()->CurrentProfile();
  }

  std::unique_ptr<FwOpenPort> NewPort(const std::string& name, const std::string& port,
                                      std::int16_t protocol, std::int16_t scope,
                                      bool enabled = true) {
    auto p = factory_->CreateOpenPort();
    p->SetName(name);
    p->SetPort(port);
    p->SetProtocol(protocol);
    p->SetScope(scope);
    // Scope and addresses are one setting, so this later write must match the scope or it would
    // replace it.
    p->SetRemoteAddresses(std::string(RemoteAddressesOfScope(scope)));
    p->SetEnabled(enabled);
    return p;
  }

  std::unique_ptr<FwAuthorizedApplication> NewApp(const std::string& name, const std::string& path,
                                                  std::int16_t scope, bool enabled = true) {
    auto a = factory_->CreateApplication();
    a->SetName(name);
    a->SetProcessImageFileName(path);
    a->SetScope(scope);
    a->SetRemoteAddresses(std::string(RemoteAddressesOfScope(scope)));
    a->SetEnabled(enabled);
    return a;
  }

 public:
  // Public because the PrintTo overloads outside the class name these types.
  struct PortView {
    std::string name;
    int port, protocol, scope, ip_version;
    bool enabled, built_in;
    std::string remote;
    bool operator==(const PortView&) const = default;
  };
  struct AppView {
    std::string name, path;
    int scope, ip_version;
    bool enabled;
    std::string remote;
    bool operator==(const AppView&) const = default;
  };

 protected:
  static std::vector<PortView> ListPorts(FwProfile& profile) {
    std::vector<PortView> out;
    auto e = profile.GloballyOpenPorts()->Enumerate();
    while (auto p = e->Next()) {
      // Values go in by position, and neighbouring ints would swap without a compile error, so
      // keep the order of the fields.
      out.push_back({p->Name(), p->Port(), p->Protocol(), p->Scope(), p->IpVersion(), p->Enabled(),
                     p->BuiltIn(), p->RemoteAddresses()});
    }
    return out;
  }
  static std::vector<AppView> ListApps(FwProfile& profile) {
    std::vector<AppView> out;
    auto e = profile.AuthorizedApplications()->Enumerate();
    while (auto a = e->Next()) {
      out.push_back({a->Name(), a->ProcessImageFileName(), a->Scope(), a->IpVersion(), a->Enabled(),
                     a->RemoteAddresses()});
    }
    return out;
  }

  // Declared first, so the folder is destroyed last, after the factory whose store lies in it.
  TempFolder folder_;
  std::filesystem::path store_;
  std::unique_ptr<FirewallFactory> factory_;
};

// Equality also compares the fields left out here, so two unequal values can print alike.
inline void PrintTo(const FirewallLab::PortView& v, std::ostream* os) {
  *os << "{" << v.name << ", " << v.port << "/" << v.protocol << ", scope " << v.scope << "}";
}
inline void PrintTo(const FirewallLab::AppView& v, std::ostream* os) {
  *os << "{" << v.name << ", " << v.path << ", scope " << v.scope << "}";
}

}  // namespace portwright::lab
