// The permission bits of the product's files.
#include <sys/stat.h>

#include <cerrno>

#include "JzfUtils.h"

namespace jelvan {

int JzfUtils::chmod(const std::string& path, unsigned short mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

}  // namespace jelvan
