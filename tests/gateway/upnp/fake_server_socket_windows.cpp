/*
 * Implements the same socket calls on Winsock, with a SOCKET cast to and from the signed handle.
 * ListenOnLoopback must be the first call made, because it alone starts Winsock; the other
 * functions rely on that. Waiting goes through WSAPoll, so that a blocking accept, send or receive
 * is entered once the socket has something to report.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "fake_server_socket.h"

namespace portwright::testing::tcp {
namespace {

// kNone is -1 and casts to INVALID_SOCKET, so the two "no socket" values correspond.
SOCKET Raw(Handle socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

Handle ListenOnLoopback(int& port) {
  static std::once_flag once;
  // Several servers may be created in one process, even from different threads; Winsock is started
  // once for them all.
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return kNone;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  // The port stays 0 until bind picks one, which getsockname then reads back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(fd);
    return kNone;
  }
  port = ntohs(address.sin_port);
  return static_cast<Handle>(fd);
}

Handle ListenOnLoopback6(int port) {
  const SOCKET fd = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return kNone;
  const DWORD only = 1;
  // Keeps this listener off IPv4, where the other one holds the same port number.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<u_short>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    closesocket(fd);
    return kNone;
  }
  return static_cast<Handle>(fd);
}

Handle Accept(Handle listener) {
  const SOCKET fd = accept(Raw(listener), nullptr, nullptr);
  return fd == INVALID_SOCKET ? kNone : static_cast<Handle>(fd);
}

bool WaitReady(Handle socket, bool write) {
  WSAPOLLFD poll_fd{Raw(socket), static_cast<short>(write ? POLLWRNORM : POLLRDNORM), 0};
  // A failed or closed connection also counts as ready; the call that follows reports it.
  return WSAPoll(&poll_fd, 1, 100) > 0;
}

Handle WaitEither(Handle first, Handle second, int timeout_ms) {
  WSAPOLLFD fds[2] = {{Raw(first), POLLRDNORM, 0}, {Raw(second), POLLRDNORM, 0}};
  // Without a second listener its slot holds INVALID_SOCKET and is left out of the poll.
  const ULONG count = second == kNone ? 1 : 2;
  if (WSAPoll(fds, count, timeout_ms) <= 0) return kNone;
  if ((fds[0].revents & POLLRDNORM) != 0) return first;
  if (count == 2 && (fds[1].revents & POLLRDNORM) != 0) return second;
  return kNone;
}

long Send(Handle socket, const char* data, std::size_t size) {
  return send(Raw(socket), data, static_cast<int>(size), 0);
}

long Receive(Handle socket, char* data, std::size_t size) {
  return recv(Raw(socket), data, static_cast<int>(size), 0);
}

void Close(Handle socket) {
  closesocket(Raw(socket));
}

}  // namespace portwright::testing::tcp
