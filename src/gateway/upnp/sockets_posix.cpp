/*
 * Implements UdpSocket and WaitReadable on POSIX descriptors. The object owns its descriptor from
 * constructor to destructor, and the methods pass it straight to the system call and turn the
 * outcome into a bool or a byte count. On an object without a socket those calls fail on
 * descriptor -1.
 */
#include <poll.h>
#include <unistd.h>

#include "gateway/upnp/sockets.h"

namespace portwright {

// The flags are part of the creating call, so no other thread can start a program that inherits
// the descriptor in between.
UdpSocket::UdpSocket(bool nonblocking)
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0)) {
  if (socket_ < 0) socket_ = kNoSocket;
}

UdpSocket::~UdpSocket() {
  if (valid()) ::close(static_cast<int>(socket_));
}

bool UdpSocket::Bind(const sockaddr_in& local) {
  return ::bind(static_cast<int>(socket_), reinterpret_cast<const sockaddr*>(&local),
                sizeof local) == 0;
}

// On a UDP socket this sends nothing; it fixes the peer and makes the system pick a local address,
// which LocalAddress can then read.
bool UdpSocket::Connect(const sockaddr_in& peer) {
  return ::connect(static_cast<int>(socket_), reinterpret_cast<const sockaddr*>(&peer),
                   sizeof peer) == 0;
}

bool UdpSocket::LocalAddress(sockaddr_in& local) const {
  socklen_t size = sizeof local;
  return ::getsockname(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&local), &size) == 0;
}

void UdpSocket::SetMulticast(in_addr interface, unsigned char ttl) {
  const int fd = static_cast<int>(socket_);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
}

long UdpSocket::SendTo(const void* data, std::size_t size, const sockaddr_in& to) {
  return ::sendto(static_cast<int>(socket_), data, size, MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long UdpSocket::ReceiveFrom(void* data, std::size_t size, sockaddr_in& from) {
  socklen_t from_size = sizeof from;
  return ::recvfrom(static_cast<int>(socket_), data, size, 0, reinterpret_cast<sockaddr*>(&from),
                    &from_size);
}

bool WaitReadable(std::span<const UdpSocket> sockets, std::vector<bool>& readable, int timeout_ms) {
  std::vector<pollfd> polls;
  for (const auto& socket : sockets)
    polls.push_back(pollfd{static_cast<int>(socket.get()), POLLIN, 0});
  // Reset before the wait, so a timeout or an interrupted poll leaves the flags false and the
  // vector as long as sockets.
  readable.assign(sockets.size(), false);
  if (::poll(polls.data(), polls.size(), timeout_ms) <= 0) return false;
  for (std::size_t i = 0; i < polls.size(); ++i) readable[i] = (polls[i].revents & POLLIN) != 0;
  return true;
}

}  // namespace portwright
