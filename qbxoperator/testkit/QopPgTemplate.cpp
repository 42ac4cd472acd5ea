#include "QopPgTemplate.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qoptest {

namespace fs = std::filesystem;

namespace {

// The template's key: a package upgrade changes the server binary's size or
// time, and other options or another owner make another data directory.
std::string templateKey(const std::string& binDir, const std::vector<std::string>& args, const std::string& owner) {
    struct stat st {};
    ::stat((binDir + "/postgres").c_str(), &st);
    std::string text = binDir + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '\n' +
                       owner + '\n';
    for (const std::string& a : args) text += a + '\n';
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a: stable across builds, unlike std::hash
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// The directory of this machine user's templates: ours alone to write (the
// server's user must pass through it as root, hence 0711, not 0700).
bool templatesDir(std::string& dir, std::string& errorText) {
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/qbx-pg-templates-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0711) != 0 && errno != EEXIST) {
        errorText = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Another user's directory there could hand us a data directory of theirs.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0) {
        errorText = dir + " is not a directory that only this user may write";
        return false;
    }
    return true;
}

}  // namespace

bool qopPgRun(std::vector<std::string> argv, const std::string& owner, std::string& output) {
    if (!owner.empty()) {
        const char* runuser = ::access("/usr/sbin/runuser", X_OK) == 0 ? "/usr/sbin/runuser" : "/sbin/runuser";
        argv.insert(argv.begin(), {runuser, "-u", owner, "--"});
    }
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // The server's user may not enter the caller's directory.
        if (::chdir("/") != 0) _exit(126);
        ::execv(cargv[0], cargv.data());
        _exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(out[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

namespace {

bool giveTree(const std::string& root, uid_t uid, gid_t gid) {
    if (::lchown(root.c_str(), uid, gid) != 0) return false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (::lchown(it->path().c_str(), uid, gid) != 0) return false;
    return !ec;
}

// The template's data directory, made now when there is none yet.
bool ensureTemplate(const std::string& binDir, const std::vector<std::string>& args, const std::string& owner,
                    const passwd* pw, std::string& dataOut, std::string& errorText) {
    std::string dir;
    if (!templatesDir(dir, errorText)) return false;
    const std::string final = dir + "/" + templateKey(binDir, args, owner);
    dataOut = final + "/data";
    if (::access((dataOut + "/PG_VERSION").c_str(), F_OK) == 0) return true;
    std::string tmp = final + ".XXXXXX";
    if (!::mkdtemp(&tmp[0])) {
        errorText = "cannot make a directory from " + tmp;
        return false;
    }
    if (pw && ::chown(tmp.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        errorText = "cannot give " + tmp + " to " + owner;
        std::error_code ec;
        fs::remove_all(tmp, ec);
        return false;
    }
    std::vector<std::string> argv{binDir + "/initdb", "-D", tmp + "/data"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (!qopPgRun(argv, owner, out)) {
        errorText = "initdb failed: " + out;
        std::error_code ec;
        fs::remove_all(tmp, ec);
        return false;
    }
    // A program that made it first wins; ours goes.
    if (::rename(tmp.c_str(), final.c_str()) != 0) {
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    if (::access((dataOut + "/PG_VERSION").c_str(), F_OK) != 0) {
        errorText = "no template data directory in " + final;
        return false;
    }
    return true;
}

}  // namespace

bool qopPgFreshData(const std::string& binDir, const std::vector<std::string>& initdbArgs, const std::string& owner,
                    const std::string& dataDir, std::string& errorText) {
    const passwd* pw = nullptr;
    if (!owner.empty() && !(pw = ::getpwnam(owner.c_str()))) {
        errorText = "there is no user '" + owner + "' to run the server";
        return false;
    }
    std::string templ;
    if (!ensureTemplate(binDir, initdbArgs, owner, pw, templ, errorText)) return false;
    // In-process: no cp to spawn, and a plain copy (no hard links) so that
    // no cluster writes into the template or another cluster's files.
    std::error_code ec;
    fs::copy(templ, dataDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || (pw && !giveTree(dataDir, pw->pw_uid, pw->pw_gid)) || ::chmod(dataDir.c_str(), 0700) != 0) {
        errorText = "cannot copy " + templ + " to " + dataDir + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    return true;
}

}  // namespace qoptest
