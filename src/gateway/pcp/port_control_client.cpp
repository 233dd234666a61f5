#include "gateway/pcp/port_control_client.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/failure.h"

namespace portwright {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Peer(in_addr address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  return peer;
}

}  // namespace

PortControlClient::PortControlClient(in_addr server, std::uint16_t port, PortControlTiming timing,
                                     const std::atomic<bool>* stop)
    : server_(server), port_(port), timing_(timing), stop_(stop) {}

std::string PortControlClient::ServerText() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &server_, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port_);
}

in_addr PortControlClient::LocalAddress() const {
  UdpSocket socket(/*nonblocking=*/false);
  sockaddr_in local{};
  if (!socket.valid() || !socket.Connect(Peer(server_, port_)) || !socket.LocalAddress(local)) {
    throw Failure(error::kNotFound,
                  "This host has no way to the gateway " + ServerText() + " (no route)");
  }
  return local.sin_addr;
}

PortControlClient::Outcome PortControlClient::Exchange(std::span<const std::uint8_t> request,
                                                       const Accept& accept) {
  UdpSocket socket(/*nonblocking=*/true);
  if (!socket.valid()) {
    throw Failure(error::kUnspecified, "No UDP socket for the gateway " + ServerText());
  }
  const sockaddr_in peer = Peer(server_, port_);
  // Connected, so that the host's "port unreachable" comes back at once and the system drops
  // datagrams from elsewhere; the source is still checked below, as not every system does.
  if (!socket.Connect(peer)) {
    throw Failure(error::kNotFound,
                  "This host has no way to the gateway " + ServerText() + " (no route)");
  }
  const auto end = Clock::now() + timing_.total;
  auto wait = timing_.first_wait;
  std::array<std::uint8_t, pcp::kMaxMessage + 4> buffer{};
  std::vector<UdpSocket> sockets;
  sockets.push_back(std::move(socket));
  UdpSocket& udp = sockets.front();
  const auto stopped = [&] { return stop_ != nullptr && stop_->load(); };
  while (Clock::now() < end && !stopped()) {
    udp.SendTo(request.data(), request.size(), peer);
    const auto resend = std::min(end, Clock::now() + wait);
    wait = std::min(wait * 2, timing_.total);
    while (true) {
      // Rounded up, so that the last fraction of a millisecond is waited for, not spun on.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(resend - Clock::now()).count();
      if (left <= 0 || stopped()) break;
      // In slices, so that a stop is seen soon.
      std::vector<bool> readable;
      if (!WaitReadable(sockets, readable, static_cast<int>(std::min<long long>(left, 50)))) {
        continue;
      }
      sockaddr_in from{};
      const long size = udp.ReceiveFrom(buffer.data(), buffer.size(), from);
      if (size < 0) {
        // Woken with nothing to read: the error that the host's ICMP answer left.
        if (!readable[0]) return Outcome::kRefused;
        continue;
      }
      if (from.sin_addr.s_addr != server_.s_addr || from.sin_port != peer.sin_port) continue;
      const std::span<const std::uint8_t> answer(buffer.data(), static_cast<std::size_t>(size));
      if (accept(answer)) return Outcome::kAnswered;
      // A NAT-PMP server's answer to a PCP request.
      if (request.size() > 0 && request[0] == pcp::kVersion) {
        const auto old = natpmp::DecodeResponse(answer);
        if (old && old->result == natpmp::kUnsupportedVersion) return Outcome::kNatPmpOnly;
      }
    }
  }
  return Outcome::kSilent;
}

PortControlClient::PcpAnswer PortControlClient::Pcp(std::span<const std::uint8_t> request) {
  PcpAnswer answer;
  const std::uint8_t opcode = request.size() > 1 ? request[1] : 0;
  const bool map = opcode == static_cast<std::uint8_t>(pcp::Opcode::kMap) &&
                   request.size() >= pcp::kHeaderSize + pcp::kMapPayloadSize;
  answer.outcome = Exchange(request, [&](std::span<const std::uint8_t> bytes) {
    const auto response = pcp::DecodeResponse(bytes);
    if (!response || response->opcode != opcode) return false;
    if (map && response->map) {
      const auto payload = request.subspan(pcp::kHeaderSize);
      if (!std::equal(response->map->nonce.begin(), response->map->nonce.end(), payload.begin()) ||
          response->map->protocol != payload[12] ||
          response->map->internal_port != (payload[16] << 8 | payload[17])) {
        return false;  // an answer to another request
      }
    } else if (map && response->result == pcp::kSuccess) {
      return false;
    }
    answer.response = *response;
    return true;
  });
  return answer;
}

PortControlClient::NatPmpAnswer PortControlClient::NatPmp(std::span<const std::uint8_t> request) {
  NatPmpAnswer answer;
  const std::uint8_t opcode = request.size() > 1 ? request[1] : 0;
  const int internal_port = request.size() >= 6 ? (request[4] << 8 | request[5]) : -1;
  answer.outcome = Exchange(request, [&](std::span<const std::uint8_t> bytes) {
    const auto response = natpmp::DecodeResponse(bytes);
    if (!response || response->opcode != opcode) return false;
    // An error answer may leave the port out (zero): the socket carries this request alone.
    if (response->has_mapping && response->result == natpmp::kSuccess &&
        response->internal_port != internal_port) {
      return false;
    }
    answer.response = *response;
    return true;
  });
  return answer;
}

}  // namespace portwright
