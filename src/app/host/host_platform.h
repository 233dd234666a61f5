#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "core/notices.h"
#include "gateway/mapping_leases.h"
#include "operations/operations.h"
#include "operations/pinhole_operations.h"

namespace portwright {

// The operations wired to this host's real platform objects: the firewall backend of the
// platform, the UPnP gateway client, the file system and the pause. `folder` is the folder
// that holds IPPortConfig.xml and Kessamund.xml.
class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  virtual Operations& operations() = 0;
  // What the gateway operations run on, for the passes of keep.
  virtual GatewayContext gateway() = 0;
  // What the pinhole commands and keep run on: the same gateway's IPv6 firewall and the
  // gateway record; pinholes opened now ask for `lease_seconds`.
  virtual PinholeContext pinholes(std::int32_t lease_seconds = kDefaultPinholeLease) = 0;
  // The leases of mappings made through PCP or NAT-PMP, for keep to renew; nullptr when the
  // gateway is reached through UPnP alone.
  virtual MappingLeases* leases() { return nullptr; }
};

// How the gateway is reached: UPnP, PCP or NAT-PMP alone, or all three asked at once with UPnP
// first, then PCP, then NAT-PMP (auto).
enum class GatewayMethod { kAuto, kUpnp, kPcp, kNatPmp };

// How long a gateway, once found, serves the operations: one operation call (the window, where
// the host's address or its gateway may change between two clicks), or the whole run (the
// unattended modes and the CLI, whose operations follow one another and then the program ends).
enum class GatewayLifetime { kOperationCall, kRun };

// `notices`, when given, hears what the result documents do not carry (see Notices); the
// command line writes it to standard error, the window shows it with each result. It must
// outlive the platform.
std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder,
                                                 GatewayLifetime gateway_lifetime,
                                                 Notices* notices = nullptr,
                                                 GatewayMethod method = GatewayMethod::kAuto);

// Notices written to a stream, one line each after a prefix such as "portwright: ".
class StreamNotices final : public Notices {
 public:
  struct Options {
    bool details = false;           // tell Detail lines too (--verbose)
    bool nothing_to_remove = true;  // tell NothingToRemove lines (not in CONFIG)
  };
  StreamNotices(std::ostream& out, std::string prefix)
      : StreamNotices(out, std::move(prefix), Options{}) {}
  StreamNotices(std::ostream& out, std::string prefix, Options options)
      : out_(out), prefix_(std::move(prefix)), options_(options) {}
  void Notice(const std::string& line) override { out_ << prefix_ << line << '\n' << std::flush; }
  void Detail(const std::string& line) override {
    if (options_.details) Notice(line);
  }
  void NothingToRemove(const std::string& line) override {
    if (options_.nothing_to_remove) Notice(line);
  }
  void PassedOver(const std::string& line) override {
    passed_over_ = true;
    Notice(line);
  }
  // Whether a step was told as passed over: the exit status is then kExitPassedOver where it
  // would be kExitSuccess.
  bool AnyPassedOver() const { return passed_over_; }

 private:
  std::ostream& out_;
  std::string prefix_;
  Options options_;
  std::atomic<bool> passed_over_ = false;
};

}  // namespace portwright
