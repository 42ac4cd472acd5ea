// Terminals and descriptors of the test network: a pseudo-terminal for a
// program that asks for a password, reads and writes that wait at most a
// given time, and the closing of what a child must not inherit.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "../QtnOs.h"
#include "QtnOsChild.h"

namespace qtn {

namespace {

// Closes lo..hi; without the system call (an older kernel) one by one up to
// the descriptor limit.
void closeRange(unsigned lo, unsigned hi) {
    if (lo > hi) return;
    if (::syscall(SYS_close_range, lo, hi, 0) == 0) return;
    rlimit lim{};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                             ? static_cast<unsigned>(lim.rlim_cur)
                             : 65536u;
    for (unsigned fd = lo; fd <= hi && fd < top; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

namespace detail {

void closeInheritedFds(std::initializer_list<int> keep) {
    // Sorted without allocating: this runs between fork and exec.
    int kept[8];
    std::size_t n = 0;
    for (const int fd : keep) {
        if (fd < 3 || n == sizeof kept / sizeof kept[0]) continue;
        std::size_t at = n++;
        while (at > 0 && kept[at - 1] > fd) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = fd;
    }
    unsigned from = 3;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned fd = static_cast<unsigned>(kept[i]);
        if (fd > from) closeRange(from, fd - 1);
        if (fd >= from) from = fd + 1;
    }
    closeRange(from, ~0u);
}

bool openTerminal(Terminal& term) {
    return ::openpty(&term.master, &term.slave, nullptr, nullptr, nullptr) == 0;
}

void takeTerminal(int slave) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
}

}  // namespace detail

bool readAvailable(int fd, std::string& into, int waitMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> descriptorsOf(pid_t pid) {
    std::vector<std::string> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (const int fd : detail::numericEntries(dir)) {
        if (fd < 3) continue;
        char buf[256];
        const ssize_t n = ::readlink((dir + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
        if (n > 0) found.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return found;
}

}  // namespace qtn
