// The no-echo password prompt over POSIX terminal attributes, and the
// terminal test.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "JprLog.h"
#include "JprText.h"
#include "JuiTerminal.h"

namespace jelvan {

namespace {
constexpr int kMaxInputChars = 255;
}  // namespace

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
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
        const int err = errno;
        JLOG_WARNING("error setting terminal attribute: %s (%d)", getStrError(err), err);
        return std::string();
    }
    std::cout << prompt << std::flush;

    // Room for the longest line, its line end and the terminator.
    char buf[kMaxInputChars + 2];
    std::string line;
    std::clearerr(input);
    if (std::fgets(buf, sizeof buf, input) != nullptr) {
        line.assign(buf);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        } else if (line.size() > static_cast<std::size_t>(kMaxInputChars)) {
            // Cut short, a password would be stored other than typed: the
            // rest of the line is read away and the whole refused.
            int c = 0;
            while ((c = std::fgetc(input)) != EOF && c != '\n') {
            }
            line.assign(line.size(), '\0');
            line.clear();
            JLOG_WARNING("console input longer than %d characters refused", kMaxInputChars);
        }
    } else if (std::ferror(input)) {
        const int err = errno;
        JLOG_WARNING("error reading console input : %s (%d)", getStrError(err), err);
        ::tcsetattr(fd, TCSANOW, &saved);
        return std::string();
    }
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
