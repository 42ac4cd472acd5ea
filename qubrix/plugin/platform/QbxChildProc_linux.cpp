// Starting, reaping and killing the children of back-end jobs, and the
// one-time secret files handed to them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "detail/QbxChildProc.h"

extern char** environ;

namespace jelvan {

namespace {

// posix_spawn's actions and attributes, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool haveActions = false;
    bool haveAttr = false;
    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttr) posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

QbxChildProc::Ptr QbxChildProc::spawn(const std::string& program, const std::vector<std::string>& argv,
                                      std::string& error) {
    if (program.empty() || argv.empty()) {
        error = std::strerror(EINVAL);
        return Ptr();
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup s;
    int r = posix_spawn_file_actions_init(&s.actions);
    if (r == 0) {
        s.haveActions = true;
        // Every standard stream on /dev/null: a descriptor left closed would
        // be the first one the child opens.
        r = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (r == 0) r = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    if (r == 0) r = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    // The daemon's sockets, TAP and log stay with the daemon.
    if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (r == 0) {
        r = posix_spawnattr_init(&s.attr);
        if (r == 0) s.haveAttr = true;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    // A group of its own, so that a kill reaches what the program started;
    // the signals the daemon's threads block or catch are the child's again.
    if (r == 0) r = posix_spawnattr_setpgroup(&s.attr, 0);
    if (r == 0) r = posix_spawnattr_setsigmask(&s.attr, &none);
    if (r == 0) r = posix_spawnattr_setsigdefault(&s.attr, &defaults);
    if (r == 0)
        r = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (r != 0) {
        error = std::strerror(r);
        return Ptr();
    }
    pid_t pid = 0;
    const bool onPath = program.find('/') == std::string::npos;
    r = onPath ? ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, args.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, args.data(), environ);
    if (r != 0) {
        error = std::strerror(r);
        return Ptr();
    }
    return Ptr(new QbxChildProc(pid));
}

int QbxChildProc::waitEnd() {
    // Wait without reaping, so that the process id stays ours until the
    // reap below, which a kill cannot overtake.
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(mPid), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mLock);
        mReaped = true;  // not our child (any more): never signal it
        return -1;
    }
    std::lock_guard<std::mutex> lock(mLock);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(mPid, &status, 0);
    } while (r < 0 && errno == EINTR);
    mReaped = true;
    return r == mPid ? status : -1;
}

bool QbxChildProc::killGroup() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mReaped) return false;
    // The group's leader is unreaped, so its id still names our group.
    if (::kill(-mPid, SIGKILL) != 0) ::kill(mPid, SIGKILL);
    return true;
}

bool QbxChildProc::hasEnded() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mReaped;
}

bool QbxChildProc::isCleanEnd(int waitStatus) {
    return waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::string qbxWriteSecretFile(const std::string& dir, const std::string& stem, const std::string& text) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    std::string path = dir + "/" + stem + "XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemp makes the file with mode 0600 and O_EXCL.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::string();
    path.assign(name.data());
    std::size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return std::string();
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0600) != 0 || ::close(fd) != 0) {
        ::unlink(path.c_str());
        return std::string();
    }
    return path;
}

bool qbxRemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool qbxRandomBytes(unsigned char* out, std::size_t count) {
    std::size_t off = 0;
    while (off < count) {
        const ssize_t n = ::getrandom(out + off, count - off, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace jelvan
