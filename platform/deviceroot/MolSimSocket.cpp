/*
 * Wraps the POSIX socket calls that the simulated back ends use. Calls are retried on EINTR, and
 * failures come back as negative errno values, so each caller checks one signed result.
 */
#include "deviceroot/MolSimSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace MolSimSocket {

int Connect(const std::string& path, int type)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the memcpy below copies as well.
    if (path.size() >= sizeof(address.sun_path)) {
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    // A connect interrupted by a signal is retried; on any other error the socket is closed before
    // -errno is returned, so no descriptor is left open.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

bool IsSocket(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

int SendPacket(int fd, const void* data, size_t size)
{
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            // A send that takes fewer bytes than size is reported as -EMSGSIZE and is not
            // continued.
            return static_cast<size_t>(n) == size ? 0 : -EMSGSIZE;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

long ReceivePacket(int fd, void* data, size_t size, int* passedFd, bool nonBlocking)
{
    if (passedFd != nullptr) {
        *passedFd = -1;
    }
    iovec io{data, size};
    // The control buffer has room for exactly one passed descriptor; MSG_CMSG_CLOEXEC below makes
    // any received descriptor close-on-exec.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | (nonBlocking ? MSG_DONTWAIT : 0));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // EWOULDBLOCK is folded into -EAGAIN, so callers test a single value.
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(c), sizeof(int));
            // Only the first passed descriptor goes to the caller; every further one, and every
            // one when passedFd is null, is closed here.
            if (passedFd != nullptr && *passedFd < 0) {
                *passedFd = received;
            } else {
                ::close(received);
            }
        }
    }
    return n;
}

long ReceivePacketWait(int fd, void* data, size_t size, int* passedFd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return -errno;
    }
    if (ready == 0) {
        return -ETIMEDOUT;
    }
    // poll has reported data, so the receive itself runs non-blocking.
    return ReceivePacket(fd, data, size, passedFd, true);
}

} // namespace MolSimSocket
