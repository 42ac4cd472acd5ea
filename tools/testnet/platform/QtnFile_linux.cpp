// Files of the test network: its work directory, the machines'
// installations, text files, and the numbered entries of /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "../QtnOs.h"
#include "QtnOsChild.h"

namespace qtn {

namespace detail {

std::vector<int> numericEntries(const std::string& dir) {
    std::vector<int> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long v = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && v >= 0) found.push_back(static_cast<int>(v));
    }
    ::closedir(d);
    return found;
}

std::vector<int> allPids() {
    std::vector<int> pids = numericEntries("/proc");
    pids.erase(std::remove(pids.begin(), pids.end(), 0), pids.end());
    return pids;
}

}  // namespace detail

std::string makeTempDir(const std::string& templ) {
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

bool copyExecutable(const std::string& from, const std::string& to) {
    // A hard link when both lie on one file system; the program path the
    // kernel reports is then still the machine's own.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && ::chmod(to.c_str(), 0755) == 0;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool installSetuidRoot(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && ::chown(to.c_str(), 0, 0) == 0 && ::chmod(to.c_str(), 04755) == 0;
}

bool writeTextFile(const std::string& path, const std::string& text, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text) && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

std::string readTextFile(const std::string& path) {
    // Plain reads: a file of /proc whose process ends while we read fails
    // with ESRCH, which a file stream throws out of its iterator; here it
    // only ends the text.
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool makeDir(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return ::chmod(path.c_str(), mode) == 0;
}

void setFileCreationMask(unsigned mask) { ::umask(static_cast<mode_t>(mask)); }

}  // namespace qtn
