/*
 * Sets permission bits through the system's chmod and returns errno directly on failure.
 */
#include "JzfUtils.h"

#include <sys/stat.h>

#include <cerrno>

namespace jelvan {

int JzfUtils::chmod(const std::string& path, unsigned short mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
    return errno;
}

}  // namespace jelvan
