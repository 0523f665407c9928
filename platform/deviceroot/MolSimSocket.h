#pragma once
// Client side of the unix sockets that the simulated Lumo serves in the device
// root. Plain helpers over the socket calls; every descriptor is close-on-exec.

#include <cstddef>
#include <string>

namespace MolSimSocket {

// Connects a socket of the given type (SOCK_SEQPACKET, SOCK_STREAM) to path.
// Returns the descriptor or -errno (-ENAMETOOLONG for a path that does not
// fit a socket address).
int Connect(const std::string& path, int type);
// Whether path names a unix socket (the simulated nodes are sockets).
bool IsSocket(const std::string& path);

// Sends one whole packet; 0 or -errno. Never raises SIGPIPE.
int SendPacket(int fd, const void* data, size_t size);
// Receives one packet (and at most one passed descriptor into *passedFd,
// -1 when none; without passedFd any passed descriptor is closed).
// Returns the packet size, 0 at end of stream, -EAGAIN when nothing is
// waiting (nonBlocking), or another -errno.
long ReceivePacket(int fd, void* data, size_t size, int* passedFd, bool nonBlocking);
// Receives one packet, waiting at most timeoutMs; -ETIMEDOUT when none came.
long ReceivePacketWait(int fd, void* data, size_t size, int* passedFd, int timeoutMs);

} // namespace MolSimSocket
