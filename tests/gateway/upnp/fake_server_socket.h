#pragma once

#include <cstddef>
#include <cstdint>

// The few TCP calls the fake gateway makes, over the platform's sockets
// (fake_server_socket_posix.cpp, fake_server_socket_windows.cpp).
namespace portwright::testing::tcp {

using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

// A listener on 127.0.0.1 with a port the system chose; kNone when that failed.
Handle ListenOnLoopback(int& port);
// A listener on ::1 at the given port; kNone when that failed (no IPv6, the port taken).
Handle ListenOnLoopback6(int port);
Handle Accept(Handle listener);
// Waits up to 100 ms for the socket to become readable (or writable).
bool WaitReady(Handle socket, bool write);
// Waits up to `timeout_ms` for either listener (the second may be kNone) to have a connection
// waiting; that listener, or kNone.
Handle WaitEither(Handle first, Handle second, int timeout_ms = 100);
// Bytes moved, or zero or less once the peer has gone.
long Send(Handle socket, const char* data, std::size_t size);
long Receive(Handle socket, char* data, std::size_t size);
void Close(Handle socket);

}  // namespace portwright::testing::tcp
