#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "JprDurableFile.h"
#include "QopFiles.h"

namespace qbxop {

namespace {

std::string why(const std::string& what, const std::string& path) { return what + " '" + path + "': " + strerror(errno); }

// A durable write in the operator's words: placeWord names a failure to give
// the new file its name.
bool durableWrite(const std::string& path, const std::string& bytes, unsigned mode, bool replace,
                  const char* placeWord, std::string& errorText) {
    const jelvan::JprDurableWrite r = jelvan::jprWriteDurably(path, bytes, static_cast<int>(mode & 07777), replace);
    if (r) return true;
    errno = r.error;
    const char* what = r.step == jelvan::JprDurableWrite::kWrite   ? "cannot write"
                       : r.step == jelvan::JprDurableWrite::kPlace ? placeWord
                                                                   : "cannot create";
    errorText = why(what, path);
    return false;
}

}  // namespace

bool qopWriteFile(const std::string& path, const std::string& bytes, unsigned mode, bool exclusive,
                  std::string& errorText) {
    return durableWrite(path, bytes, mode, !exclusive, "cannot create", errorText);
}

bool qopReplaceFile(const std::string& path, const std::string& bytes, unsigned mode, std::string& errorText) {
    return durableWrite(path, bytes, mode, true, "cannot replace", errorText);
}

bool qopReadFile(const std::string& path, std::string& bytes, std::string& errorText) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorText = why("cannot open", path);
        return false;
    }
    bytes.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errorText = why("cannot read", path);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool qopMakeDirs(const std::string& path, unsigned mode, std::string& errorText) {
    std::string at;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        at = path.substr(0, pos);
        if (at.empty()) continue;
        struct stat st;
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                errorText = why("cannot make directory", at);
                return false;
            }
            continue;
        }
        if (::mkdir(at.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            errorText = why("cannot make directory", at);
            return false;
        }
    }
    return true;
}

bool qopExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int qopFileMode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool qopReadPassword(const std::string& prompt, std::string& password) {
    password.clear();
    if (::isatty(STDIN_FILENO)) {
        struct termios old;
        if (::tcgetattr(STDIN_FILENO, &old) != 0) return false;
        struct termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        // Echo goes off before the prompt shows: a password typed (or sent by a
        // program) as soon as the prompt appears must not be flushed away.
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return false;
        std::cerr << prompt << std::flush;
        const bool got = static_cast<bool>(std::getline(std::cin, password));
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        return got;
    }
    if (!std::getline(std::cin, password)) return false;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

std::string qopAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

}  // namespace qbxop
