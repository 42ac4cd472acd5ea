// The daemon's own process: environment, descriptors, limits.
#include "QbxDaemonProc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "JprText.h"
#include "QbxDaemonOptions.h"

namespace qubrix {

namespace {
constexpr int kFirstHandedFd = 3;  // the convention's first descriptor
// From this size on a buffer is mapped on its own (the library's default
// starting threshold, kept fixed).
constexpr int kBigBufferBytes = 128 * 1024;
}

// Reads the variables before unsetting them, because getenv returns pointers into the environment.
// Once they are gone, a second call finds nothing and programs started later do not inherit them.
int qbxTakeListenEnv() {
    const int count = parseListenEnv(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return count;
}

// Expects count to be at least 1, since descriptor 3 is taken as given; a count of 3 closes 4 and
// 5. fd is set even on failure, so callers must go by the return value; port is written only on
// success.
bool qbxInspectListener(int count, int& fd, std::uint16_t& port, std::string& why) {
    for (int extra = kFirstHandedFd + 1; extra < kFirstHandedFd + count; ++extra) ::close(extra);
    fd = kFirstHandedFd;
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        why = "descriptor 3 is not a socket (" + jelvan::getStrError(errno) + ")";
        return false;
    }
    // getsockopt stores the size it wrote in len, so len is set again before each call.
    len = sizeof listening;
    if (type != SOCK_STREAM || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
        why = "descriptor 3 is not a listening stream socket";
        ::close(fd);
        return false;
    }
    sockaddr_in addr{};
    len = sizeof addr;
    // An IPv6 address is cut to fit addr, but its family field still arrives and fails the AF_INET
    // test.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
        ntohl(addr.sin_addr.s_addr) != INADDR_LOOPBACK) {
        why = "descriptor 3 is not a TCP socket bound to 127.0.0.1";
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    port = ntohs(addr.sin_port);
    return true;
}

long qbxRaiseDescriptorLimit(std::string& why) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        why = jelvan::getStrError(errno);
        return -1;
    }
    // Raising the soft limit up to the hard one needs no privilege.
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            why = jelvan::getStrError(errno);
            return -1;
        }
    }
    // An unlimited value is the largest rlim_t and could turn into -1 as a long, the failure
    // result; the cap returns 2147483647 instead.
    constexpr rlim_t kMax = static_cast<rlim_t>(0x7fffffff);
    return static_cast<long>(lim.rlim_cur < kMax ? lim.rlim_cur : kMax);
}

// A freed buffer of 131072 bytes or more is unmapped at once instead of staying in the heap.
void qbxReturnBigBuffersToTheSystem() {
    // Setting the threshold turns the library's moving threshold off.
    ::mallopt(M_MMAP_THRESHOLD, kBigBufferBytes);
}

namespace {
// Unset and empty variables both give an empty string, so callers cannot tell them apart.
std::string environmentSetting(const char* name) {
    const char* text = std::getenv(name);
    return text ? text : "";
}
}  // namespace

std::string qbxFrontendUsersSetting() { return environmentSetting("QUBRIX_FRONTEND_USERS"); }

std::string qbxLogFilesSetting() { return environmentSetting("QUBRIX_LOG_FILES"); }

std::string qbxPresenceRenewSetting() { return environmentSetting("QUBRIX_PRESENCE_RENEW_MS"); }

std::string qbxJoiningLimitSetting() { return environmentSetting("QUBRIX_JOINING_LIMIT_MS"); }

}  // namespace qubrix
