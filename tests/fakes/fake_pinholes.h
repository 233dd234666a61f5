#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/call_log.h"
#include "gateway/pinholes.h"

// A gateway's IPv6 firewall in memory, as WANIPv6FirewallControl and miniupnpd 2.3.1 behave:
// IDs handed out from 1, adding what is there already renews it and gives its ID, a request
// only for the pinhole's own address (606 otherwise, as for a port below 1024), 402 for an ID
// it does not hold and for a lease outside 1 to 86400 s, and a restart forgets every pinhole
// and starts the IDs from 1 again. Members record themselves in the shared CallLog and throw
// when it plans a failure:
//   Pinholes.Open  Pinholes.Status  Pinholes.Add  Pinholes.Update  Pinholes.Delete
//   Pinholes.Check
namespace portwright::fakes {

struct FakePinhole {
  std::string internal_client;
  std::int32_t internal_port = 0;
  int protocol = kPinholeTcp;
  std::int32_t lease_seconds = 0;
  std::uint32_t packets = 0;
};

struct FakeFirewall6 {
  PinholeAccess::State state = PinholeAccess::State::kReady;
  std::string why = "as the test says";
  std::string host_address = "2001:db8:1::10";
  std::string host_address_kind = "static";
  std::vector<std::string> other_host_addresses;  // also this host's, e.g. a former one
  PinholeFirewallStatus status{true, true};
  std::map<std::int32_t, FakePinhole> pinholes;
  std::int32_t next_id = 1;

  void Restart() {
    pinholes.clear();
    next_id = 1;
  }
  // Another host's pinhole, taking the next ID.
  std::int32_t AddForeign(const std::string& client, std::int32_t port, int protocol) {
    pinholes[next_id] = FakePinhole{client, port, protocol, 3600, 0};
    return next_id++;
  }
};

// The UPnP answers as the real client reports them.
inline Failure FakeUpnpFailure(const std::string& action, int code, const std::string& name) {
  const std::int64_t base = 0x80040000LL;
  const std::int64_t value = code == 402 ? base + 0x205 : base + 0x300 + (code - 600);
  return Failure(static_cast<std::int32_t>(value - 0x100000000LL),
                 action + " failed: " + std::to_string(code) + " " + name);
}

class FakePinholeControl final : public PinholeControl {
 public:
  FakePinholeControl(CallLog& log, FakeFirewall6& state) : log_(log), state_(state) {}

  std::string HostAddress() const override { return state_.host_address; }
  std::string HostAddressKind() const override { return state_.host_address_kind; }
  PinholeFirewallStatus GetFirewallStatus() override {
    log_.Call("Pinholes.Status");
    return state_.status;
  }
  std::int32_t AddPinhole(int protocol, std::int32_t internal_port,
                          std::int32_t lease_seconds) override {
    log_.Call("Pinholes.Add", std::to_string(protocol) + "," + std::to_string(internal_port) + "," +
                                  std::to_string(lease_seconds));
    if (lease_seconds < 1 || lease_seconds > 86400) {
      throw FakeUpnpFailure("AddPinhole", 402, "InvalidArgs");
    }
    if (internal_port < 1024) throw FakeUpnpFailure("AddPinhole", 606, "ActionNotAuthorized");
    for (auto& [id, p] : state_.pinholes) {
      if (p.internal_client == state_.host_address && p.internal_port == internal_port &&
          p.protocol == protocol) {
        p.lease_seconds = lease_seconds;
        return id;
      }
    }
    state_.pinholes[state_.next_id] =
        FakePinhole{state_.host_address, internal_port, protocol, lease_seconds, 0};
    return state_.next_id++;
  }
  PinholeState UpdatePinhole(const std::string& internal_client, std::int32_t unique_id,
                             std::int32_t lease_seconds) override {
    log_.Call("Pinholes.Update", internal_client + "," + std::to_string(unique_id) + "," +
                                     std::to_string(lease_seconds));
    FakePinhole* pinhole = Find(internal_client, unique_id);
    if (!Speaks(internal_client)) return PinholeState::kCannotAsk;
    if (pinhole == nullptr) return PinholeState::kGone;
    pinhole->lease_seconds = lease_seconds;
    return PinholeState::kHeld;
  }
  PinholeState DeletePinhole(const std::string& internal_client, std::int32_t unique_id) override {
    log_.Call("Pinholes.Delete", internal_client + "," + std::to_string(unique_id));
    if (!Speaks(internal_client)) return PinholeState::kCannotAsk;
    const auto held = state_.pinholes.find(unique_id);
    if (held == state_.pinholes.end()) return PinholeState::kGone;
    // miniupnpd: the ID is another address's, so this one may not delete it.
    if (held->second.internal_client != internal_client) {
      throw FakeUpnpFailure("DeletePinhole", 606, "ActionNotAuthorized");
    }
    state_.pinholes.erase(unique_id);
    return PinholeState::kHeld;
  }
  PinholeState CheckPinhole(const std::string& internal_client, std::int32_t unique_id,
                            PinholeUse& use) override {
    log_.Call("Pinholes.Check", internal_client + "," + std::to_string(unique_id));
    use = {};
    if (!Speaks(internal_client)) return PinholeState::kCannotAsk;
    const FakePinhole* pinhole = Find(internal_client, unique_id);
    if (pinhole == nullptr) return PinholeState::kGone;
    use.working = pinhole->packets > 0;
    use.packets = pinhole->packets;
    return PinholeState::kHeld;
  }

 private:
  bool Speaks(const std::string& address) const {
    return address == state_.host_address ||
           std::find(state_.other_host_addresses.begin(), state_.other_host_addresses.end(),
                     address) != state_.other_host_addresses.end();
  }
  // The pinhole with this ID if the asking address may reach it (606 otherwise: none).
  FakePinhole* Find(const std::string& internal_client, std::int32_t unique_id) {
    const auto found = state_.pinholes.find(unique_id);
    if (found == state_.pinholes.end() || found->second.internal_client != internal_client) {
      return nullptr;
    }
    return &found->second;
  }

  CallLog& log_;
  FakeFirewall6& state_;
};

class FakePinholeGateway final : public PinholeGateway {
 public:
  explicit FakePinholeGateway(CallLog& log) : log_(log) {}
  FakeFirewall6 state;

  // Runs once, at the next search, as if another process acted while the search waits.
  std::function<void()> during_search;

  PinholeAccess OpenPinholes() override {
    log_.Call("Pinholes.Open");
    if (during_search) std::exchange(during_search, nullptr)();
    PinholeAccess access;
    access.state = state.state;
    access.why = state.why;
    if (state.state == PinholeAccess::State::kReady) {
      access.control = std::make_unique<FakePinholeControl>(log_, state);
    }
    return access;
  }

 private:
  CallLog& log_;
};

}  // namespace portwright::fakes
