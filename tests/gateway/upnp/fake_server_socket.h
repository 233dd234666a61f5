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
Handle Accept(Handle listener);
// Waits up to 100 ms for the socket to become readable (or writable).
bool WaitReady(Handle socket, bool write);
// Bytes moved, or zero or less once the peer has gone.
long Send(Handle socket, const char* data, std::size_t size);
long Receive(Handle socket, char* data, std::size_t size);
void Close(Handle socket);

}  // namespace portwright::testing::tcp
