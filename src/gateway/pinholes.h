#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The gateway's IPv6 firewall as the pinhole commands use it: inbound pinholes through the
// WANIPv6FirewallControl service of an IGD:2 gateway. Every member may throw Failure.
namespace portwright {

// Protocols as the service numbers them.
inline constexpr int kPinholeTcp = 6;
inline constexpr int kPinholeUdp = 17;

// Pinhole leases the service allows, in seconds.
inline constexpr std::int32_t kMinPinholeLease = 1;
inline constexpr std::int32_t kMaxPinholeLease = 86400;

struct PinholeFirewallStatus {
  bool enabled = false;          // the gateway filters inbound IPv6
  bool inbound_allowed = false;  // and lets pinholes through
};

// What asking about a recorded pinhole found.
enum class PinholeState {
  kHeld,       // the gateway holds it for this host
  kGone,       // the gateway holds no pinhole of this host's with this ID (lost, expired, or the
               // ID went to someone else's after a restart)
  kCannotAsk,  // the pinhole's address is no longer this host's: only that address may ask
};

// How a held pinhole is used, as far as the gateway tells.
struct PinholeUse {
  std::optional<bool> working;           // CheckPinholeWorking; false: no traffic received yet
  std::optional<std::uint32_t> packets;  // GetPinholePackets
};

// One gateway's IPv6 firewall, spoken to from this host's addresses.
class PinholeControl {
 public:
  virtual ~PinholeControl() = default;
  // The address of this host that new pinholes are opened for, and why that one ("static",
  // "stable autoconfigured").
  virtual std::string HostAddress() const = 0;
  virtual std::string HostAddressKind() const = 0;
  virtual PinholeFirewallStatus GetFirewallStatus() = 0;
  // A pinhole from any remote host and port to HostAddress(); its unique ID. Adding one that
  // the gateway holds already renews it and gives its ID (as miniupnpd does).
  virtual std::int32_t AddPinhole(int protocol, std::int32_t internal_port,
                                  std::int32_t lease_seconds) = 0;
  // Each asks as `internal_client`, the pinhole's own address. DeletePinhole: kHeld when it
  // was held and is deleted, kGone when the gateway holds no pinhole with the ID; a refusal
  // (606: the ID is another address's) throws.
  virtual PinholeState UpdatePinhole(const std::string& internal_client, std::int32_t unique_id,
                                     std::int32_t lease_seconds) = 0;
  virtual PinholeState DeletePinhole(const std::string& internal_client,
                                     std::int32_t unique_id) = 0;
  // kHeld with what the gateway tells of its use, or why it cannot be asked.
  virtual PinholeState CheckPinhole(const std::string& internal_client, std::int32_t unique_id,
                                    PinholeUse& use) = 0;
};

// What looking for the gateway's IPv6 firewall found.
struct PinholeAccess {
  enum class State {
    kNoGateway,  // no usable gateway answered
    kNoService,  // the gateway offers no WANIPv6FirewallControl
    kNoAddress,  // this host has no stable global IPv6 address, or no IPv6 way to the gateway
    kReady,
  };
  State state = State::kNoGateway;
  std::int32_t last_failure = 0;  // kNoGateway: the number of the last failure of the search
  std::string why;                // kNoService, kNoAddress: what is missing, in words
  std::unique_ptr<PinholeControl> control;  // kReady
};

// Looks for the gateway's IPv6 firewall; each command call looks afresh.
class PinholeGateway {
 public:
  virtual ~PinholeGateway() = default;
  virtual PinholeAccess OpenPinholes() = 0;
};

}  // namespace portwright
