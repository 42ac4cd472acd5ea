// The running executable's path from the process file system.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include "JpsPaths.h"

namespace jelvan {

boost::filesystem::path JpsUtils::getExePath() {
    char linkBuf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", linkBuf, sizeof linkBuf - 1);
    if (n <= 0) return boost::filesystem::path();
    linkBuf[n] = '\0';
    // realpath writes up to PATH_MAX bytes, which is what this buffer holds.
    static_assert(PATH_MAX <= 4096, "realpath buffer too small");
    char resolved[4096];
    if (!::realpath(linkBuf, resolved)) return boost::filesystem::path();
    return boost::filesystem::path(resolved);
}

}  // namespace jelvan
