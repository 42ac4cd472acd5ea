#pragma once
// Test support: the process's umask set for one scope and restored at its
// end, for tests of the modes that files get whatever the umask.
#include <sys/stat.h>

namespace jelvan {
namespace testsupport {

class JprUmask {
public:
    explicit JprUmask(mode_t mask) : mSaved(::umask(mask)) {}
    ~JprUmask() { ::umask(mSaved); }
    JprUmask(const JprUmask&) = delete;
    JprUmask& operator=(const JprUmask&) = delete;

private:
    mode_t mSaved;
};

}  // namespace testsupport
}  // namespace jelvan
