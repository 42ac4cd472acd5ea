#pragma once
// Test support: the calling thread inside a network namespace for a scope
// (threads it starts meanwhile are in it too), back in its own afterwards.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace jelvan {
namespace testsupport {

class InNetNs {
public:
    // name as made by `ip netns add`.
    explicit InNetNs(const std::string& name)
        : mOrig(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)),
          mTarget(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC)) {
        mEntered = mOrig >= 0 && mTarget >= 0 && ::setns(mTarget, CLONE_NEWNET) == 0;
    }
    ~InNetNs() {
        if (mEntered && ::setns(mOrig, CLONE_NEWNET) != 0) std::abort();  // never go on in the wrong namespace
        if (mOrig >= 0) ::close(mOrig);
        if (mTarget >= 0) ::close(mTarget);
    }
    InNetNs(const InNetNs&) = delete;
    InNetNs& operator=(const InNetNs&) = delete;
    bool entered() const { return mEntered; }

private:
    int mOrig;
    int mTarget;
    bool mEntered = false;
};

}  // namespace testsupport
}  // namespace jelvan
