// Test helper: the init of a private mount and PID namespace with its own
// /run (tmpfs) and /proc. Prints the init's pid (as seen from outside) once
// ready, reaps orphans, and ends when its standard input closes; its end
// ends every process of the namespace. Commands join it with
// `nsenter -t PID -m -p`.
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main() {
    int ready[2];
    if (::pipe(ready) != 0) return 2;
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        std::perror("unshare");
        return 2;
    }
    const pid_t init = ::fork();
    if (init < 0) return 2;
    if (init == 0) {
        ::close(ready[0]);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            std::perror("mount");
            ::_exit(3);
        }
        if (::write(ready[1], "1", 1) != 1) ::_exit(3);
        ::close(ready[1]);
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
    ::close(ready[1]);
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) return 3;
    std::printf("%d\n", static_cast<int>(init));
    std::fflush(stdout);
    int status = 0;
    ::waitpid(init, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
