#pragma once
// Test helpers of the operator node: small identities (512-bit RSA, made
// once per program), signed datums and their parameters as bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "JdbUtils.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace qoptest {

using jelvan::JipMyHostID;

constexpr std::int64_t kT0 = 1700000000000000;  // the tests' "now", microseconds

inline JipMyHostID::ConstPtr identity(const std::string& name) {
    jelvan::JprCrypto::setupOpenSSL();
    return JipMyHostID::createRandom(64, jelvan::ALG_RSA, 2, "", name);
}

struct Ids {
    JipMyHostID::ConstPtr alice = identity("alice.test"), bob = identity("bob.test"), carol = identity("carol.test");
};
inline Ids& ids() {
    static Ids i;
    return i;
}

inline std::string bytesOf(const jelvan::JtvValueBase& v) {
    return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen());
}
inline std::string hostIdOf(const JipMyHostID& id) { return bytesOf(*jelvan::JtvVal_HOST_ID::create(id)); }
inline std::string hitOf(const JipMyHostID& id) {
    return std::string(reinterpret_cast<const char*>(id.refHITPtr()->data()), 16);
}
inline std::string datum(const JipMyHostID& id, const std::string& key, const std::string& value, std::int32_t nonce,
                         std::uint32_t ttl, std::int64_t ctime = kT0, const std::string& annex = "") {
    return bytesOf(*jelvan::JtvVal_DHT_DATUM::create(id, key, value, annex, nonce, ttl, ctime));
}
inline std::string removal(const JipMyHostID& remover, const JipMyHostID& putter, const std::string& key,
                           const std::string& value, std::int32_t nonce, std::uint32_t ttl = 600,
                           std::int64_t ctime = kT0 + 1000) {
    const auto token = jelvan::JdbUtils::createRemLicStr(putter, static_cast<std::uint32_t>(nonce), value, key);
    return datum(remover, key, *token, -1, ttl, ctime);
}

// A shell command run to its end: its exit status (-1 when it did not
// exit) and everything it wrote to standard output and error.
struct Ran {
    int status = -1;
    std::string out;
};
inline Ran runShell(const std::string& command) {
    Ran r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A child program of a test (a node or a saver that the test kills with -9
// at its moment), its standard output read line by line.
class ChildLines {
public:
    ChildLines(const std::string& program, const std::vector<std::string>& args) {
        int pipeFd[2];
        if (::pipe(pipeFd) != 0) return;
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(pipeFd[1], 1);
            ::close(pipeFd[0]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFd[1]);
        mIn = ::fdopen(pipeFd[0], "r");
    }
    ~ChildLines() {
        kill();
        if (mIn) std::fclose(mIn);
    }
    ChildLines(const ChildLines&) = delete;
    ChildLines& operator=(const ChildLines&) = delete;

    // The next line it wrote, its newline kept; false once its output ended.
    bool next(std::string& line) {
        char got[256];
        if (!mIn || !std::fgets(got, sizeof got, mIn)) return false;
        line = got;
        return true;
    }
    // Killed with SIGKILL: true when that is what ended it (it still ran).
    bool kill() {
        if (mPid <= 0) return false;
        ::kill(mPid, SIGKILL);
        int st = 0;
        ::waitpid(mPid, &st, 0);
        mPid = -1;
        return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    }

private:
    pid_t mPid = -1;
    FILE* mIn = nullptr;
};

// The fresh directories of this program, removed when it ends normally
// (QBX_KEEP_TEST_DIRS keeps them for a post-mortem). Only by the process
// that made them: a forked child that exits must not take them away.
struct FreshDirs {
    pid_t owner = ::getpid();
    std::mutex lock;
    std::set<std::string> dirs;
    ~FreshDirs() {
        if (::getpid() != owner) return;
        if (std::getenv("QBX_KEEP_TEST_DIRS") != nullptr) {
            if (!dirs.empty()) std::fprintf(stderr, "test files kept in %s and others\n", dirs.begin()->c_str());
            return;
        }
        for (const std::string& d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
};
inline FreshDirs& freshDirs() {
    static FreshDirs f;
    return f;
}

// A fresh directory of this test program.
inline std::string freshDir(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    // One directory, also for a parameterised case's name ("Case/Sqlite"):
    // a nested one would leave its parent behind.
    std::string leaf = name;
    std::replace(leaf.begin(), leaf.end(), '/', '-');
    std::string dir = std::string(base ? base : "/tmp") + "/qop-" + std::to_string(::getpid()) + "-" + leaf;
    // In the process: a shell's rm and mkdir are three process starts. Not
    // testsupport's freshDirAt: helper programs without GoogleTest use this kit.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec || !std::filesystem::create_directories(dir, ec) || ec) return "";
    FreshDirs& made = freshDirs();
    std::lock_guard<std::mutex> g(made.lock);
    made.dirs.insert(dir);
    return dir;
}

}  // namespace qoptest
