// The back end's management socket and its detached start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "detail/JuiBackendProc.h"

extern char** environ;

namespace jelvan {

int juiListenLoopback(int backlog, int& fd, std::uint16_t& port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        const int err = errno;
        ::close(fd);
        fd = -1;
        return err;
    }
    port = ntohs(a.sin_port);
    return 0;
}

int juiSpawnDetached(const std::string& program, const std::vector<std::string>& argv, int listenFd, pid_t& pid,
                     int& execError) {
    execError = 0;
    // Everything is made before the fork: the child of a threaded process
    // may only make system calls until it runs the program.
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "LISTEN_", 7) != 0) env.emplace_back(*e);
    }
    const std::string pidKey = "LISTEN_PID=";
    std::size_t pidEntry = 0;
    if (listenFd >= 0) {
        env.emplace_back("LISTEN_FDS=1");
        env.push_back(pidKey + std::string(20, '\0'));
        pidEntry = env.size() - 1;
    }
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    char* pidDigits = listenFd >= 0 ? env[pidEntry].data() + pidKey.size() : nullptr;

    // The child tells of a failed exec through this pipe; a successful one
    // closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err;
    }
    if (pid == 0) {
        // Out of the way of the descriptors we set up below.
        const int reportFd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 64);
        if (reportFd < 0) ::_exit(126);
        ::setsid();  // no terminal: closing the front end's ends nothing here
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        int keep = 2;
        if (listenFd >= 0) {
            if (listenFd != 3) ::dup2(listenFd, 3);
            ::fcntl(3, F_SETFD, 0);
            keep = 3;
            char tmp[20];
            int n = 0;
            for (long v = ::getpid(); v > 0 && n < 19; v /= 10) tmp[n++] = static_cast<char>('0' + v % 10);
            for (int i = 0; i < n; ++i) pidDigits[i] = tmp[n - 1 - i];
            pidDigits[n] = '\0';
        }
        // Nothing else of ours: the bus, the log, the cookie stay here. The
        // report pipe closes on exec by itself.
        if (reportFd > keep + 1) ::syscall(SYS_close_range, keep + 1, reportFd - 1, 0);
        ::syscall(SYS_close_range, reportFd + 1, ~0U, 0);
        ::execve(program.c_str(), cargv.data(), cenv.data());
        const int err = errno;
        (void)!::write(reportFd, &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        execError = err;
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}

void juiCloseFd(int fd) {
    if (fd >= 0) ::close(fd);
}

std::uint32_t juiOwnUid() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace jelvan
