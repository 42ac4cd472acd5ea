#pragma once
// Host set-up for the tests of the back end and the front ends: waiting on
// a condition, a /run of the test program's own, and the listening
// management socket a front end hands to a daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "JprWaitFor.h"

namespace qbxtest {

using jelvan::testsupport::waitFor;

// A tmpfs on /run in a mount namespace of our own, so the daemon's fixed
// paths (/var/run/qubrix.pid, /var/run/qubrix/...) never meet another's.
// Needs root; call before any thread exists.
inline bool privateRun() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0;
}

// A management socket as a front end makes it: bound to 127.0.0.1 on a
// port the kernel picks, listening. -1 on failure.
inline int listeningSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace qbxtest
