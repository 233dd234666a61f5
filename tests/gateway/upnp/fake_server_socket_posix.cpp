/*
 * Implements the fake gateway's socket calls on POSIX sockets, with a file descriptor as the
 * handle. Listeners are opened first, then WaitEither picks the one to accept from, and WaitReady
 * goes before each blocking send or receive so that the server can look at its stop flag in
 * between.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_server_socket.h"

namespace portwright::testing::tcp {

Handle ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNone;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 lets the system choose at bind; getsockname then reads the choice back, so it has to
  // follow bind.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return kNone;
  }
  port = ntohs(address.sin_port);
  return fd;
}

Handle ListenOnLoopback6(int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNone;
  const int only = 1;
  // Keeps this listener to IPv6, apart from the IPv4 one on the same port number.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return kNone;
  }
  return fd;
}

Handle Accept(Handle listener) {
  const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNone : fd;
}

bool WaitReady(Handle socket, bool write) {
  pollfd poll_fd{static_cast<int>(socket), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  // An error or hang-up also counts as ready, and the next send or receive then reports it.
  return poll(&poll_fd, 1, 100) > 0;
}

Handle WaitEither(Handle first, Handle second, int timeout_ms) {
  pollfd fds[2] = {{static_cast<int>(first), POLLIN, 0}, {static_cast<int>(second), POLLIN, 0}};
  const nfds_t count = second == kNone ? 1 : 2;
  if (poll(fds, count, timeout_ms) <= 0) return kNone;
  // When both have a connection waiting, the first listener wins.
  if ((fds[0].revents & POLLIN) != 0) return first;
  if (count == 2 && (fds[1].revents & POLLIN) != 0) return second;
  return kNone;
}

long Send(Handle socket, const char* data, std::size_t size) {
  // Without this flag, writing to a closed connection would raise SIGPIPE and end the test
  // process.
  return send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
}

long Receive(Handle socket, char* data, std::size_t size) {
  return recv(static_cast<int>(socket), data, size, 0);
}

void Close(Handle socket) {
  close(static_cast<int>(socket));
}

}  // namespace portwright::testing::tcp
