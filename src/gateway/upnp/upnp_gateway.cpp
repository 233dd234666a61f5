#include "gateway/upnp/upnp_gateway.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "gateway/mapping_rules.h"
#include "gateway/upnp/default_route.h"
#include "gateway/upnp/http_client.h"
#include "gateway/upnp/igd_client.h"
#include "gateway/upnp/igd_description.h"
#include "gateway/upnp/sockets.h"
#include "gateway/upnp/ssdp_discovery.h"
#include "gateway/upnp/upnp_errors.h"
#include "gateway/upnp/upnp_pinholes.h"

namespace portwright {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kIgd2Service = "urn:schemas-upnp-org:service:WANIPConnection:2";
// A gateway that never says "invalid index" stops here (one more than a 16-bit count holds).
constexpr std::int32_t kMaxEntries = 32768;
// Asked for when a gateway refuses a permanent mapping: the longest lease IGD:2 allows.
constexpr std::uint32_t kFallbackLease = 604800;

struct FoundGateway {
  IgdService service;
  std::string local_address;
  std::optional<IgdService> firewall;  // WANIPv6FirewallControl, where the gateway offers it
  std::string interface_name;          // on which it answered; empty when unknown
  std::string description_url;
};

// What every NAT object of one UpnpGateway uses: the options and the open connections.
struct Transport {
  UpnpGatewayOptions options;
  HttpClient http;

  HttpLimits Limits() const { return HttpLimits{options.call_deadline, options.max_reply_bytes}; }
};

// The gateway that a NAT object found, kept for every NAT object that shares the slot; dropped
// after a transport failure, so that the next collection looks for the gateway again.
// What a search found, kept for as long as the slot is shared. "None answered" is kept too:
// a run of several operations searches once, not once per operation (a silent network costs
// the whole discovery timeout each time). A gateway that stopped answering is forgotten, and
// the next call searches afresh.
struct GatewaySlot {
  std::optional<FoundGateway> found;
  bool searched = false;

  const std::optional<FoundGateway>& Search(Transport& transport);
  void Forget() {
    found.reset();
    searched = false;
  }
};

// The address of this host from which it reaches `host` (no packet is sent).
std::string LocalAddressTowards(const std::string& host, std::uint16_t port) {
  in_addr target{};
  if (inet_pton(AF_INET, host.c_str(), &target) != 1) return {};
  UdpSocket socket(/*nonblocking=*/false);
  if (!socket.valid()) return {};
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = target;
  std::string result;
  sockaddr_in local{};
  if (socket.Connect(peer) && socket.LocalAddress(local)) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) result = text;
  }
  return result;
}

// Fetches and checks one gateway: its description, its WAN service, and that it is connected;
// both requests together end by `deadline`.
std::optional<IgdServices> ProbeGateway(Transport& transport, const std::string& location,
                                        Clock::time_point deadline) {
  const auto limits_until_deadline = [&] {
    HttpLimits limits = transport.Limits();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    limits.deadline = std::max(std::chrono::milliseconds(100), std::min(left, limits.deadline));
    return limits;
  };
  try {
    const auto description = transport.http.Get(location, limits_until_deadline());
    if (description.status != 200) return std::nullopt;
    IgdServices services = ParseIgdServices(description.body, location);
    IgdClient client(transport.http, services.wan, limits_until_deadline());
    try {
      if (client.GetConnectionStatus() != "Connected") return std::nullopt;
    } catch (const UpnpActionFailure& failure) {
      // A gateway without the status action may still map ports.
      if (failure.code() != upnp::kInvalidAction &&
          failure.code() != upnp::kOptionalActionNotImplemented) {
        return std::nullopt;
      }
    }
    return services;
  } catch (const Failure&) {
    return std::nullopt;  // this answer is not usable; discovery goes on
  }
}

// The gateway named by the options, or else the one that discovery chooses.
std::optional<FoundGateway> SearchForGateway(Transport& transport);

const std::optional<FoundGateway>& GatewaySlot::Search(Transport& transport) {
  if (!searched) {
    found = SearchForGateway(transport);
    searched = true;
  }
  return found;
}

std::optional<FoundGateway> SearchForGateway(Transport& transport) {
  const auto& options = transport.options;
  if (!options.description_url.empty()) {
    const auto url = ParseHttpUrl(options.description_url);
    if (!url) return std::nullopt;
    auto services =
        ProbeGateway(transport, options.description_url, Clock::now() + 2 * options.call_deadline);
    if (!services) return std::nullopt;
    FoundGateway found{std::move(services->wan), LocalAddressTowards(url->host, url->port),
                       std::move(services->firewall), "", options.description_url};
    for (const auto& interface : LocalInterfaces()) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &interface.address, text, sizeof text);
      if (found.local_address == text) found.interface_name = interface.name;
    }
    return found;
  }
  std::map<std::string, IgdServices> usable;
  const auto answer =
      DiscoverGateway(options.discovery_timeout, FindDefaultRoute(),
                      [&](const SsdpAnswer& answer, Clock::time_point deadline) {
                        auto service = ProbeGateway(transport, answer.location, deadline);
                        if (!service) return false;
                        usable.insert_or_assign(answer.location, std::move(*service));
                        return true;
                      });
  if (!answer) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &answer->interface.address, text, sizeof text);
  IgdServices& services = usable.at(answer->location);
  return FoundGateway{std::move(services.wan), text, std::move(services.firewall),
                      answer->interface.name, answer->location};
}

class UpnpMapping final : public StaticPortMapping {
 public:
  UpnpMapping(PortMappingEntry entry, std::string external_address)
      : entry_(std::move(entry)), external_address_(std::move(external_address)) {}
  std::string Description() const override { return entry_.description; }
  std::string ExternalIPAddress() const override { return external_address_; }
  std::string InternalClient() const override { return entry_.internal_client; }
  std::string Protocol() const override { return entry_.protocol; }
  bool Enabled() const override { return entry_.enabled; }
  std::int32_t ExternalPort() const override { return entry_.external_port; }
  std::int32_t InternalPort() const override { return entry_.internal_port; }

 private:
  PortMappingEntry entry_;
  std::string external_address_;
};

// Walks GetGenericPortMappingEntry from index 0 to the gateway's "invalid index", at most
// kMaxEntries entries, and stops early at an entry it has seen before.
class EntryWalk {
 public:
  explicit EntryWalk(IgdClient& client) : client_(client) {}

  std::optional<PortMappingEntry> Next() {
    if (done_ || index_ >= kMaxEntries) return std::nullopt;
    PortMappingEntry entry;
    try {
      entry = client_.GetGenericPortMappingEntry(index_);
    } catch (const UpnpActionFailure& failure) {
      // 713 is the standard end; some gateways answer 500 or 501 instead.
      const int code = failure.code();
      if (code == upnp::kSpecifiedArrayIndexInvalid || code == upnp::kUnreadableError ||
          code == upnp::kActionFailed) {
        done_ = true;
        return std::nullopt;
      }
      throw;
    }
    std::string key =
        entry.protocol + ' ' + std::to_string(entry.external_port) + ' ' + entry.remote_host;
    if (!seen_.insert(std::move(key)).second) {
      done_ = true;  // a gateway that ignores the index hands out the same entry forever
      return std::nullopt;
    }
    ++index_;
    return entry;
  }

 private:
  IgdClient& client_;
  std::int32_t index_ = 0;
  bool done_ = false;
  std::set<std::string> seen_;
};

// The gateway's external address as read beside a listing: the value, or the failure that
// reading it ended in, to be raised where the address is first needed.
struct AddressRead {
  std::optional<std::string> value;
  std::exception_ptr failure;
};

struct BulkListing {
  std::deque<PortMappingEntry> entries;
  AddressRead address;
};

// Reads the whole collection with GetListOfPortMappings (IGD:2): TCP, then UDP, each in the
// gateway's order, a page at a time from the port after the highest one of the last page, until
// a page is empty. A gateway may cap a page below what was asked; paging on from the highest
// port only finds the rest when the capped page held the lowest ports, so a page that was not
// in port order and is followed by more makes the listing unusable. Returns nothing when the
// gateway refuses the action or sends an unusable listing, so that the caller walks the
// entries one by one instead; at most kMaxEntries entries, as the walk.
// Each request costs the gateway's round trip, so the first page of each protocol and the
// external address (which every entry carries) are asked for at once, and each next page as
// soon as the page before it is read; answers are taken in the order above, so the outcome is
// that of asking one at a time, and answers that the listing turns out not to need are dropped.
std::optional<BulkListing> ListInBulk(IgdClient& client, std::int32_t page) {
  constexpr std::string_view kAction = "GetListOfPortMappings";
  const std::array<std::string, 2> protocols{"TCP", "UDP"};
  IgdCalls calls(client);
  std::array<std::size_t, 2> pending{};
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    pending[i] = calls.StartGetListOfPortMappings(1, 65535, protocols[i], page);
  }
  const std::size_t address = calls.StartGetExternalIPAddress();
  BulkListing listing;
  const auto finish = [&] {
    if (!listing.entries.empty()) {
      try {
        listing.address.value = calls.GetExternalIPAddress(address);
      } catch (const Failure&) {
        listing.address.failure = std::current_exception();
      }
    }
    return std::optional<BulkListing>(std::move(listing));
  };
  std::set<std::string> seen;
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    const std::string& protocol = protocols[i];
    bool in_port_order = true;
    std::int32_t start = 1;
    while (true) {
      std::vector<PortMappingEntry> listed;
      try {
        listed = ParsePortListing(kAction, calls.GetListOfPortMappings(pending[i]));
      } catch (const UpnpActionFailure& failure) {
        // The standard answer when no mapping is left in the range; 714 from some gateways.
        if (failure.code() == upnp::kPortMappingNotFound ||
            failure.code() == upnp::kNoSuchEntryInArray) {
          break;
        }
        return std::nullopt;
      } catch (const TransportFailure&) {
        throw;
      } catch (const Failure&) {
        return std::nullopt;
      }
      if (listed.empty()) break;
      if (!in_port_order) return std::nullopt;
      std::int32_t highest = 0;
      for (auto& entry : listed) {
        // An entry outside what was asked for, or one listed twice, would let paging go round.
        if (entry.external_port < start || entry.protocol.size() != protocol.size() ||
            !std::equal(protocol.begin(), protocol.end(), entry.protocol.begin(),
                        [](char a, char b) {
                          return std::toupper(static_cast<unsigned char>(a)) ==
                                 std::toupper(static_cast<unsigned char>(b));
                        })) {
          return std::nullopt;
        }
        std::string key =
            protocol + ' ' + std::to_string(entry.external_port) + ' ' + entry.remote_host;
        if (!seen.insert(std::move(key)).second) return std::nullopt;
        in_port_order = in_port_order && entry.external_port > highest;
        highest = std::max(highest, entry.external_port);
        listing.entries.push_back(std::move(entry));
        if (listing.entries.size() >= static_cast<std::size_t>(kMaxEntries)) return finish();
      }
      start = highest + 1;
      if (start > 65535) break;
      pending[i] = calls.StartGetListOfPortMappings(start, 65535, protocol, page);
    }
  }
  return finish();
}

class UpnpCollection;

// The entries that Count walked, kept so that the enumeration right after it need not walk
// the gateway again; dropped when they grow beyond kSnapshotBytes.
using Snapshot = std::optional<std::deque<PortMappingEntry>>;
constexpr std::size_t kSnapshotBytes = 4 << 20;

class UpnpEnumerator final : public Enumerator<StaticPortMapping> {
 public:
  UpnpEnumerator(std::shared_ptr<Transport> transport, std::shared_ptr<GatewaySlot> slot,
                 IgdService service, Snapshot snapshot, AddressRead external_address)
      : transport_(std::move(transport)),
        slot_(std::move(slot)),
        client_(transport_->http, std::move(service), transport_->Limits()),
        walk_(client_),
        snapshot_(std::move(snapshot)),
        external_address_(std::move(external_address)) {}

  std::unique_ptr<StaticPortMapping> Next() override;

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<GatewaySlot> slot_;
  IgdClient client_;
  EntryWalk walk_;
  Snapshot snapshot_;
  AddressRead external_address_;
};

class UpnpCollection final : public StaticPortMappingCollection {
 public:
  UpnpCollection(std::shared_ptr<Transport> transport, std::shared_ptr<GatewaySlot> slot,
                 IgdService service)
      : transport_(std::move(transport)),
        slot_(std::move(slot)),
        client_(transport_->http, std::move(service), transport_->Limits()) {}

  std::int32_t Count() override {
    return Guard([&] {
      snapshot_.reset();
      snapshot_address_ = {};
      if (auto listed = ListWhole()) {
        const auto count = static_cast<std::int32_t>(listed->entries.size());
        snapshot_ = std::move(listed->entries);
        snapshot_address_ = std::move(listed->address);
        return count;
      }
      Snapshot walked(std::in_place);
      std::size_t bytes = 0;
      EntryWalk walk(client_);
      std::int32_t count = 0;
      while (auto entry = walk.Next()) {
        ++count;
        if (!walked) continue;
        bytes += sizeof *entry + entry->description.size() + entry->internal_client.size() +
                 entry->protocol.size() + entry->remote_host.size();
        if (bytes > kSnapshotBytes) {
          walked.reset();
        } else {
          walked->push_back(std::move(*entry));
        }
      }
      snapshot_ = std::move(walked);
      return count;
    });
  }

  // Hands out what Count has just walked, if it has; otherwise walks the gateway.
  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override {
    Snapshot snapshot;
    snapshot.swap(snapshot_);
    AddressRead address = std::exchange(snapshot_address_, {});
    if (!snapshot) {
      if (auto listed = Guard([&] { return ListWhole(); })) {
        snapshot = std::move(listed->entries);
        address = std::move(listed->address);
      }
    }
    if (!address.value && !address.failure) address.value = external_address_;
    return std::make_unique<UpnpEnumerator>(transport_, slot_, client_.service(),
                                            std::move(snapshot), std::move(address));
  }

  std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port, const std::string& protocol,
                                         std::int32_t internal_port,
                                         const std::string& internal_client, bool enabled,
                                         const std::string& description) override {
    RequireMappingPort("AddPortMapping", "external port", external_port);
    RequireMappingPort("AddPortMapping", "internal port", internal_port);
    RequireMappingProtocol("AddPortMapping", protocol);
    return Guard([&] {
      PortMappingEntry entry;
      entry.external_port = external_port;
      entry.protocol = protocol;
      entry.internal_port = internal_port;
      entry.internal_client = internal_client;
      entry.enabled = enabled;
      entry.description = description;
      entry.lease_duration = 0;
      AddWithLeaseFallback(entry);
      // The entry is what was sent, as the platform's own object caches it: reading it back
      // would cost a round trip per line, and the mapping exists whatever a read-back says.
      return std::make_unique<UpnpMapping>(std::move(entry), AddedExternalAddress());
    });
  }

  void Remove(std::int32_t external_port, const std::string& protocol) override {
    RequireMappingPort("DeletePortMapping", "external port", external_port);
    RequireMappingProtocol("DeletePortMapping", protocol);
    Guard([&] {
      try {
        client_.DeletePortMapping(external_port, protocol);
      } catch (const UpnpActionFailure& failure) {
        // The gateway no longer holds this mapping, which is what removing it asks for.
        if (failure.code() != upnp::kNoSuchEntryInArray) throw;
      }
      return 0;
    });
  }

 private:
  // The whole collection in one listing where the service offers one; nothing otherwise.
  std::optional<BulkListing> ListWhole() {
    if (!transport_->options.bulk_listing || client_.service().service_type != kIgd2Service) {
      return std::nullopt;
    }
    return ListInBulk(client_, BulkPage());
  }

  // Entries asked for per page, so that a page stays well within the reply's size cap.
  std::int32_t BulkPage() const {
    constexpr std::size_t kEntryBytes = 1024;
    return static_cast<std::int32_t>(
        std::clamp<std::size_t>(transport_->options.max_reply_bytes / kEntryBytes, 1, 1000));
  }

  // Whether a refusal of a permanent mapping can mean that the gateway allows no permanent
  // lease. Only 601 names an argument's range, and the ports were checked before sending, so
  // the value out of range is the lease. 402 and 501 are refusals for any reason, and 725 says
  // that only permanent leases are allowed: asking again with a lease would not help.
  static bool MayRefusePermanentLease(int code) { return code == upnp::kArgumentValueOutOfRange; }

  // Adds the mapping with a permanent lease, or with kFallbackLease where the gateway's refusal
  // can mean that it allows no permanent lease. A refusal names the gateway's first answer.
  void AddWithLeaseFallback(PortMappingEntry& entry) {
    entry.lease_duration = 0;
    try {
      client_.AddPortMapping(entry);
      return;
    } catch (const UpnpActionFailure& refusal) {
      if (!MayRefusePermanentLease(refusal.code())) {
        throw UpnpActionFailure("AddPortMapping", refusal.code(), "lease 0");
      }
      entry.lease_duration = kFallbackLease;
      try {
        client_.AddPortMapping(entry);
      } catch (const UpnpActionFailure& second) {
        throw UpnpActionFailure(
            "AddPortMapping", refusal.code(),
            "lease 0; lease " + std::to_string(kFallbackLease) + ", asked next, was refused with " +
                std::to_string(second.code()) + " " + std::string(UpnpErrorName(second.code())));
      }
    }
  }

  // The gateway's external address for an added mapping. An empty or unreadable one is asked
  // for again with the next mapping: the mapping exists either way.
  std::string AddedExternalAddress() {
    if (!external_address_ || external_address_->empty()) {
      try {
        external_address_ = client_.GetExternalIPAddress();
      } catch (const TransportFailure&) {
        slot_->Forget();
        external_address_.reset();
      } catch (const Failure&) {
        external_address_.reset();
      }
    }
    return external_address_.value_or(std::string());
  }

  template <class Call>
  auto Guard(Call call) -> decltype(call()) {
    try {
      return call();
    } catch (const TransportFailure&) {
      slot_->Forget();
      throw;
    }
  }

  std::shared_ptr<Transport> transport_;
  std::shared_ptr<GatewaySlot> slot_;
  IgdClient client_;
  Snapshot snapshot_;
  // The address read beside the listing that snapshot_ holds.
  AddressRead snapshot_address_;
  std::optional<std::string> external_address_;
};

std::unique_ptr<StaticPortMapping> UpnpEnumerator::Next() {
  try {
    std::optional<PortMappingEntry> entry;
    if (snapshot_) {
      if (snapshot_->empty()) return nullptr;
      entry = std::move(snapshot_->front());
      snapshot_->pop_front();
    } else {
      entry = walk_.Next();
    }
    if (!entry) return nullptr;
    if (!external_address_.value) {
      if (auto failure = std::exchange(external_address_.failure, nullptr)) {
        std::rethrow_exception(failure);
      }
      external_address_.value = client_.GetExternalIPAddress();
    }
    return std::make_unique<UpnpMapping>(std::move(*entry), *external_address_.value);
  } catch (const TransportFailure&) {
    slot_->Forget();
    throw;
  }
}

class UpnpNat final : public UPnPNAT {
 public:
  UpnpNat(std::shared_ptr<Transport> transport, std::shared_ptr<GatewaySlot> slot)
      : transport_(std::move(transport)), slot_(std::move(slot)) {}

  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    if (!slot_->Search(*transport_)) return nullptr;
    return std::make_unique<UpnpCollection>(transport_, slot_, slot_->found->service);
  }

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<GatewaySlot> slot_;
};

class UpnpGatewayImpl final : public UpnpGateway {
 public:
  explicit UpnpGatewayImpl(const UpnpGatewayOptions& options)
      : transport_(std::make_shared<Transport>()), slot_(std::make_shared<GatewaySlot>()) {
    transport_->options = options;
  }

  std::unique_ptr<UPnPNAT> CreateNat() override {
    if (!transport_->options.share_found_gateway) slot_ = std::make_shared<GatewaySlot>();
    return std::make_unique<UpnpNat>(transport_, slot_);
  }

  std::string ExternalIPAddress() override {
    if (!transport_->options.share_found_gateway) slot_ = std::make_shared<GatewaySlot>();
    if (!slot_->Search(*transport_)) throw Failure(error::kNotFound, "No UPnP gateway answered");
    IgdClient client(transport_->http, slot_->found->service, transport_->Limits());
    try {
      return client.GetExternalIPAddress();
    } catch (const TransportFailure&) {
      slot_->Forget();
      throw;
    }
  }

  PinholeAccess OpenPinholes() override {
    if (!transport_->options.share_found_gateway) slot_ = std::make_shared<GatewaySlot>();
    slot_->Search(*transport_);
    PinholeAccess access;
    if (!slot_->found) return access;  // kNoGateway, no failure
    const FoundGateway& found = *slot_->found;
    if (!found.firewall) {
      access.state = PinholeAccess::State::kNoService;
      access.why = "its description at " + found.description_url +
                   " lists no WANIPv6FirewallControl:1 service";
      return access;
    }
    PinholeRoute route{*found.firewall, found.interface_name,
                       transport_->options.pinhole_host_address,
                       transport_->options.pinhole_gateway_address};
    if (route.interface_name.empty() && route.host_address.empty()) {
      access.state = PinholeAccess::State::kNoAddress;
      access.why =
          "the interface on which the gateway answered (" + found.local_address + ") is not known";
      return access;
    }
    return OpenUpnpPinholes(route, transport_->Limits());
  }

  // The address towards the gateway that the latest NAT object found.
  std::string LocalIP() override {
    if (slot_->found && !slot_->found->local_address.empty()) return slot_->found->local_address;
    for (const auto& interface : LocalInterfaces()) {
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &interface.address, text, sizeof text) != nullptr) return text;
    }
    throw Failure(error::kNotFound, "This host has no IPv4 address besides loopback");
  }

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<GatewaySlot> slot_;
};

}  // namespace

std::unique_ptr<UpnpGateway> CreateUpnpGateway() {
  return CreateUpnpGateway(UpnpGatewayOptions{});
}

std::unique_ptr<UpnpGateway> CreateUpnpGateway(const UpnpGatewayOptions& options) {
  return std::make_unique<UpnpGatewayImpl>(options);
}

}  // namespace portwright
