/*
 * Plays a PCP and NAT-PMP gateway on a loopback UDP port, served by its own thread. Serve records
 * each datagram and Answer picks the protocol by its first byte. Both protocols share one table
 * keyed by transport protocol and internal port, so each sees the external ports the other has
 * taken. An empty answer means that nothing is sent. Tests change the behaviour and read the table
 * from their own thread, under the mutex that the answering code also takes.
 */
#include "fake_port_control_server.h"

#include <algorithm>

namespace portwright::testing {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads big-endian, so bytes 1F 90 give 8080. The caller must have checked that both bytes exist.
std::uint16_t Get16(const std::vector<std::uint8_t>& in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

std::uint32_t Get32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
         std::uint32_t{in[at + 2]} << 8 | std::uint32_t{in[at + 3]};
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

FakePortControlServer::FakePortControlServer() {
  // Port 0 lets the system choose a free port, which is read back below so that tests can run side
  // by side.
  socket_.Bind(Loopback(0));
  other_.Bind(Loopback(0));
  sockaddr_in local{};
  socket_.LocalAddress(local);
  port_ = ntohs(local.sin_port);
  // Started last, because Serve uses the sockets at once.
  thread_ = std::thread([this] { Serve(); });
}

FakePortControlServer::~FakePortControlServer() {
  // Serve's wait has a time limit, so it sees the flag even when no datagram arrives. The join
  // keeps the sockets alive until the thread has left them.
  stop_ = true;
  thread_.join();
}

// The low bound must not exceed the high one, as std::clamp requires. Only PCP lifetimes are
// clamped.
void FakePortControlServer::SetLifetimeRange(std::uint32_t low, std::uint32_t high) {
  const std::lock_guard lock(mutex_);
  min_lifetime_ = low;
  max_lifetime_ = high;
}

void FakePortControlServer::SetBusy(std::uint16_t external_port) {
  const std::lock_guard lock(mutex_);
  busy_.insert(external_port);
}

void FakePortControlServer::TakeOver(Key key, const std::array<std::uint8_t, 12>& nonce) {
  const std::lock_guard lock(mutex_);
  // Creates the entry if the key is new. Afterwards the earlier owner's renewals and deletions
  // fail with result 2, because its nonce no longer matches.
  mappings_[key].nonce = nonce;
}

std::map<FakePortControlServer::Key, FakePortControlServer::Mapping>
FakePortControlServer::mappings() {
  const std::lock_guard lock(mutex_);
  return mappings_;
}

std::vector<std::vector<std::uint8_t>> FakePortControlServer::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void FakePortControlServer::Serve() {
  std::vector<UdpSocket> sockets;
  while (!stop_) {
    std::vector<bool> readable;
    const std::span<const UdpSocket> one(&socket_, 1);
    if (!WaitReadable(one, readable, 20) || !readable[0]) continue;
    std::vector<std::uint8_t> request(2048);
    sockaddr_in from{};
    const long size = socket_.ReceiveFrom(request.data(), request.size(), from);
    if (size < 0) continue;
    request.resize(static_cast<std::size_t>(size));
    {
      // The lock ends with this block, since the answering functions take the same mutex
      // themselves.
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::vector<std::uint8_t> answer = Answer(request);
    if (answer.empty()) continue;
    switch (fault_.load()) {
      // The request is already recorded and its mapping made or removed; only the reply is lost.
      case Fault::kSilent:
        break;
      case Fault::kWrongSource:
        // Same address but another source port, so a client that checks the sender must ignore it.
        other_.SendTo(answer.data(), answer.size(), from);
        break;
      case Fault::kTruncated:
        // A 60-byte answer shrinks to 31 bytes.
        answer.resize(answer.size() / 2 + 1);
        socket_.SendTo(answer.data(), answer.size(), from);
        break;
      default:
        socket_.SendTo(answer.data(), answer.size(), from);
    }
  }
}

std::vector<std::uint8_t> FakePortControlServer::Answer(const std::vector<std::uint8_t>& request) {
  if (request.size() < 2) return {};
  if (request[0] == 0) return AnswerNatPmp(request);
  if (fault_ == Fault::kNatPmpOnly) {
    std::vector<std::uint8_t> answer(8, 0);
    answer[1] = 128;
    answer[3] = 1;  // UNSUPPORTED_VERSION
    Put32(answer, 4, epoch_);
    return answer;
  }
  return AnswerPcp(request);
}

// Finds an external port for the mapping, counting upwards from the wanted one. Busy ports block
// both protocols, mappings only their own, and the entry for self is skipped so that a renewal
// does not collide with itself. Callers hold the mutex. With kOtherPort, a wish for 8080 starts at
// 9080, and goes to 9081 if 9080 is busy.
std::uint16_t FakePortControlServer::FreePort(std::uint8_t protocol, std::uint16_t wanted,
                                              Key self) {
  std::uint16_t port = wanted;
  if (fault_ == Fault::kOtherPort) port = static_cast<std::uint16_t>(port + 1000);
  const auto used = [&](std::uint16_t p) {
    if (busy_.contains(p)) return true;
    return std::any_of(mappings_.begin(), mappings_.end(), [&](const auto& entry) {
      return entry.first != self && entry.first.first == protocol &&
             entry.second.external_port == p;
    });
  };
  while (used(port)) port = static_cast<std::uint16_t>(port == 65535 ? 1024 : port + 1);
  return port;
}

std::vector<std::uint8_t> FakePortControlServer::AnswerPcp(
    const std::vector<std::uint8_t>& request) {
  const std::lock_guard lock(mutex_);
  // The answer starts as a copy of the request, so the nonce, protocol and internal port are
  // echoed without further work.
  std::vector<std::uint8_t> answer(std::max<std::size_t>(request.size(), 24), 0);
  std::copy(request.begin(), request.end(), answer.begin());
  answer.resize((answer.size() + 3) / 4 * 4);
  answer[1] = static_cast<std::uint8_t>(request[1] | 0x80);
  answer[2] = 0;
  Put32(answer, 4, 0);
  Put32(answer, 8, epoch_);
  std::fill(answer.begin() + 12, answer.begin() + 24, 0);
  // Returns a copy of the answer as it stands, so other fields must be written before the call.
  const auto result = [&](std::uint8_t code) {
    answer[3] = code;
    return answer;
  };
  if (request.size() < 24 || request.size() % 4 != 0) {
    std::vector<std::uint8_t> short_answer{0, 0x80, 0, 3};
    return short_answer;
  }
  if (request[0] != 2) return result(1);
  // A message that is itself a response gets no reply.
  if ((request[1] & 0x80) != 0) return {};
  const std::uint8_t opcode = request[1] & 0x7f;
  if (opcode == 0) return result(0);  // ANNOUNCE
  if (opcode != 1) return result(4);
  if (request.size() < 60) return result(3);
  // Options: THIRD_PARTY (1) is refused, as a gateway that does not allow it does.
  for (std::size_t at = 60; at + 4 <= request.size();) {
    if (request[at] == 1) return result(5);
    // Each option has a 4-byte header, and its data is padded to a multiple of four: a length of 5
    // takes 8 bytes, so the step is 12.
    at += 4 + (Get16(request, at + 2) + 3) / 4 * 4;
  }
  std::array<std::uint8_t, 12> nonce{};
  std::copy_n(request.begin() + 24, 12, nonce.begin());
  const std::uint8_t protocol = request[36];
  const std::uint16_t internal_port = Get16(request, 40);
  const std::uint16_t suggested = Get16(request, 42);
  std::uint32_t lifetime = Get32(request, 4);
  if (protocol == 0 || internal_port == 0) return result(3);
  // Comes before the table is touched, so a set refusal also blocks deletions.
  if (refusal_ != 0) return result(refusal_);
  const Key key{protocol, internal_port};
  const auto found = mappings_.find(key);
  if (lifetime == 0) {
    if (found == mappings_.end()) return result(8);      // NO_RESOURCES
    if (found->second.nonce != nonce) return result(2);  // NOT_AUTHORIZED
    mappings_.erase(found);
    Put16(answer, 42, 0);
    return result(0);
  }
  // RFC 6887 section 11.3: another nonce for an existing mapping is refused. (The lab's
  // gateway hands the mapping over instead; TakeOver() stands for that other program's MAP.)
  if (found != mappings_.end() && found->second.nonce != nonce) return result(2);
  // Deletion was handled above, so the lower bound cannot turn a lifetime of 0 into a new mapping.
  // With a range of 60 to 3600, a request for 7200 gets 3600.
  lifetime = std::clamp(lifetime, min_lifetime_, max_lifetime_);
  Mapping mapping;
  mapping.nonce = nonce;
  mapping.lifetime = lifetime;
  // A renewal that suggests its current port keeps it without a search. Otherwise kOtherPort would
  // move the mapping by another 1000 each time.
  mapping.external_port = found != mappings_.end() && found->second.external_port == suggested
                              ? suggested
                              : FreePort(protocol, suggested != 0 ? suggested : internal_port, key);
  mappings_[key] = mapping;
  Put32(answer, 4, lifetime);
  Put16(answer, 42, mapping.external_port);
  std::vector<std::uint8_t> external{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 9};
  std::copy(external.begin(), external.end(), answer.begin() + 44);
  return result(0);
}

std::vector<std::uint8_t> FakePortControlServer::AnswerNatPmp(
    const std::vector<std::uint8_t>& request) {
  const std::lock_guard lock(mutex_);
  const std::uint8_t opcode = request[1];
  if (opcode == 0) {
    // Another address than PCP's MAP reports, so that tests see which one was used.
    std::vector<std::uint8_t> answer{0, 128, 0, 0, 0, 0, 0, 0, 203, 0, 113, 10};
    Put32(answer, 4, epoch_);
    return answer;
  }
  std::vector<std::uint8_t> answer(16, 0);
  answer[1] = static_cast<std::uint8_t>(128 + opcode);
  Put32(answer, 4, epoch_);
  if ((opcode != 1 && opcode != 2) || request.size() < 12) {
    Put16(answer, 2, 5);
    answer.resize(8);
    return answer;
  }
  const std::uint16_t internal_port = Get16(request, 4);
  const std::uint16_t suggested = Get16(request, 6);
  if (refusal_ != 0) {
    Put16(answer, 2, refusal_);
    return answer;
  }
  const std::uint32_t lifetime = Get32(request, 8);
  // Opcode 1 maps UDP (17) and opcode 2 TCP (6), giving the same keys that PCP uses.
  const std::uint8_t protocol = opcode == 1 ? 17 : 6;
  Put16(answer, 8, internal_port);
  if (lifetime == 0) {
    // SUCCESS whatever there was; internal port 0 would remove every mapping of the host.
    if (internal_port == 0) {
      // Mappings made through PCP stay.
      std::erase_if(mappings_, [&](const auto& entry) { return entry.second.natpmp; });
    } else {
      mappings_.erase({protocol, internal_port});
    }
    return answer;
  }
  const Key key{protocol, internal_port};
  Mapping mapping;
  mapping.natpmp = true;
  mapping.lifetime = lifetime;
  mapping.external_port = FreePort(protocol, suggested != 0 ? suggested : internal_port, key);
  // Replaces any entry with this key; NAT-PMP has no nonce to compare.
  mappings_[key] = mapping;
  Put16(answer, 10, mapping.external_port);
  Put32(answer, 12, lifetime);
  return answer;
}

}  // namespace portwright::testing
