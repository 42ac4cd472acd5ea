// The no-echo password prompt over POSIX terminal attributes, and the
// terminal test.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "JprLog.h"
#include "JprText.h"
#include "JuiUtils.h"

namespace jelvan {

namespace {
// Longest input taken in one read, the newline included; the buffer has one more byte for the
// terminating zero.
constexpr int kMaxInputChars = 255;
}

std::string JuiUtils::getNoEchoInputStr(const std::string& prompt, std::FILE* input) {
    const int fd = input ? ::fileno(input) : -1;
    struct termios saved;
    struct termios quiet;
    if (fd < 0 || ::tcgetattr(fd, &saved) != 0) {
        const int err = fd < 0 ? EBADF : errno;
        JLOG_WARNING("error setting terminal attribute: %s (%d)", getStrError(err), err);
        return std::string();
    }
    quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the Enter key's newline with ECHO off, so later output starts on a fresh
    // line.
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
        const int err = errno;
        JLOG_WARNING("error setting terminal attribute: %s (%d)", getStrError(err), err);
        return std::string();
    }
    std::cout << prompt << std::flush;

    char buf[kMaxInputChars + 1];
    std::string line;
    // An end-of-file or error mark left by an earlier read would otherwise linger and confuse the
    // ferror test below.
    std::clearerr(input);
    if (std::fgets(buf, sizeof buf, input) != nullptr) {
        line.assign(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
    } else if (std::ferror(input)) {
        // Kept before the terminal is restored, since that call may change errno. A plain end of
        // file takes neither branch and returns an empty line after the restore below.
        const int err = errno;
        JLOG_WARNING("error reading console input : %s (%d)", getStrError(err), err);
        ::tcsetattr(fd, TCSANOW, &saved);
        return std::string();
    }
    // A failed restore is only logged: the line has been read and is still returned.
    if (::tcsetattr(fd, TCSANOW, &saved) != 0) {
        const int err = errno;
        JLOG_NOTICE("error restoring terminal attribute: %s (%d)", getStrError(err), err);
    }
    return line;
}

bool JuiUtils::isTerminal(std::FILE* stream) {
    const int fd = stream ? ::fileno(stream) : -1;
    return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace jelvan
