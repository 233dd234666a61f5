#pragma once

// The BSD socket names (in_addr, sockaddr_in, inet_pton, ...) come from different headers on
// Windows; everything that differs beyond that is behind the functions below.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// The COM headers make "interface" a keyword-like macro; here it is an ordinary name.
#undef interface
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace portwright {

// A socket of the platform (a descriptor, or a Winsock SOCKET), -1 when there is none.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Closes the socket when it goes out of scope.
class UdpSocket {
 public:
  // A new IPv4 UDP socket, non-blocking if asked; invalid() when the system refused one.
  explicit UdpSocket(bool nonblocking);
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = kNoSocket; }
  UdpSocket& operator=(UdpSocket&&) = delete;
  UdpSocket(const UdpSocket&) = delete;

  bool valid() const { return socket_ != kNoSocket; }
  NativeSocket get() const { return socket_; }

  bool Bind(const sockaddr_in& local);
  bool Connect(const sockaddr_in& peer);
  bool LocalAddress(sockaddr_in& local) const;
  // Multicast sends leave through `interface` with this time to live.
  void SetMulticast(in_addr interface, unsigned char ttl);
  // Bytes sent or received, negative on failure (a non-blocking socket with nothing to read
  // also answers negative).
  long SendTo(const void* data, std::size_t size, const sockaddr_in& to);
  long ReceiveFrom(void* data, std::size_t size, sockaddr_in& from);

 private:
  NativeSocket socket_;
};

// Waits up to `timeout_ms` for any of the sockets to be readable; marks those that are.
// Returns false when none became readable.
bool WaitReadable(std::span<const UdpSocket> sockets, std::vector<bool>& readable, int timeout_ms);

}  // namespace portwright
