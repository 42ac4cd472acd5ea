// The permission bits of the product's files, and whose they are.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "JzfUtils.h"

namespace jelvan {

int JzfUtils::chmod(const std::string& path, unsigned short mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

std::uint32_t JzfUtils::sgetUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace jelvan
