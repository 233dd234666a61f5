/*
 * Implements UdpSocket and WaitReadable on Winsock. Constructing a socket starts the library
 * first, so callers need no setup of their own. NativeSocket is signed while SOCKET is not, and
 * Raw converts between them where a stored socket is handed to Winsock.
 */
#include <mutex>

#include "gateway/upnp/sockets.h"

namespace portwright {
namespace {

// Winsock must be started once per process before the first socket; it stays up until the
// process ends.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// kNoSocket, -1, becomes all ones here, which is INVALID_SOCKET, so calls on an empty object fail
// with an error.
SOCKET Raw(NativeSocket socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

UdpSocket::UdpSocket(bool nonblocking) : socket_(kNoSocket) {
  StartWinsock();
  // The flag keeps child processes from inheriting the handle from the moment it exists. If
  // WSAStartup failed, this call fails too and the object stays invalid.
  const SOCKET created =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (created == INVALID_SOCKET) return;
  socket_ = static_cast<NativeSocket>(created);
  if (nonblocking) {
    u_long on = 1;
    ::ioctlsocket(created, FIONBIO, &on);
  }
}

UdpSocket::~UdpSocket() {
  if (valid()) ::closesocket(Raw(socket_));
}

bool UdpSocket::Bind(const sockaddr_in& local) {
  return ::bind(Raw(socket_), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool UdpSocket::Connect(const sockaddr_in& peer) {
  return ::connect(Raw(socket_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

bool UdpSocket::LocalAddress(sockaddr_in& local) const {
  int size = sizeof local;
  return ::getsockname(Raw(socket_), reinterpret_cast<sockaddr*>(&local), &size) == 0;
}

void UdpSocket::SetMulticast(in_addr interface, unsigned char ttl) {
  // Winsock takes this option as a DWORD, so the one-byte ttl is widened first.
  const DWORD hops = ttl;
  setsockopt(Raw(socket_), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops),
             sizeof hops);
  setsockopt(Raw(socket_), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&interface),
             sizeof interface);
}

long UdpSocket::SendTo(const void* data, std::size_t size, const sockaddr_in& to) {
  return ::sendto(Raw(socket_), static_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long UdpSocket::ReceiveFrom(void* data, std::size_t size, sockaddr_in& from) {
  int from_size = sizeof from;
  // A datagram longer than the buffer makes this call fail, where POSIX returns the part that
  // fits.
  return ::recvfrom(Raw(socket_), static_cast<char*>(data), static_cast<int>(size), 0,
                    reinterpret_cast<sockaddr*>(&from), &from_size);
}

bool WaitReadable(std::span<const UdpSocket> sockets, std::vector<bool>& readable, int timeout_ms) {
  std::vector<WSAPOLLFD> polls;
  for (const auto& socket : sockets) polls.push_back(WSAPOLLFD{Raw(socket.get()), POLLRDNORM, 0});
  readable.assign(sockets.size(), false);
  if (::WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), timeout_ms) <= 0) return false;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    // Errors and hang-ups count as readable, so that the caller goes on to receive and is told of
    // the error there.
    readable[i] = (polls[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
  }
  return true;
}

}  // namespace portwright
