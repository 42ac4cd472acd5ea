// Test helper: stands in for the daemon that qubrix-cli launches (installed
// as "qubrix" beside it) and never serves the listening socket handed down
// as descriptor 3. Once a front end's connection waits on it, the helper, by
// QBX_UNSERVING in its environment:
//   exit   ends without accepting;
//   close  closes the socket and lives on until a signal (at most 120 s);
//   hand   lets a child of its own accept the connection and hold it until
//          the other end closes (at most 120 s), and ends itself.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHandedFd = 3;
constexpr int kWaitMs = 120000;

bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kWaitMs) == 1;
}

}  // namespace

int main() {
    const char* mode = std::getenv("QBX_UNSERVING");
    if (mode == nullptr || !waitReadable(kHandedFd)) return 2;
    if (std::strcmp(mode, "exit") == 0) return 0;
    if (std::strcmp(mode, "close") == 0) {
        ::close(kHandedFd);
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, kWaitMs);
        return 0;
    }
    if (std::strcmp(mode, "hand") == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int conn = ::accept(kHandedFd, nullptr, nullptr);
            ::close(kHandedFd);
            char buf[256];
            while (conn >= 0 && waitReadable(conn) && ::read(conn, buf, sizeof buf) > 0) {
            }
            ::_exit(0);
        }
        return child > 0 ? 0 : 2;
    }
    return 2;
}
