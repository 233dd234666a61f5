/*
 * Makes, lists, removes and renews port mappings on the default route's gateway through PCP or
 * NAT-PMP. Neither protocol can list mappings, so the gateway record's leases serve as the list
 * and as the proof of what is ours. The gateway object, its NAT objects and their collections hold
 * one Shared with the record, the options, the server once found and the stop flag. A NAT object
 * searches for the server when its collection is first asked for; adding and removing then send
 * one request and update the record according to the answer. Keep works from the record alone and
 * asks the server each lease names, using EpochFits to notice a gateway that lost its mappings.
 */
#include "gateway/pcp/port_control_gateway.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <utility>

#include "core/failure.h"
#include "gateway/mapping_rules.h"
#include "gateway/upnp/default_route.h"

namespace portwright {
namespace {

using Outcome = PortControlClient::Outcome;

// This text also serves as the key that ties a lease to its gateway: `lease.gateway` is written
// with it and later compared with it as a string, so both sides need the same formatting.
std::string Ipv4Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::optional<in_addr> ParseAddress(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address;
}

// An in_addr already lies in memory in network byte order, so a plain copy gives the bytes as they
// go on the wire, whatever the host's byte order.
std::array<std::uint8_t, 4> Bytes(in_addr address) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

// Two lowercase digits per byte, leading zero kept, so 12 bytes give 24 characters: 0x0a becomes
// "0a". NonceFrom depends on this fixed width.
std::string NonceText(const pcp::Nonce& nonce) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : nonce) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

// The inverse of NonceText and meant for its output: only 0-9 and lowercase a-f are decoded
// properly, as nothing here rejects other characters. A text shorter than 24 characters fills the
// leading bytes and leaves the others zero.
pcp::Nonce NonceFrom(const std::string& text) {
  pcp::Nonce nonce{};
  const auto digit = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  for (std::size_t i = 0; i < nonce.size() && 2 * i + 1 < text.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return nonce;
}

// Three draws fill the 12 bytes, four bytes from each; the step of 4 needs a nonce whose size is a
// multiple of 4. The nonce is what shows a PCP server that a later renewal or delete comes from
// the holder of the mapping.
pcp::Nonce RandomNonce() {
  std::random_device random;
  pcp::Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); i += 4) {
    const unsigned value = random();
    for (std::size_t j = 0; j < 4; ++j) nonce[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
  }
  return nonce;
}

// These names are also stored as a lease's `method` and read back by MethodOf, so a change of
// spelling here would cut off the leases already recorded.
const char* MethodName(PortControlMethod method) {
  return method == PortControlMethod::kPcp ? "PCP" : "NAT-PMP";
}

// An exact match. For a name it does not know, Remove falls back on this gateway's own method,
// while Keep passes over the lease.
std::optional<PortControlMethod> MethodOf(const std::string& name) {
  if (name == "PCP") return PortControlMethod::kPcp;
  if (name == "NAT-PMP") return PortControlMethod::kNatPmp;
  return std::nullopt;
}

// Brings the caller's spelling to one form. That matters later on: SendMap compares with "TCP" and
// takes everything else for UDP.
std::optional<std::string> ProtocolName(std::string_view protocol) {
  if (SameProtocol(protocol, "TCP")) return "TCP";
  if (SameProtocol(protocol, "UDP")) return "UDP";
  return std::nullopt;
}

// The short name used in messages, such as "8080/TCP".
std::string MappingName(std::int32_t external_port, std::string_view protocol) {
  return std::to_string(external_port) + "/" + std::string(protocol);
}

// What a server said to one mapping request.
struct MapReply {
  // Look at this before the other fields: unless it is kAnswered they hold defaults, and a default
  // result of 0 reads like success.
  Outcome outcome = Outcome::kSilent;
  // In the server's own protocol. 0 is success and 2 is "not authorized" in both, but other
  // numbers differ: 3 is a malformed request in PCP and a network failure in NAT-PMP.
  int result = 0;
  std::string result_text;  // in words
  std::uint16_t external_port = 0;
  std::uint32_t lifetime = 0;
  std::int64_t epoch = 0;
  // Filled by PCP only; NAT-PMP's mapping answer carries no address, so callers have to supply one
  // from elsewhere.
  std::string external_address;
};

// One mapping request. `lifetime` 0 deletes. PCP never sends THIRD_PARTY: the client address
// is this host's own, and so is every mapping.
MapReply SendMap(PortControlClient& client, PortControlMethod method, const pcp::Nonce& nonce,
                 const std::string& protocol, std::uint16_t internal_port,
                 std::uint16_t external_port, std::uint32_t lifetime, in_addr local) {
  // Making, renewing and deleting all pass through here, and both protocols' answers end in the
  // same MapReply. A server's refusal is returned as a result and not thrown, because the callers
  // treat some refusals specially.
  MapReply reply;
  if (method == PortControlMethod::kPcp) {
    pcp::MapRequest request;
    request.nonce = nonce;
    request.protocol = protocol == "TCP" ? pcp::kTcp : pcp::kUdp;
    request.internal_port = internal_port;
    request.suggested_external_port = external_port;
    request.lifetime = lifetime;
    request.client = pcp::MappedIpv4(Bytes(local));
    const auto answer = client.Pcp(pcp::EncodeMap(request));
    reply.outcome = answer.outcome;
    reply.result = answer.response.result;
    reply.result_text = pcp::DescribeResult(answer.response.result);
    reply.lifetime = answer.response.lifetime;
    reply.epoch = answer.response.epoch;
    // An error answer may come without the MAP payload; the external port then stays 0 and the
    // address empty.
    if (answer.response.map) {
      reply.external_port = answer.response.map->external_port;
      reply.external_address = pcp::AddressText(answer.response.map->external_address);
    }
    return reply;
  }
  const auto opcode = protocol == "TCP" ? natpmp::Opcode::kMapTcp : natpmp::Opcode::kMapUdp;
  // A delete suggests no external port (RFC 6886 section 3.4).
  const auto request =
      natpmp::EncodeMapRequest(opcode, internal_port, lifetime == 0 ? 0 : external_port, lifetime);
  // The encoder gives nothing for internal port 0, since with lifetime 0 that would delete all of
  // this host's mappings of the protocol.
  if (!request) throw Failure(error::kInvalidArgument, "NAT-PMP needs an internal port");
  const auto answer = client.NatPmp(*request);
  reply.outcome = answer.outcome;
  reply.result = answer.response.result;
  reply.result_text = natpmp::DescribeResult(answer.response.result);
  reply.external_port = answer.response.external_port;
  reply.lifetime = answer.response.lifetime;
  reply.epoch = answer.response.epoch;
  return reply;
}

// True for PCP alone, where a refusal of a recorded nonce is read as the mapping having passed to
// another program. NAT-PMP has no nonce to tell owners apart, so its code 2 stays an ordinary
// refusal and the lease is kept.
bool IsNotAuthorized(PortControlMethod method, int result) {
  return method == PortControlMethod::kPcp && result == pcp::kNotAuthorized;
}

// The failure of an exchange that brought no answer to use.
Failure NoAnswer(const PortControlClient& client, PortControlMethod method, Outcome outcome,
                 const std::string& what, const PortControlTiming& timing) {
  const std::string server = "The gateway " + client.ServerText();
  switch (outcome) {
    case Outcome::kRefused:
      return Failure(error::kNotFound, server + " did not take the " +
                                           std::string(MethodName(method)) + " request for " +
                                           what + ": nothing listens there (port unreachable)");
    case Outcome::kNatPmpOnly:
      return Failure(error::kNotImplemented,
                     server + " answered the PCP request for " + what +
                         " with NAT-PMP's UNSUPPORTED_VERSION: it speaks NAT-PMP only");
    // kSilent ends up here. An exchange cut short by the stop flag also counts as silent and so
    // gives the same message.
    default:
      return Failure(error::kTimeout, server + " did not answer the " +
                                          std::string(MethodName(method)) + " request for " + what +
                                          " within " + std::to_string(timing.total.count()) +
                                          " ms");
  }
}

// What a probe of the server learnt; nothing is changed by it.
struct Probe {
  // The server's own count of seconds. Only its movement relative to a recorded lease matters,
  // which EpochFits judges together with `at`.
  std::int64_t epoch = 0;
  std::string external_address;  // NAT-PMP's public address; PCP has no read-only way to it
  std::int64_t at = 0;           // when, on the wall clock
};

// PCP's ANNOUNCE or NAT-PMP's public address request: read-only either way.
std::optional<Probe> ProbeServer(PortControlClient& client, PortControlMethod method,
                                 std::int64_t now) {
  Probe probe;
  // The caller passes the time in, so that `at` and the caller's own comparisons rest on one
  // reading of the clock.
  probe.at = now;
  if (method == PortControlMethod::kPcp) {
    const auto answer =
        client.Pcp(pcp::EncodeAnnounce(pcp::MappedIpv4(Bytes(client.LocalAddress()))));
    // A server that does not know ANNOUNCE still speaks PCP.
    if (answer.outcome != Outcome::kAnswered ||
        (answer.response.result != pcp::kSuccess && answer.response.result != pcp::kUnsuppOpcode)) {
      // Silence and real refusals alike count as "no server of this kind". A missing route does
      // not end here: LocalAddress throws Failure, which the caller has to handle.
      return std::nullopt;
    }
    probe.epoch = answer.response.epoch;
    return probe;
  }
  const auto answer = client.NatPmp(natpmp::EncodePublicAddressRequest());
  // For NAT-PMP a success with an address is required; a gateway that answers with, say,
  // kNetworkFailure is treated as if none were found.
  if (answer.outcome != Outcome::kAnswered || answer.response.result != natpmp::kSuccess ||
      !answer.response.public_address) {
    return std::nullopt;
  }
  probe.epoch = answer.response.epoch;
  in_addr address{};
  std::memcpy(&address, answer.response.public_address->data(), 4);
  probe.external_address = Ipv4Text(address);
  return probe;
}

// Filled as a whole by Search, so `local` is this host's address on the route to this very server,
// and Add accepts no other internal client.
struct FoundServer {
  in_addr address{};
  in_addr local{};
  Probe probe;
};

// What every NAT object of one gateway uses.
struct Shared {
  PortControlMethod method;
  // Held by reference, so the record has to outlive the gateway and whatever NAT objects and
  // collections came from it.
  GatewayRecord& record;
  Notices* notices;
  PortControlOptions options;
  // The result of the last successful search. It is shared, so what one NAT object finds is used
  // by its siblings until CreateNat resets it.
  std::optional<FoundServer> found;
  // Atomic because it is meant to be set while an exchange is waiting on it. Clients keep its
  // address, which ties their life to that of this object.
  std::atomic<bool> stop{false};

  Shared(PortControlMethod m, GatewayRecord& r, Notices* n, PortControlOptions o)
      : method(m), record(r), notices(n), options(std::move(o)) {}

  // Seconds on the wall clock, unless the options bring their own clock. Lease times in the record
  // are compared with this value, so both have to come from the same clock.
  std::int64_t Now() const {
    if (options.now) return options.now();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void Tell(const std::string& line) const {
    if (notices != nullptr) notices->Notice(line);
  }
  PortControlClient Client(in_addr server) const {
    return PortControlClient(server, options.server_port, options.timing, &stop);
  }
  std::optional<in_addr> ServerAddress() const {
    // A configured address replaces the route lookup altogether: if it does not parse there is no
    // server, and the default route is not tried in its place.
    if (!options.server_address.empty()) return ParseAddress(options.server_address);
    const auto route = FindDefaultRoute();
    if (!route || !route->next_hop) return std::nullopt;
    in_addr address{};
    address.s_addr = *route->next_hop;
    return address;
  }
  // Finds the server the way discovery does: at the default route's next hop.
  std::optional<FoundServer> Search() {
    const auto address = ServerAddress();
    if (!address) return std::nullopt;
    PortControlClient client = Client(*address);
    try {
      FoundServer found;
      found.address = *address;
      // Asked before the probe because it sends nothing and throws when there is no route, which
      // the handler below turns into "not found".
      found.local = client.LocalAddress();
      const auto probe = ProbeServer(client, method, Now());
      if (!probe) return std::nullopt;
      found.probe = *probe;
      return found;
    } catch (const Failure&) {
      return std::nullopt;  // no way to it: no gateway of this kind
    }
  }
  // `mapping_too` also drops the recorded mapping, as is done when another program has taken the
  // port; otherwise that entry stays and only the lease goes. Both removals happen within one
  // Change.
  void ForgetOurs(std::int32_t external_port, const std::string& protocol, bool mapping_too) {
    record.Change([&](GatewayRecordContent& content) {
      ForgetLease(content, external_port, protocol);
      if (mapping_too) ForgetMapping(content, external_port, protocol);
    });
  }
  void TellShortLifetime(const std::string& what, std::uint32_t lifetime) const {
    // Keep renews from half the lifetime on. With at least two turns in the lifetime, one turn
    // falls into the second half before the lease ends. With a timer of 600 s, a grant of 1199 s
    // is reported and one of 1200 s is not.
    if (std::chrono::seconds(lifetime) < 2 * options.keep_timer) {
      Tell("the gateway granted " + what + " for " + std::to_string(lifetime) +
           " s only, less than two turns of keep's " + std::to_string(options.keep_timer.count()) +
           " s timer: only keep --watch renews it in time");
    }
  }
};

// A snapshot: it holds copies of the lease and texts as they were when it was made, and its
// getters ask neither the record nor the gateway again.
class PortControlMapping final : public StaticPortMapping {
 public:
  PortControlMapping(RecordedLease lease, std::string description, std::string external,
                     bool enabled)
      : lease_(std::move(lease)),
        description_(std::move(description)),
        external_(std::move(external)),
        enabled_(enabled) {}
  std::string Description() const override { return description_; }
  std::string ExternalIPAddress() const override { return external_; }
  std::string InternalClient() const override { return lease_.internal_client; }
  std::string Protocol() const override { return lease_.protocol; }
  bool Enabled() const override { return enabled_; }
  std::int32_t ExternalPort() const override { return lease_.external_port; }
  std::int32_t InternalPort() const override { return lease_.internal_port; }

 private:
  RecordedLease lease_;
  std::string description_;
  std::string external_;
  bool enabled_;
};

// Gives the mappings out once, in order, and passes ownership to the caller; past the end it
// returns null, also on repeated calls.
class LeaseEnumerator final : public Enumerator<StaticPortMapping> {
 public:
  explicit LeaseEnumerator(std::vector<std::unique_ptr<StaticPortMapping>> mappings)
      : mappings_(std::move(mappings)) {}
  std::unique_ptr<StaticPortMapping> Next() override {
    if (next_ >= mappings_.size()) return nullptr;
    return std::move(mappings_[next_++]);
  }

 private:
  std::vector<std::unique_ptr<StaticPortMapping>> mappings_;
  std::size_t next_ = 0;
};

// Bound to the server found when it was created. Listing and counting cover the record's leases
// for that address, while Remove goes by port and protocol and may address another gateway.
class PortControlCollection final : public StaticPortMappingCollection {
 public:
  PortControlCollection(std::shared_ptr<Shared> shared, FoundServer found)
      : shared_(std::move(shared)), found_(found) {}

  // Reads the record afresh, so the count can differ from an enumeration made earlier.
  std::int32_t Count() override { return static_cast<std::int32_t>(Leases().size()); }

  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override {
    // Has to stay alive through the loop below, since FindMapping returns a pointer that is read
    // there.
    const GatewayRecordContent content = shared_->record.Read();
    shared_->Tell("the gateway " + Ipv4Text(found_.address) + " answers " +
                  MethodName(shared_->method) +
                  ", which lists no mappings: the list is what the gateway record " +
                  shared_->record.Where() + " holds for it");
    const std::int64_t now = shared_->Now();
    const std::vector<RecordedLease> leases = Leases(content);
    // PCP has no read-only request for the external address; NAT-PMP's, which most PCP
    // servers still answer, changes nothing. Without an answer the address each MAP reported.
    std::string address = found_.probe.external_address;
    // Asked only when there is something to list and the search brought no address, which is the
    // case with PCP.
    if (address.empty() && !leases.empty()) {
      PortControlTiming quick = shared_->options.timing;
      // The address is an extra here, so a gateway without NAT-PMP should not hold up the listing
      // for the full time: the default 2500 ms becomes 500 ms, and a shorter setting is kept.
      quick.total = std::min(quick.total, std::chrono::milliseconds(500));
      PortControlClient client(found_.address, shared_->options.server_port, quick);
      if (const auto probe = ProbeServer(client, PortControlMethod::kNatPmp, now)) {
        address = probe->external_address;
      }
    }
    std::vector<std::unique_ptr<StaticPortMapping>> mappings;
    for (const RecordedLease& lease : leases) {
      const RecordedMapping* mapping = FindMapping(content, lease.external_port, lease.protocol);
      // In place while its lease runs and the gateway has not lost it since.
      const bool live = lease.ends_at > now && EpochFits(lease.epoch, found_.probe.epoch,
                                                         found_.probe.at - lease.renewed_at);
      std::string external = address.empty() ? lease.external_address : address;
      mappings.push_back(std::make_unique<PortControlMapping>(
          lease, mapping != nullptr ? mapping->description : std::string(), std::move(external),
          live));
    }
    return std::make_unique<LeaseEnumerator>(std::move(mappings));
  }

  // The arguments are settled before anything is sent. Then the answer is judged in a fixed order:
  // did one come, was it a success, is it the port that was asked for. Only after that is the
  // lease recorded, and where a later step fails the mapping is given back to the gateway.
  std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port, const std::string& protocol,
                                         std::int32_t internal_port,
                                         const std::string& internal_client, bool enabled,
                                         const std::string& description) override {
    const char* method = MethodName(shared_->method);
    // Both ports are narrowed to 16 bits further down, where 65537 would turn into 1, so they are
    // checked first.
    RequireMappingPort(method, "external port", external_port);
    RequireMappingPort(method, "internal port", internal_port);
    const auto name = ProtocolName(protocol);
    if (!name) {
      throw Failure(error::kInvalidArgument,
                    std::string(method) + " maps TCP and UDP only, not \"" + protocol + "\"");
    }
    const std::string what = MappingName(external_port, *name);
    const std::string local = Ipv4Text(found_.local);
    // Compared as text with the address this host uses towards the gateway; a host name, or
    // another address of this same host, is refused too.
    if (internal_client != local) {
      throw Failure(error::kInvalidArgument,
                    std::string(method) + " maps ports for this host only (" + local +
                        "), not for " + internal_client + ": " + what + " was not added");
    }
    if (!enabled) {
      throw Failure(error::kInvalidArgument,
                    std::string(method) + " has no disabled mappings: " + what + " was not added");
    }
    // A mapping we hold already is renewed with its own nonce; anything else gets a new one.
    const GatewayRecordContent content = shared_->record.Read();
    const RecordedLease* held = FindLease(content, external_port, *name);
    // The nonce means something only to the server that granted the lease, so both the protocol
    // and the gateway have to match before it is used again.
    const bool ours = held != nullptr && MethodOf(held->method) == shared_->method &&
                      held->gateway == Ipv4Text(found_.address);
    // NAT-PMP also gets a random nonce here, but SendMap does not send it.
    const pcp::Nonce nonce =
        ours && shared_->method == PortControlMethod::kPcp ? NonceFrom(held->nonce) : RandomNonce();
    PortControlClient client = shared_->Client(found_.address);
    const MapReply reply =
        SendMap(client, shared_->method, nonce, *name, static_cast<std::uint16_t>(internal_port),
                static_cast<std::uint16_t>(external_port), shared_->options.requested_lifetime,
                found_.local);
    // This has to come before the result is looked at, because an unanswered reply carries the
    // default result 0.
    if (reply.outcome != Outcome::kAnswered) {
      throw NoAnswer(client, shared_->method, reply.outcome, what, shared_->options.timing);
    }
    if (reply.result != 0) {
      // Only when the recorded nonce was sent does this refusal say something about our own lease.
      // With a fresh nonce the same code is an ordinary refusal and the record stays untouched.
      if (ours && IsNotAuthorized(shared_->method, reply.result)) {
        shared_->ForgetOurs(external_port, *name, /*mapping_too=*/true);
        throw Failure(error::kAccessDenied,
                      "The mapping " + what + " belongs to another program now (the gateway " +
                          client.ServerText() + " answered " + reply.result_text +
                          "): Portwright forgot it and leaves it alone");
      }
      // Code 2 is "not authorized" in both protocols, so one test serves for either.
      throw Failure(reply.result == 2 ? error::kAccessDenied : error::kUnspecified,
                    "The gateway " + client.ServerText() + " refused the " + method + " mapping " +
                        what + ": " + reply.result_text);
    }
    if (reply.external_port != external_port) {
      // Taken by someone else: the gateway chose another port, which is of no use here.
      const MapReply release =
          SendMap(client, shared_->method, nonce, *name, static_cast<std::uint16_t>(internal_port),
                  reply.external_port, 0, found_.local);
      // Asked for 8080 and given 49152, the request above deletes the mapping just made, with the
      // same nonce. If that fails too, the message says how long the unwanted port stays open.
      const bool released = release.outcome == Outcome::kAnswered && release.result == 0;
      throw Failure(error::kUnspecified,
                    "The gateway " + client.ServerText() + " gave external port " +
                        std::to_string(reply.external_port) + " instead of " +
                        std::to_string(external_port) + " for " + what +
                        " (the port is taken); port " + std::to_string(reply.external_port) +
                        (released ? " was released at once"
                                  : " could not be released and runs out after " +
                                        std::to_string(reply.lifetime) + " s"));
    }
    RecordedLease lease;
    lease.external_port = external_port;
    lease.protocol = *name;
    lease.method = method;
    if (shared_->method == PortControlMethod::kPcp) lease.nonce = NonceText(nonce);
    lease.internal_port = internal_port;
    lease.internal_client = local;
    lease.gateway = Ipv4Text(found_.address);
    // NAT-PMP's mapping answer has no address, so the one learnt when the server was found is
    // used.
    lease.external_address =
        reply.external_address.empty() ? found_.probe.external_address : reply.external_address;
    // Brings the unsigned lifetime into the record's signed field: 4294967295 becomes 2147483647,
    // and 0 becomes 1 so that the lease has a length.
    lease.lifetime_seconds =
        static_cast<std::int32_t>(std::clamp<std::uint32_t>(reply.lifetime, 1, 2147483647));
    // Read after the answer came, so that it pairs with `reply.epoch`: EpochFits later compares
    // how far the two have moved since this moment.
    lease.renewed_at = shared_->Now();
    lease.ends_at = lease.renewed_at + lease.lifetime_seconds;
    lease.epoch = reply.epoch;
    try {
      shared_->record.Change([&](GatewayRecordContent& c) { RecordLease(c, lease); });
    } catch (const Failure& failure) {
      // Without its nonce in the record the mapping could never be removed: take it back.
      SendMap(client, shared_->method, nonce, *name, static_cast<std::uint16_t>(internal_port),
              reply.external_port, 0, found_.local);
      throw Failure(failure.number(), "The mapping " + what +
                                          " was taken back: the gateway record " +
                                          shared_->record.Where() +
                                          " could not keep its lease: " + failure.description());
    }
    shared_->TellShortLifetime(what, reply.lifetime);
    // The description is handed to the returned object only and is not written with the lease;
    // Enumerate takes its text from the record's mapping entry.
    return std::make_unique<PortControlMapping>(lease, description, lease.external_address, true);
  }

  // Removes only what the record holds a lease for: a mapping of another program has another
  // nonce, and NAT-PMP, which has none, would remove whatever this host holds on the port.
  void Remove(std::int32_t external_port, const std::string& protocol) override {
    RequireMappingPort(MethodName(shared_->method), "external port", external_port);
    const auto name = ProtocolName(protocol);
    const std::string what = MappingName(external_port, protocol);
    const GatewayRecordContent content = shared_->record.Read();
    // An unknown protocol is treated like a missing lease: nothing is sent and no error is raised.
    const RecordedLease* held = name ? FindLease(content, external_port, *name) : nullptr;
    if (held == nullptr) return;
    const RecordedLease lease = *held;
    // The lease's own protocol and gateway decide where the delete goes, not the server found now,
    // so a lease granted by an earlier gateway is not deleted on the wrong one.
    const auto method = MethodOf(lease.method).value_or(shared_->method);
    const auto gateway = ParseAddress(lease.gateway);
    if (!gateway) return;
    PortControlClient client = shared_->Client(*gateway);
    // Lifetime 0 asks for the deletion, and the recorded nonce shows that the mapping is ours. The
    // local address is asked for again because `found_.local` belongs to the found server, which
    // may not be this one.
    const MapReply reply =
        SendMap(client, method, NonceFrom(lease.nonce), lease.protocol,
                static_cast<std::uint16_t>(lease.internal_port),
                static_cast<std::uint16_t>(lease.external_port), 0, client.LocalAddress());
    if (reply.outcome != Outcome::kAnswered) {
      throw NoAnswer(client, method, reply.outcome, what, shared_->options.timing);
    }
    // Not an error for the caller: the mapping is no longer ours to remove, so it is forgotten and
    // the notice tells why it is still in place.
    if (IsNotAuthorized(method, reply.result)) {
      shared_->ForgetOurs(external_port, lease.protocol, /*mapping_too=*/true);
      shared_->Tell("the mapping " + what + " belongs to another program now (the gateway " +
                    client.ServerText() + " answered " + reply.result_text +
                    "): Portwright forgot it and left it in place");
      return;
    }
    // NO_RESOURCES: the gateway holds no such mapping any more, which is what was asked.
    if (reply.result != 0 &&
        !(method == PortControlMethod::kPcp && reply.result == pcp::kNoResources)) {
      throw Failure(error::kUnspecified, "The gateway " + client.ServerText() +
                                             " refused to delete the " + MethodName(method) +
                                             " mapping " + what + ": " + reply.result_text);
    }
    // Reached only once the gateway has confirmed that the mapping is gone. A failure above leaves
    // the lease recorded, so that removal can be tried again.
    shared_->ForgetOurs(external_port, lease.protocol, /*mapping_too=*/false);
  }

 private:
  // Selects by gateway address only, so leases made through either protocol on this gateway are
  // listed together.
  std::vector<RecordedLease> Leases(const GatewayRecordContent& content) const {
    std::vector<RecordedLease> leases;
    const std::string gateway = Ipv4Text(found_.address);
    for (const RecordedLease& lease : content.leases) {
      if (lease.gateway == gateway) leases.push_back(lease);
    }
    return leases;
  }
  std::vector<RecordedLease> Leases() const { return Leases(shared_->record.Read()); }

  std::shared_ptr<Shared> shared_;
  FoundServer found_;
};

class PortControlNat final : public UPnPNAT {
 public:
  explicit PortControlNat(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    // The search waits until the collection is first needed. A failed one leaves `found` empty, so
    // the next call searches again; null tells the caller that no such gateway answered.
    if (!shared_->found) shared_->found = shared_->Search();
    if (!shared_->found) return nullptr;
    return std::make_unique<PortControlCollection>(shared_, *shared_->found);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class PortControlGatewayImpl final : public PortControlGateway {
 public:
  PortControlGatewayImpl(PortControlMethod method, GatewayRecord& record, Notices* notices,
                         const PortControlOptions& options)
      : shared_(std::make_shared<Shared>(method, record, notices, options)) {}

  std::unique_ptr<UPnPNAT> CreateNat() override {
    // Without sharing, a new NAT object starts with a fresh search. NAT objects handed out earlier
    // use the same Shared and will search again as well.
    if (!shared_->options.share_found_gateway) shared_->found.reset();
    // Cleared because a stop left over from before would end the new exchanges as silent at once.
    shared_->stop = false;
    return std::make_unique<PortControlNat>(shared_);
  }

  // Only raises the flag. A waiting exchange looks at it between waits of at most 50 ms and then
  // ends as silent.
  void StopSearching() override { shared_->stop = true; }

  // Uses the address from the last search if there is one; otherwise it works it out from the
  // route without sending a packet. A missing route makes LocalAddress throw as well.
  std::string LocalIP() override {
    if (shared_->found) return Ipv4Text(shared_->found->local);
    if (const auto server = shared_->ServerAddress()) {
      return Ipv4Text(shared_->Client(*server).LocalAddress());
    }
    throw Failure(error::kNotFound, "This host has no default route to a gateway");
  }

  LeaseKeep Keep() override;

 private:
  std::shared_ptr<Shared> shared_;
};

// One pass over the recorded leases: each is left alone, renewed, or reported as missing.
// `next_due` ends up as the shortest wait that a lease asked for, and stays empty if none did. The
// loop runs over a copy of the record, so the changes made inside it do not disturb the iteration.
LeaseKeep PortControlGatewayImpl::Keep() {
  LeaseKeep keep;
  shared_->stop = false;
  const GatewayRecordContent content = shared_->record.Read();
  if (content.leases.empty()) return keep;
  // A probe that brought nothing is remembered too, so ten leases on a silent gateway cost one
  // full wait and not ten.
  std::map<std::pair<std::string, std::string>, std::optional<Probe>> probes;
  const auto plan = [&](const RecordedLease& lease, std::int64_t now) {
    // Due at half the lifetime: a lease of 7200 s renewed 600 s ago is due in 3000 s. At least 1
    // s, so an overdue lease does not ask for a wait of zero or less.
    const auto due = std::chrono::seconds(
        std::max<std::int64_t>(1, lease.renewed_at + lease.lifetime_seconds / 2 - now));
    if (!keep.next_due || due < *keep.next_due) keep.next_due = due;
  };
  // After a failure: again soon, but not in a tight loop against a gateway that is away.
  const auto retry = [&](const RecordedLease& lease) {
    // A quarter of the lifetime, held between 1 and 60 s: 7200 s gives 60, 100 s gives 25, and 2 s
    // gives 1.
    const auto due =
        std::chrono::seconds(std::clamp<std::int64_t>(lease.lifetime_seconds / 4, 1, 60));
    if (!keep.next_due || due < *keep.next_due) keep.next_due = due;
  };
  for (const RecordedLease& lease : content.leases) {
    const std::string what = MappingName(lease.external_port, lease.protocol);
    const auto method = MethodOf(lease.method);
    const auto gateway = ParseAddress(lease.gateway);
    if (!method || !gateway) continue;
    PortControlClient client = shared_->Client(*gateway);
    // One `try` for each lease, so a failure is reported for that mapping and the remaining ones
    // still get their turn.
    try {
      const std::int64_t now = shared_->Now();
      // Asked once per server and protocol in a pass.
      const auto key = std::make_pair(lease.gateway, lease.method);
      auto known = probes.find(key);
      if (known == probes.end())
        known = probes.emplace(key, ProbeServer(client, *method, now)).first;
      const std::optional<Probe>& probe = known->second;
      if (!probe) {
        keep.missing.push_back("mapping " + what + ": the gateway " + client.ServerText() +
                               " did not answer " + lease.method + "; not renewed");
        retry(lease);
        continue;
      }
      // Compares the epoch stored with the lease and the one just probed against the wall-clock
      // time between them.
      const bool restarted = !EpochFits(lease.epoch, probe->epoch, probe->at - lease.renewed_at);
      const bool ran_out = now >= lease.ends_at;
      // A lost or expired lease is mapped again at once; the half-time rule holds back only
      // healthy ones. Renewed at 1000 for 3600 s, a lease is skipped at 2799 and renewed at 2800.
      if (!restarted && !ran_out && now < lease.renewed_at + lease.lifetime_seconds / 2) {
        plan(lease, now);
        continue;
      }
      // Asked anew, since this host's address may have changed since the lease was made; the
      // current one is sent and then recorded.
      const in_addr local = client.LocalAddress();
      // Renewing and mapping again are the same request: the recorded nonce lets a PCP server
      // recognise its holder, and the recorded external port is suggested so that the mapping
      // comes back where it was.
      const MapReply reply = SendMap(client, *method, NonceFrom(lease.nonce), lease.protocol,
                                     static_cast<std::uint16_t>(lease.internal_port),
                                     static_cast<std::uint16_t>(lease.external_port),
                                     shared_->options.requested_lifetime, local);
      if (reply.outcome != Outcome::kAnswered) {
        // Caught at the end of this same iteration, where it becomes a line in `missing` and a
        // retry is planned.
        throw NoAnswer(client, *method, reply.outcome, what, shared_->options.timing);
      }
      if (IsNotAuthorized(*method, reply.result)) {
        // The lease leaves the record here and no retry is planned, so later passes do not contend
        // with the new owner.
        shared_->ForgetOurs(lease.external_port, lease.protocol, /*mapping_too=*/true);
        keep.missing.push_back("mapping " + what + " belongs to another program now (the gateway " +
                               client.ServerText() + " answered " + reply.result_text +
                               "): forgotten, left alone");
        continue;
      }
      // Other refusals may pass, so the lease stays recorded and is tried again soon.
      if (reply.result != 0) {
        keep.missing.push_back("mapping " + what + ": the gateway " + client.ServerText() +
                               " refused to renew it: " + reply.result_text);
        retry(lease);
        continue;
      }
      if (reply.external_port != lease.external_port) {
        // Deletes the substitute mapping with the same nonce; otherwise a port that nobody asked
        // for would stay open until its lifetime ends.
        SendMap(client, *method, NonceFrom(lease.nonce), lease.protocol,
                static_cast<std::uint16_t>(lease.internal_port), reply.external_port, 0, local);
        keep.missing.push_back("mapping " + what + ": the gateway gave port " +
                               std::to_string(reply.external_port) +
                               " instead (the port is taken by someone else now); released");
        continue;
      }
      RecordedLease renewed = lease;
      renewed.internal_client = Ipv4Text(local);
      // NAT-PMP reports no address with a mapping, so the recorded one is kept.
      if (!reply.external_address.empty()) renewed.external_address = reply.external_address;
      renewed.lifetime_seconds =
          static_cast<std::int32_t>(std::clamp<std::uint32_t>(reply.lifetime, 1, 2147483647));
      renewed.renewed_at = shared_->Now();
      renewed.ends_at = renewed.renewed_at + renewed.lifetime_seconds;
      renewed.epoch = reply.epoch;
      shared_->record.Change([&](GatewayRecordContent& c) {
        // Only while it is still recorded: a clear in between wins.
        if (FindLease(c, lease.external_port, lease.protocol) != nullptr) RecordLease(c, renewed);
      });
      // A restart is named first: when the lease has run out as well, the message speaks of the
      // gateway having lost it.
      const std::string how = restarted ? "mapped again (the gateway lost it: its epoch went back)"
                              : ran_out ? "mapped again (its lease had run out)"
                                        : "renewed";
      keep.restored.push_back("mapping " + what + " " + how + " through " + lease.method + " for " +
                              std::to_string(renewed.lifetime_seconds) + " s");
      // Planned from the new lease, whose granted lifetime may differ from the old one.
      plan(renewed, renewed.renewed_at);
    } catch (const Failure& failure) {
      // Takes in a missing route, an exchange without an answer and a record that could not be
      // changed.
      keep.missing.push_back("mapping " + what + ": " + failure.description());
      retry(lease);
    }
  }
  return keep;
}

}  // namespace

// Tells whether the server's epoch advanced about as much as our clock did since the lease was
// recorded; if not, the server has probably restarted and lost its mappings. Recorded at 1000 and
// seen 600 s later, an epoch of 1600 fits, while 50 does not.
bool EpochFits(std::int64_t recorded_epoch, std::int64_t epoch, std::int64_t elapsed_seconds) {
  // One second backwards is tolerated, as answers can arrive out of order or be rounded: 999 still
  // passes after 1000, and 998 does not.
  if (epoch + 1 < recorded_epoch) return false;
  // A wall clock that was set back would give a negative time; it is counted as none having
  // passed.
  const std::int64_t client_delta = std::max<std::int64_t>(0, elapsed_seconds);
  const std::int64_t server_delta = epoch - recorded_epoch;
  // The server may run ahead by 2 s plus a sixteenth of its own advance. With 100 s passed here
  // and 200 there, 102 is less than 200 - 12 = 188, so it does not fit.
  if (client_delta + 2 < server_delta - server_delta / 16) return false;
  // Catches a restart after which the epoch has already climbed past the recorded one: recorded at
  // 100, seen 5000 s later at 400, the advance is 300, and 302 is less than 5000 - 312 = 4688.
  if (server_delta + 2 < client_delta - client_delta / 16) return false;
  return true;
}

// The options are copied, but `record` and a non-null `notices` are only referred to. Both have to
// outlive the gateway and the NAT objects made from it, which keep the shared state alive on their
// own.
std::unique_ptr<PortControlGateway> CreatePortControlGateway(PortControlMethod method,
                                                             GatewayRecord& record,
                                                             Notices* notices,
                                                             const PortControlOptions& options) {
  return std::make_unique<PortControlGatewayImpl>(method, record, notices, options);
}

}  // namespace portwright
