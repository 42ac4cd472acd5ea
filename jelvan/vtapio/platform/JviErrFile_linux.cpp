// The helpers' standard error file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "JviTapConstants.h"
#include "detail/JviErrFile.h"

namespace jelvan {

JviErrFile::JviErrFile() : mFd(-1) {
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s", kHelperErrFileTemplate);
    mFd = ::mkostemp(tmpl, O_CLOEXEC);
    // Only the descriptor is needed: no name is left behind.
    if (mFd >= 0) ::unlink(tmpl);
}

JviErrFile::~JviErrFile() {
    if (mFd >= 0) ::close(mFd);
}

std::string JviErrFile::takeText(std::size_t maxBytes) {
    std::string text;
    if (mFd < 0) return text;
    text.resize(maxBytes);
    std::size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::pread(mFd, &text[got], maxBytes - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    // The helper wrote with its own offset (shared with ours): both go back to the start.
    if (::ftruncate(mFd, 0) == 0) ::lseek(mFd, 0, SEEK_SET);
    return text;
}

}  // namespace jelvan
