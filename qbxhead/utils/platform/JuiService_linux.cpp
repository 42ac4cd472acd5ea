// The run of the service tool, and the service's unit under systemd.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "JprLog.h"
#include "JprText.h"
#include "JuiService.h"
#include "JzfFile.h"

namespace jelvan {

namespace {
const char kSystemctl[] = "/usr/bin/systemctl";
const char kUnitName[] = "qubrix.service";
// Children of the tool see only this: no PATH, IFS or LD_* of the caller.
const char* const kFixedEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", nullptr};

std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(&a[0]);
    v.push_back(nullptr);
    return v;
}

// Sends all of text on a stream socket; a reader that has gone is not an
// error of ours, and raises no SIGPIPE in a process with other threads.
void sendAllTo(int fd, const std::string& text) {
    std::size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

int waitFor(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return 0;
        if (errno != EINTR) return -1;
    }
}

// Runs a system program as root (all ids) with the fixed environment and
// standard input on /dev/null; its exit status, or -1 with a reason.
int runAsRoot(std::vector<std::string> args, std::string& reason) {
    std::vector<char*> argv = argvOf(args);
    const pid_t pid = ::fork();
    if (pid < 0) {
        reason = getStrError(errno);
        return -1;
    }
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
        // The real ids too: systemctl asks polkit when its real uid is not root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) ::_exit(126);
        ::closefrom(3);
        ::execve(argv[0], argv.data(), const_cast<char* const*>(kFixedEnv));
        ::_exit(127);
    }
    int status = 0;
    if (waitFor(pid, status) != 0) {
        reason = getStrError(errno);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        reason = "ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    const int code = WEXITSTATUS(status);
    if (code != 0) reason = "exit status " + std::to_string(code);
    return code;
}

bool systemctl(std::ostream& err, const JuiUtils::SvcPlace& place, const std::vector<std::string>& verb) {
    std::vector<std::string> args{kSystemctl};
    if (!place.root.empty()) args.push_back("--root=" + place.root);
    args.insert(args.end(), verb.begin(), verb.end());
    std::string reason;
    if (runAsRoot(args, reason) == 0) return true;
    err << "Error: '" << kSystemctl;
    for (std::size_t i = 1; i < args.size(); ++i) err << " " << args[i];
    err << "' failed: " << reason << "\n";
    return false;
}

std::string wantsPath(const JuiUtils::SvcPlace& place) {
    return place.unitDir() + "/multi-user.target.wants/" + kUnitName;
}

bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What lay at the unit's path and whether the service was enabled, taken
// before install or uninstall changes either, so that a failed run puts both
// back: a failed command leaves the service as it found it.
struct UnitBefore {
    // kOther: something that cannot be made again (a directory, a pipe, a
    // file we cannot read); put back is to leave the path alone.
    enum Kind { kNone, kFile, kLink, kOther } kind = kNone;
    std::string bytes;  // kFile: the unit's text; kLink: where the link leads
    int mode = 0644;
    bool enabled = false;
};

// The unit at path as a regular file: its text and mode; false for anything else.
bool readUnitFile(const std::string& path, std::string& bytes, int& mode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    mode = static_cast<int>(st.st_mode & 07777);
    return true;
}

UnitBefore unitBefore(const JuiUtils::SvcPlace& place) {
    UnitBefore b;
    b.enabled = present(wantsPath(place));
    const std::string path = place.unitPath();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return b;
    b.kind = UnitBefore::kOther;
    if (S_ISREG(st.st_mode)) {
        if (readUnitFile(path, b.bytes, b.mode)) b.kind = UnitBefore::kFile;
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
            b.kind = UnitBefore::kLink;
            b.bytes.assign(target, static_cast<std::size_t>(n));
        }
    }
    return b;
}

// Undoes a failed install or uninstall; every step that fails is said on err.
void putBack(std::ostream& err, const JuiUtils::SvcPlace& place, const UnitBefore& before) {
    const std::string path = place.unitPath();
    bool ok = true;
    // Disabled while the unit it reads is still there.
    if (present(wantsPath(place)) && !before.enabled) ok = systemctl(err, place, {"disable", kUnitName}) && ok;
    std::string reason, bytes;
    int mode = 0;
    switch (before.kind) {
        case UnitBefore::kFile:
            if (readUnitFile(path, bytes, mode) && bytes == before.bytes && mode == before.mode) break;
            if (!JzfFile::writeAtomically(path, before.bytes, before.mode, reason)) {
                err << "Error: cannot write '" << path << "' back: " << reason << "\n";
                ok = false;
            }
            break;
        case UnitBefore::kNone:
        case UnitBefore::kLink:
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                err << "Error: cannot remove '" << path << "': " << getStrError(errno) << "\n";
                ok = false;
            } else if (before.kind == UnitBefore::kLink && ::symlink(before.bytes.c_str(), path.c_str()) != 0) {
                err << "Error: cannot make the link '" << path << "' again: " << getStrError(errno) << "\n";
                ok = false;
            }
            break;
        case UnitBefore::kOther:
            break;
    }
    if (before.enabled && !present(wantsPath(place))) ok = systemctl(err, place, {"enable", kUnitName}) && ok;
    if (place.root.empty()) ok = systemctl(err, place, {"daemon-reload"}) && ok;
    err << (ok ? "The boot-time service was put back as it was.\n"
               : "Error: the boot-time service could not be put back as it was.\n");
}

}  // namespace

bool JuiUtils::requireSystemd(std::ostream& err, const SvcPlace& place) {
    const std::string init = initName(place);
    if (init == "systemd") return true;
    err << "Error: systemd is not running on this machine (PID 1 is '" << (init.empty() ? "unknown" : init)
        << "'); the boot-time service needs it. Nothing was changed.\n";
    return false;
}

bool JuiUtils::isQbxSvcInstalled(const std::string& unitPath) {
    struct stat st;
    return ::lstat(unitPath.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode);
}

std::string JuiUtils::initName(const SvcPlace& place) {
    std::ifstream in(place.initCommPath());
    std::string name;
    if (!std::getline(in, name)) return std::string();
    return name.substr(0, 64);
}

int JuiUtils::exec_QbxSvcCfgAt(const std::string& toolPath, QbxSvcOpType op, const std::string& user,
                               const std::string& password, const std::string& location) {
    if (op == kSvcNothing) return kSvcSkipped;
    std::vector<std::string> args = qbxSvcCfgArgs(toolPath, op, user, location);
    std::vector<char*> argv = argvOf(args);
    std::string path = toolPath;
    // The child's environment: ours, without any password variable of ours.
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "QUBRIX_DEFUSER_PWD=", 19) != 0) envText.emplace_back(*e);
    }
    std::vector<char*> envp = argvOf(envText);
    // The tool's standard input: a socket, so that writing to a tool that
    // has gone raises no SIGPIPE (MSG_NOSIGNAL) without touching signals.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        JLOG_WARNING("cannot run service command: '%s' : %s", toolPath, getStrError(errno));
        return kSvcNotRun;
    }
    int execErr[2];
    const bool haveErrPipe = ::pipe2(execErr, O_CLOEXEC) == 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(fds[0], 0) < 0) ::_exit(127);
        ::execve(path.c_str(), argv.data(), envp.data());
        const int e = errno;
        // A write that fails leaves the parent the pipe's end without a reason: "not run" all the same.
        const ssize_t told = haveErrPipe ? ::write(execErr[1], &e, sizeof e) : 0;
        (void)told;
        ::_exit(127);
    }
    const int forkErr = errno;
    ::close(fds[0]);
    if (haveErrPipe) ::close(execErr[1]);
    int result = kSvcNotRun;
    if (pid < 0) {
        JLOG_WARNING("cannot run service command: '%s' : %s", toolPath, getStrError(forkErr));
    } else {
        // The password and its line end on the tool's standard input.
        if (op == kSvcInstall) sendAllTo(fds[1], password + "\n");
        ::close(fds[1]);
        fds[1] = -1;
        int startErr = 0;
        const bool notStarted = haveErrPipe && ::read(execErr[0], &startErr, sizeof startErr) == sizeof startErr;
        int status = 0;
        if (waitFor(pid, status) != 0) {
            JLOG_WARNING("cannot run service command: '%s' : %s", toolPath, getStrError(errno));
        } else if (notStarted) {
            JLOG_WARNING("cannot run service command: '%s' : %s", toolPath, getStrError(startErr));
        } else if (WIFSIGNALED(status)) {
            JLOG_WARNING("error launching %s (%d)", toolPath, static_cast<int>(op));
            result = kSvcSignalled;
        } else if (WEXITSTATUS(status) != 0) {
            JLOG_WARNING("error running %s (%d,%d)", toolPath, WEXITSTATUS(status), static_cast<int>(op));
            result = kSvcFailed;
        } else {
            result = op == kSvcInstall ? kSvcInstalled : kSvcUninstalled;
        }
    }
    if (fds[1] >= 0) ::close(fds[1]);
    if (haveErrPipe) ::close(execErr[0]);
    return result;
}

int JuiUtils::installQbxSvc(std::ostream& err, const SvcPlace& place) {
    if (!requireSystemd(err, place)) return -1;
    const std::string text = makeQbxSvcUnitText(place.programDir);
    if (text.empty()) {
        err << "Error: the program directory '" << place.programDir
            << "' cannot be named in a systemd unit (only letters, digits and / . _ - + are allowed).\n";
        return -1;
    }
    struct stat st;
    if (::stat(place.unitDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err << "Error: no systemd unit directory at '" << place.unitDir() << "'.\n";
        return -1;
    }
    const UnitBefore before = unitBefore(place);
    std::string reason;
    if (!JzfFile::writeAtomically(place.unitPath(), text, 0644, reason)) {
        err << "Error: cannot write '" << place.unitPath() << "': " << reason << "\n";
        return -1;
    }
    if ((place.root.empty() && !systemctl(err, place, {"daemon-reload"})) ||
        !systemctl(err, place, {"enable", kUnitName})) {
        putBack(err, place, before);
        return -1;
    }
    return 0;
}

int JuiUtils::uninstallQbxSvc(std::ostream& err, const SvcPlace& place) {
    if (!requireSystemd(err, place)) return -1;
    if (!isQbxSvcInstalled(place.unitPath())) return 0;
    const UnitBefore before = unitBefore(place);
    bool ok = systemctl(err, place, {"disable", kUnitName});
    if (ok && ::unlink(place.unitPath().c_str()) != 0) {
        err << "Error: cannot remove '" << place.unitPath() << "': " << getStrError(errno) << "\n";
        ok = false;
    }
    if (ok && place.root.empty()) ok = systemctl(err, place, {"daemon-reload"});
    if (!ok) {
        putBack(err, place, before);
        return -1;
    }
    return 0;
}

}  // namespace jelvan
