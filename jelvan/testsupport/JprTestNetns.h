#pragma once
// Test support: a network namespace of the test program's own, with its
// loopback up, so the ports a test picks (bound and released) meet no other
// test's. Needs root; call before any thread exists (a namespace is a
// thread's, and later threads inherit it from the one that makes them).
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace jelvan {
namespace testsupport {

inline bool enterPrivateNetwork() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return up;
}

}  // namespace testsupport
}  // namespace jelvan
