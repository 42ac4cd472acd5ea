#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "detail/JprFsOps.h"

namespace jelvan {

std::string jprMakeDirs(const std::string& dir) {
    if (dir.empty()) return std::string();
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::strerror(errno);
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "Not a directory";
    return std::string();
}

bool jprPathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int jprRenamePath(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int jprChmodPath(const std::string& path, unsigned short mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

}  // namespace jelvan
