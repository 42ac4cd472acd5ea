// The shared helper unit: see vtap_netif.h.
#include "vtap_netif.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

// Room for a few descriptors, so that a sender that passes more than one
// gets the extra ones closed here instead of cut by the kernel unseen.
constexpr std::size_t kMaxPassedFds = 8;

void closeAll(const int* fds, std::size_t n, std::size_t skip) {
    for (std::size_t i = 0; i < n; ++i) {
        if (i != skip) ::close(fds[i]);
    }
}

// Writes the texts to standard error with write(2) alone: safe between fork
// and exec in a process with threads.
void childSay(const char* a, const char* b = "", const char* c = "", const char* d = "") {
    for (const char* s : {a, b, c, d}) {
        const std::size_t n = std::strlen(s);
        if (n > 0 && ::write(2, s, n) < 0) return;
    }
}

}  // namespace

ssize_t send_fd(int sock, int fd) {
    // A descriptor travels as ancillary data, which a stream socket carries only along with at
    // least one byte of ordinary data.
    char byte = 'f';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof control);
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    ssize_t rc;
    do {
        // MSG_NOSIGNAL turns a peer that has closed its end into EPIPE instead of a SIGPIPE that
        // could end the process.
        rc = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (rc <= 0 && errno == EINTR);
    return rc;
}

// Receives up to len bytes and hands over at most one descriptor. The result is recvmsg's, so a
// positive one does not mean that a descriptor came: the caller must look at *fd too, which stays
// -1 when none was taken.
ssize_t recv_fd(int sock, void* buf, std::size_t len, int* fd) {
    *fd = -1;
    iovec iov{buf, len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t rc;
    do {
        // Close-on-exec is set as the descriptor arrives, leaving no moment in which another
        // thread's fork and exec could inherit it.
        rc = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return rc;
    const bool cut = (msg.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS || cm->cmsg_len < CMSG_LEN(0)) continue;
        // The header's share is taken off before dividing: on a 64-bit system a cmsg_len of 24
        // less 16 leaves 8 bytes, two descriptors.
        const std::size_t n = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        int fds[kMaxPassedFds];
        const std::size_t have = n < kMaxPassedFds ? n : kMaxPassedFds;
        std::memcpy(fds, CMSG_DATA(cm), have * sizeof(int));
        // Only the first descriptor of an uncut message with data is kept. Otherwise skip becomes
        // have, which no index reaches, so the whole array is closed rather than leaked.
        const bool take = rc > 0 && !cut && *fd < 0 && have > 0;
        if (take) *fd = fds[0];
        closeAll(fds, have, take ? 0 : have);
    }
    return rc;
}

int netif_socket_open(const char* name, struct ifreq* ifr) {
    std::memset(ifr, 0, sizeof *ifr);
    std::strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        const int err = errno;
        std::fprintf(stderr, "%s: socket failed: %s\n", "netif_socket_open", std::strerror(err));
        if (err == EMFILE) {
            dirent_readlink_ctx ctx{stderr, "/proc/self/fd"};
            dir_foreach(ctx.dirPath, dirent_readlink, &ctx);
        }
        errno = err;
    }
    return s;
}

// Looks for the link-layer entry of the named interface in getifaddrs's list and copies its
// address. An interface that is not found gives -1 with buf all zero.
int ifcfgHwAddr(const char* name, unsigned char* buf, std::size_t len) {
    std::memset(buf, 0, len);
    ifreq ifr;
    const int s = netif_socket_open(name, &ifr);
    if (s < 0) return s;
    int result = -1;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        const int err = errno;
        std::fprintf(stderr, "%s error: %s (%d)", "getifaddrs", std::strerror(err), err);
    } else {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr ||
                std::strcmp(a->ifa_name, name) != 0) {
                continue;
            }
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            const std::size_t n = len < sizeof ll->sll_addr ? len : sizeof ll->sll_addr;
            std::memset(buf, 0, len);
            std::memcpy(buf, ll->sll_addr, n);
            result = 0;
        }
        ::freeifaddrs(list);
    }
    if (::close(s) != 0) {
        const int err = errno;
        std::fprintf(stderr, "%s: close(%d) failed: %s\n", "ifcfgHwAddr", s, std::strerror(err));
        result = -1;
    }
    return result;
}

int dir_foreach(const char* dirPath, void (*cb)(const char* entryName, void* arg), void* arg) {
    DIR* dir = ::opendir(dirPath);
    if (dir == nullptr) {
        std::fprintf(stderr, "%s: opendir(\"%s\") failed: %s\n", "dir_foreach", dirPath, std::strerror(errno));
        return -1;
    }
    int rc = 0;
    for (;;) {
        // readdir returns null at the end and on an error alike; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) {
                std::fprintf(stderr, "%s: readdir_r failed: %s\n", "dir_foreach", std::strerror(errno));
                rc = -1;
            }
            break;
        }
        cb(e->d_name, arg);
    }
    ::closedir(dir);
    return rc;
}

void dirent_readlink(const char* entryName, void* arg) {
    const auto* ctx = static_cast<const dirent_readlink_ctx*>(arg);
    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) return;
    char path[80];
    const int n = std::snprintf(path, sizeof path, "%s/%s", ctx->dirPath, entryName);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return;
    char target[80];
    // readlink adds no ending null, so one byte is kept for it; a target beyond 79 bytes is cut.
    const ssize_t got = ::readlink(path, target, sizeof target - 1);
    if (got < 0) {
        std::fprintf(stderr, "%s: readlink(\"%s\") failed: %s\n", "dirent_readlink", path, std::strerror(errno));
        return;
    }
    target[got] = '\0';
    if (got > 0) std::fprintf(ctx->out, "%s\n", target);
}

std::string vtap_own_dir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    const std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    // A program directly under the root has "/" as its directory, where the plain substr would
    // give an empty string, the sign of failure.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// stat follows a symbolic link, so the owner and mode are the target's. With root as owner, mode
// 0755 passes and 0775 does not.
bool vtap_dir_roots_only(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool vtap_name_allowed(const char* name) {
    if (std::strncmp(name, "tap", 3) != 0) return false;
    std::size_t digits = 0;
    for (const char* p = name + 3; *p != '\0'; ++p, ++digits) {
        // The count is tested before the digit is added: "tap123" passes, while the 4 of "tap1234"
        // meets digits == 3 and fails. A bare "tap" fails at the end.
        if (*p < '0' || *p > '9' || digits == 3) return false;
    }
    return digits >= 1;
}

pid_t vtap_spawn(const char* path, char* const argv[], char* const envp[], int stdoutFd, int outFd3,
                 bool becomeRoot) {
    return vtap_spawn_err(path, argv, envp, stdoutFd, -1, outFd3, becomeRoot);
}

pid_t vtap_spawn_err(const char* path, char* const argv[], char* const envp[], int stdoutFd, int stderrFd,
                     int outFd3, bool becomeRoot) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls from here on.
    const int out = stdoutFd >= 0 ? ::fcntl(stdoutFd, F_DUPFD, 10) : -1;
    // The sources are first copied to 10 or above, so that no dup2 below overwrites one still
    // needed, as with a stdoutFd of 3 and an outFd3 of 1. dup2 also leaves close-on-exec off, so
    // the targets survive execve.
    const int err = stderrFd >= 0 ? ::fcntl(stderrFd, F_DUPFD, 10) : -1;
    const int three = outFd3 >= 0 ? ::fcntl(outFd3, F_DUPFD, 10) : -1;
    if ((stdoutFd >= 0 && (out < 0 || ::dup2(out, 1) != 1)) || (stderrFd >= 0 && (err < 0 || ::dup2(err, 2) != 2)) ||
        (outFd3 >= 0 && (three < 0 || ::dup2(three, 3) != 3))) {
        childSay(path, ": dup2 failed: ", strerrordesc_np(errno), "\n");
        ::_exit(3);
    }
    // Descriptor 3 is spared only when it was set up above; closing from here on also removes the
    // copies at 10 and above.
    const unsigned int firstClosed = outFd3 >= 0 ? 4 : 3;
    if (::syscall(SYS_close_range, firstClosed, ~0U, 0) != 0) {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = firstClosed; fd < max; ++fd) ::close(static_cast<int>(fd));
    }
    // A set-uid root program still has its caller's real user id; here real, effective and saved
    // ids all become root's. Without an effective root id the flag changes nothing.
    if (becomeRoot && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
            childSay(path, ": cannot take root ids: ", strerrordesc_np(errno), "\n");
            ::_exit(255);
        }
    }
    ::execve(path, argv, envp);
    // Reached only when execve failed. The parent learns of it from the wait status: exit code
    // 255, against 3 for a failed dup2.
    childSay("vtap_spawn: execve failed: ", strerrordesc_np(errno), " (", path);
    childSay(")\n");
    ::_exit(255);
}

// A signal that interrupts the wait starts it again. The result 0 only says that the child was
// reaped; how it ended is in *status.
int vtap_wait(pid_t pid, int* status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, status, 0);
        if (r == pid) return 0;
        if (r < 0 && errno != EINTR) return -1;
    }
}
