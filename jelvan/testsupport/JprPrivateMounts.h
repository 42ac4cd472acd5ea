#pragma once
// Test support: the calling thread in a mount namespace of its own for a
// scope, back in the one it came from afterwards. What the test mounts
// meanwhile never reaches the machine: a tmpfs on a fixed path (/run), and
// an overlay on /etc in which useradd, groupadd and the programs under test
// meet the test's own users and groups while the machine's account files stay
// as they were. Children and threads the thread starts meanwhile are in the
// namespace too; it goes, with its users, once no process is left in it.
// Needs root; the test decides whether to skip and says why.
//
//   PrivateMounts ns;
//   if (!ns.entered() || !ns.privateEtc()) GTEST_SKIP() << ns.why();
//   system("useradd -M scratch");               // only in here
//   ...
//   EXPECT_EQ(ns.hostAccountsChanged(), "");    // the machine's files untouched
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "JprSkip.h"

namespace jelvan {
namespace testsupport {

class PrivateMounts {
public:
    PrivateMounts() {
        if (::geteuid() != 0) {
            mWhy = kSkipNeedsRoot;
            return;
        }
        mOrig = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        mCwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (mOrig < 0 || mCwd < 0) {
            mWhy = failed("cannot open the mount namespace or the working directory");
            return;
        }
        // Only this thread moves: other threads of the program keep theirs.
        if (::unshare(CLONE_NEWNS) != 0) {
            mWhy = noNamespaces(failed("unshare of a mount namespace"));
            return;
        }
        mEntered = true;
        // Our mounts never propagate back to the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
            mWhy = failed("cannot make / a slave mount");
            leave();
        }
    }
    ~PrivateMounts() {
        leave();
        if (mHostEtc >= 0) ::close(mHostEtc);
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    bool entered() const { return mEntered; }
    // Why the namespace or a mount in it could not be made.
    const std::string& why() const { return mWhy; }

    // A tmpfs on dir (for instance /run, where /var/run leads).
    bool tmpfsOn(const std::string& dir, const std::string& options = "mode=0755") {
        if (!mEntered) return false;
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            mWhy = failed("cannot mount a tmpfs on " + dir);
            return false;
        }
        return true;
    }

    // An overlay on /etc whose changes stay in a tmpfs of this namespace.
    // The machine's account files are read first: hostAccountsChanged then
    // compares with them.
    bool privateEtc() {
        if (!mEntered) return false;
        // Opened before the overlay covers it: the machine's /etc itself.
        mHostEtc = ::open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mHostEtc < 0) {
            mWhy = failed("cannot open /etc");
            return false;
        }
        mSnapshot.clear();
        for (const char* name : accountFiles()) mSnapshot.emplace_back(name, readAt(mHostEtc, name));
        // Upper and work directories on a tmpfs mounted on a scratch
        // directory only long enough to mount the overlay: nothing of it
        // stays on the machine.
        char tmpl[] = "/tmp/qbx-etc-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            mWhy = failed("cannot make a scratch directory");
            return false;
        }
        const std::string scratch = tmpl;
        bool ok = ::mount("tmpfs", tmpl, "tmpfs", 0, "mode=0755") == 0;
        if (!ok) mWhy = failed("cannot mount a tmpfs for the overlay");
        ok = ok && ::mkdir((scratch + "/upper").c_str(), 0755) == 0 && ::mkdir((scratch + "/work").c_str(), 0755) == 0;
        const std::string opts = "lowerdir=/etc,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
        if (ok && ::mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0) {
            mWhy = failed("cannot mount an overlay on /etc");
            ok = false;
        }
        // The overlay holds its upper layer without the scratch mount.
        (void)::umount2(tmpl, MNT_DETACH);
        ::rmdir(tmpl);
        return ok;
    }

    // The machine's account files whose bytes differ from what privateEtc
    // read (names, space-separated); empty when every one is as it was.
    std::string hostAccountsChanged() const {
        if (mHostEtc < 0) return "(no snapshot: privateEtc was not called)";
        std::string changed;
        for (const auto& entry : mSnapshot) {
            if (readAt(mHostEtc, entry.first.c_str()) != entry.second) {
                changed += (changed.empty() ? "" : " ") + entry.first;
            }
        }
        return changed;
    }

    // Back in the namespace the thread came from.
    void leave() {
        if (mEntered) {
            // Joining takes file-system attributes that no other thread shares.
            if (::unshare(CLONE_FS) != 0 || ::setns(mOrig, CLONE_NEWNS) != 0) std::abort();
            if (::fchdir(mCwd) != 0) std::abort();  // never go on somewhere else
            mEntered = false;
        }
        if (mOrig >= 0) ::close(mOrig);
        if (mCwd >= 0) ::close(mCwd);
        mOrig = mCwd = -1;
    }

private:
    static std::vector<const char*> accountFiles() {
        return {"passwd", "group", "shadow", "gshadow", "subuid", "subgid"};
    }
    // The file's bytes; "(absent)" when it cannot be read.
    static std::string readAt(int dirFd, const char* name) {
        const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "(absent)";
        std::string bytes;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return bytes;
    }
    static std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

    int mOrig = -1;
    int mCwd = -1;
    int mHostEtc = -1;
    bool mEntered = false;
    std::string mWhy;
    std::vector<std::pair<std::string, std::string>> mSnapshot;
};

}  // namespace testsupport
}  // namespace jelvan
