// Test helper: the init of a private mount and PID namespace with its own
// /run (tmpfs) and /proc. Prints the init's pid (as seen from outside) once
// ready, reaps orphans, and ends when its standard input closes; its end
// ends every process of the namespace. Commands join it with
// `nsenter -t PID -m -p`.
//
// The namespaces are made by a child of this process that ends with _exit,
// never by this process itself: after unshare(CLONE_NEWPID) every later child
// goes into the new namespace, the helper that a leak checker forks at exit
// too, and once that namespace's init has ended no child can be made there,
// so the check failed and the holder ended with an error.
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Process 1 of the namespace: mounts its /run and /proc, says so on ready,
// then reaps orphans until standard input closes.
[[noreturn]] void runInit(int ready) {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::perror("mount");
        ::_exit(3);
    }
    if (::write(ready, "1", 1) != 1) ::_exit(3);
    ::close(ready);
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) ::_exit(0);
        }
    }
}

// The child that makes the namespaces: its next child is their init. It
// passes the init's pid up on report and ends with the init's status.
[[noreturn]] void runMaker(int report) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        std::perror("unshare");
        ::_exit(2);
    }
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(2);
    const pid_t init = ::fork();
    if (init < 0) ::_exit(2);
    if (init == 0) {
        ::close(ready[0]);
        ::close(report);
        runInit(ready[1]);
    }
    ::close(ready[1]);
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) ::_exit(3);
    if (::write(report, &init, sizeof init) != static_cast<ssize_t>(sizeof init)) ::_exit(3);
    ::close(report);
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main() {
    int report[2];
    if (::pipe(report) != 0) return 2;
    const pid_t maker = ::fork();
    if (maker < 0) return 2;
    if (maker == 0) {
        ::close(report[0]);
        runMaker(report[1]);
    }
    ::close(report[1]);
    pid_t init = -1;
    const bool told = ::read(report[0], &init, sizeof init) == static_cast<ssize_t>(sizeof init);
    ::close(report[0]);
    if (told) {
        std::printf("%d\n", static_cast<int>(init));
        std::fflush(stdout);
    }
    int status = 0;
    while (::waitpid(maker, &status, 0) < 0 && errno == EINTR) {
    }
    if (!told) return 3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
