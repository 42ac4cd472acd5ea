// The app programs' calls into Linux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QxaOs.h"

namespace qubrix {

namespace {

// The child that SIGTERM, SIGINT and SIGHUP are passed on to; 0: none.
// The signals are blocked and taken with sigtimedwait while the child runs,
// never in a handler: a handler can be deferred until the next library call
// (the sanitizers' runtimes defer it) while this program sits in waitpid.
pid_t gForwardTo = 0;

sigset_t termSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    return set;
}

std::vector<char*> cArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

pid_t qxaSpawnBound(const std::vector<std::string>& argv, int inFd, int outFd, int errFd) {
    if (argv.empty()) return -1;
    std::vector<char*> args = cArgv(argv);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) return child < 0 ? -1 : child;
    // The death signal is set before the check, so a parent that ended in
    // between is noticed either way.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    const int fds[3] = {inFd, outFd, errFd};
    for (int i = 0; i < 3; ++i)
        if (fds[i] >= 0 && fds[i] != i && ::dup2(fds[i], i) < 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int qxaWaitChild(pid_t pid) {
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            qxaAwaitForwarding(kQxaWaitSliceMs);
            continue;
        }
        if (r != pid) return -1;
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    }
}

void qxaExecInPlace(const std::vector<std::string>& argv, int outFd, std::string& why) {
    if (argv.empty()) {
        why = "no program";
        return;
    }
    std::vector<char*> args = cArgv(argv);
    if (outFd >= 0 && (::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0)) {
        why = std::string("cannot direct the output: ") + std::strerror(errno);
        return;
    }
    ::execv(args[0], args.data());
    why = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno);
}

void qxaForwardTermSignals(pid_t child) {
    gForwardTo = child;
    const sigset_t set = termSignals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool qxaAwaitForwarding(int waitMs) {
    const sigset_t set = termSignals();
    struct timespec ts;
    ts.tv_sec = waitMs / 1000;
    ts.tv_nsec = static_cast<long>(waitMs % 1000) * 1000000L;
    if (::sigtimedwait(&set, nullptr, &ts) < 0) return false;
    if (gForwardTo > 0) ::kill(gForwardTo, SIGTERM);
    return true;
}

void qxaStopForwarding() {
    gForwardTo = 0;
    // A signal that came with the child's end is taken here, so the private
    // files are still removed; later ones take their default action again.
    const sigset_t set = termSignals();
    const struct timespec none = {0, 0};
    while (::sigtimedwait(&set, nullptr, &none) > 0) {
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::string qxaMakePrivateDir(const std::string& prefix) {
    const char* tmp = ::getenv("TMPDIR");
    std::string dir = (tmp && *tmp == '/') ? tmp : "/tmp";
    std::string pattern = dir + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return std::string();  // mkdtemp makes it 0700
    return std::string(buf.data());
}

bool qxaStartJanitor(const std::string& dir) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[1]);
        // Its own session: a terminal's signals to the program's group do not
        // end it before it has cleaned up.
        ::setsid();
        // Nothing of the program's descriptors is held: a reader of its
        // output sees the end when the program ends.
        const int null = ::open("/dev/null", O_RDWR);
        for (int i = 0; i < 3 && null >= 0; ++i) ::dup2(null, i);
        char c;
        for (;;) {
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        const std::string rm = "/bin/rm";
        const std::vector<std::string> argv = {rm, "-rf", "--", dir};
        std::vector<char*> args = cArgv(argv);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    // The write end stays open in this program alone (close-on-exec): its
    // end, in any way, is the janitor's end of file.
    return true;
}

int qxaRunFilter(const std::vector<std::string>& argv, const std::string& input, const std::string& outPath) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return -1;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out);
        return -1;
    }
    const pid_t child = qxaSpawnBound(argv, in[0], out, -1);
    ::close(in[0]);
    ::close(out);
    if (child < 0) {
        ::close(in[1]);
        return -1;
    }
    struct sigaction ignore, old;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    writeAll(in[1], input);
    ::close(in[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    return qxaWaitChild(child);
}

bool qxaWritePrivateFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text);
    return ::close(fd) == 0 && ok;
}

int qxaOpenAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

int qxaTextDescriptor(const std::string& text) {
    const int fd = ::memfd_create("qbx-config", 0);
    if (fd < 0) return -1;
    if (!writeAll(fd, text) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> qxaIpv4Interfaces() {
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return names;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) || !a->ifa_name) continue;
        const std::string name = a->ifa_name;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    ::freeifaddrs(list);
    return names;
}

bool qxaTcpAccepts(const std::string& ipv4, int port, int timeoutMs) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, ipv4.c_str(), &sa.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    if (!accepted && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        accepted = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    return accepted;
}

}  // namespace qubrix
