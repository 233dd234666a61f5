/*
 * Opens, renews, deletes and checks IPv6 pinholes in the gateway's firewall, sending each request
 * from the address that the pinhole belongs to. The opening function settles this host's address,
 * the gateway's address and the control URL, in that order, and hands them to a control object, or
 * returns the reason why one of them is not to be had. The control object checks its arguments
 * first, then picks the client bound to the pinhole's address, and turns the gateway's error codes
 * into pinhole states. Those clients are made at first use and kept, one per source address, for
 * as long as the control object lives.
 */
#include "gateway/upnp/upnp_pinholes.h"

#include <algorithm>
#include <map>

#include "core/failure.h"
#include "core/ip_address.h"
#include "gateway/upnp/ipv6_host.h"
#include "gateway/upnp/pinhole_client.h"
#include "gateway/upnp/upnp_errors.h"

namespace portwright {
namespace {

// Answers that say the gateway holds no pinhole of this host's with the ID: 704 is the
// service's own; miniupnpd answers 402 for an ID it does not know, and 606 for one that is
// another host's (after a restart it hands IDs out from 1 again).
bool SaysGone(const UpnpActionFailure& failure) {
  return failure.code() == upnp::kNoSuchEntry || failure.code() == upnp::kInvalidArgs ||
         failure.code() == upnp::kActionNotAuthorized;
}

// A delete is done only when the pinhole is gone: 606 says that the ID is held, for another
// address, and so is a refusal, not an absence.
bool SaysGoneOnDelete(const UpnpActionFailure& failure) {
  return failure.code() == upnp::kNoSuchEntry || failure.code() == upnp::kInvalidArgs;
}

// New pinholes are opened for host_ alone, but renewing, deleting and checking take the pinhole's
// own address, which may be another one that this host still has.
class UpnpPinholeControl final : public PinholeControl {
 public:
  UpnpPinholeControl(PinholeAddress host, std::string control_url, std::string service_type,
                     HttpLimits limits, bool fixed_host)
      : host_(std::move(host)),
        service_{std::move(service_type), std::move(control_url)},
        limits_(limits),
        fixed_host_(fixed_host) {}

  std::string HostAddress() const override { return host_.address; }
  std::string HostAddressKind() const override { return host_.kind; }

  PinholeFirewallStatus GetFirewallStatus() override {
    const auto status = Client(host_.address).GetFirewallStatus();
    return {status.enabled, status.inbound_pinhole_allowed};
  }

  std::int32_t AddPinhole(int protocol, std::int32_t internal_port,
                          std::int32_t lease_seconds) override {
    // Throws before any client is made, so a bad lease or port never reaches the gateway.
    RequireLease("AddPinhole", lease_seconds);
    if (internal_port < 1 || internal_port > 65535) {
      throw Failure(error::kInvalidArgument, "AddPinhole refused before sending: internal port " +
                                                 std::to_string(internal_port) +
                                                 " is outside 1..65535");
    }
    try {
      return Client(host_.address)
          .AddPinhole(host_.address, internal_port, protocol, lease_seconds);
    } catch (const UpnpActionFailure& failure) {
      // Thrown again with the same code, so a caller can still decide by it; only the port,
      // protocol, address and URL are added to the text.
      throw UpnpActionFailure("AddPinhole", failure.code(),
                              "port " + std::to_string(internal_port) + " " +
                                  (protocol == kPinholeTcp ? "TCP" : "UDP") + " for " +
                                  host_.address + ", asked from that address over IPv6 at " +
                                  service_.control_url,
                              UpnpService::kIpv6FirewallControl);
    }
  }

  PinholeState UpdatePinhole(const std::string& internal_client, std::int32_t unique_id,
                             std::int32_t lease_seconds) override {
    RequireLease("UpdatePinhole", lease_seconds);
    // The request has to leave from the pinhole's own address. When this host does not have it,
    // nothing is sent, and kCannotAsk leaves open whether the pinhole still exists.
    if (!IsHostAddress(internal_client)) return PinholeState::kCannotAsk;
    try {
      Client(internal_client).UpdatePinhole(unique_id, lease_seconds);
      return PinholeState::kHeld;
    } catch (const UpnpActionFailure& failure) {
      if (SaysGone(failure)) return PinholeState::kGone;
      throw;
    }
  }

  PinholeState DeletePinhole(const std::string& internal_client, std::int32_t unique_id) override {
    if (!IsHostAddress(internal_client)) return PinholeState::kCannotAsk;
    try {
      Client(internal_client).DeletePinhole(unique_id);
      // An accepted delete returns kHeld too: the gateway knew the ID when asked. kGone means that
      // it did not.
      return PinholeState::kHeld;
    } catch (const UpnpActionFailure& failure) {
      if (SaysGoneOnDelete(failure)) return PinholeState::kGone;
      throw;
    }
  }

  PinholeState CheckPinhole(const std::string& internal_client, std::int32_t unique_id,
                            PinholeUse& use) override {
    // Cleared first, so that no early return leaves the values of a previous check behind.
    use = {};
    if (!IsHostAddress(internal_client)) return PinholeState::kCannotAsk;
    // The reference stays good for both requests, since a std::map does not move its elements.
    PinholeClient& client = Client(internal_client);
    try {
      use.working = client.CheckPinholeWorking(unique_id);
    } catch (const UpnpActionFailure& failure) {
      // A gateway whose rules count no packets answers 709 even after traffic: no failure.
      if (failure.code() == upnp::kNoTrafficReceived) {
        use.working = false;
      } else if (SaysGone(failure)) {
        return PinholeState::kGone;
      }
      // Other refusals (an optional action not offered) leave it untold.
    }
    // Asked even when the first request was refused, because the two answers are independent. If
    // both are refused with, say, 602, the result is still kHeld with both values left at their
    // defaults. A kGone from here can come with use.working already filled in.
    try {
      use.packets = client.GetPinholePackets(unique_id);
    } catch (const UpnpActionFailure& failure) {
      if (SaysGone(failure)) return PinholeState::kGone;
    }
    return PinholeState::kHeld;
  }

 private:
  // The message spells the bounds out as text, so it must change together with the constants.
  static void RequireLease(std::string_view action, std::int32_t lease_seconds) {
    if (lease_seconds < kMinPinholeLease || lease_seconds > kMaxPinholeLease) {
      throw Failure(error::kInvalidArgument,
                    std::string(action) + " refused before sending: a lease of " +
                        std::to_string(lease_seconds) + " s is outside 1..86400 s");
    }
  }

  // The chosen address passes without a look at the system. Otherwise the addresses are read
  // afresh at each call, so one that the host has lost stops counting; a tentative one does not
  // count yet. With a fixed host, no other address is accepted.
  bool IsHostAddress(const std::string& address) const {
    if (address == host_.address) return true;
    if (fixed_host_) return false;
    const auto addresses = HostIpv6Addresses();
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](const auto& a) { return a.address == address && !a.tentative; });
  }

  // The client that speaks from `address`; each keeps its connection.
  PinholeClient& Client(const std::string& address) {
    // Makes an empty slot for a new address. If making the client throws, the slot stays without
    // one and the next call tries again.
    auto& slot = clients_[address];
    if (!slot.client) {
      slot.http = std::make_unique<HttpClient>(address);
      slot.client = std::make_unique<PinholeClient>(*slot.http, service_, limits_);
    }
    return *slot.client;
  }

  // The client is built on *http, so http is declared first and destroyed last.
  struct Speaker {
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<PinholeClient> client;
  };

  PinholeAddress host_;
  IgdService service_;
  HttpLimits limits_;
  bool fixed_host_;
  std::map<std::string, Speaker> clients_;
};

PinholeAccess NoAddress(std::string why) {
  PinholeAccess access;
  access.state = PinholeAccess::State::kNoAddress;
  access.why = std::move(why);
  return access;
}

}  // namespace

// Creates no client, so kReady means that the addresses and the URL were found, not that the
// gateway has answered.
PinholeAccess OpenUpnpPinholes(const PinholeRoute& route, const HttpLimits& limits) {
  std::optional<PinholeAddress> host;
  if (!route.host_address.empty()) {
    host = PinholeAddress{route.host_address, "given"};
  } else {
    host = ChooseStableAddress(HostIpv6Addresses(), route.interface_name);
  }
  if (!host) {
    return NoAddress("this host has no stable global IPv6 address on " + route.interface_name +
                     ", the interface on which the gateway answered (temporary, deprecated, "
                     "unique local and link-local addresses are not used for pinholes)");
  }
  std::optional<Ipv6NextHop> gateway;
  if (!route.gateway_address.empty()) {
    gateway = Ipv6NextHop{route.gateway_address, ""};
  } else {
    gateway = Ipv6DefaultNextHop(route.interface_name);
  }
  if (!gateway) {
    return NoAddress("this host has no IPv6 default route on " + route.interface_name +
                     ", so the gateway's IPv6 address is not known");
  }
  const auto url = ParseHttpUrl(route.firewall.control_url);
  if (!url) {
    return NoAddress("the gateway's IPv6 firewall control URL " + route.firewall.control_url +
                     " is not usable");
  }
  std::string control = "http://[" + gateway->address;
  if (!gateway->zone.empty()) control += "%25" + gateway->zone;
  control += "]:" + std::to_string(url->port) + url->path;
  PinholeAccess access;
  access.state = PinholeAccess::State::kReady;
  access.control = std::make_unique<UpnpPinholeControl>(std::move(*host), std::move(control),
                                                        route.firewall.service_type, limits,
                                                        !route.host_address.empty());
  return access;
}

}  // namespace portwright
