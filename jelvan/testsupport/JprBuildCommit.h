#pragma once
// The commit a program's version line must name, as the build would take it
// now: git rev-parse --short HEAD of the sources, or "unknown" when they have
// no .git (a release tarball) or git cannot tell. A test comparing with it
// also finds a build that missed a new HEAD.
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace jelvan {
namespace testsupport {

inline std::string expectedBuildCommit(const std::string& sourceDir) {
    struct stat st;
    if (::stat((sourceDir + "/.git").c_str(), &st) != 0) return "unknown";
    std::string head;
    const std::string command = "git -C '" + sourceDir + "' rev-parse --short HEAD 2>/dev/null";
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, f) != nullptr) head += buf;
        if (::pclose(f) != 0) head.clear();
    }
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    if (head.empty() || head.find_first_not_of("0123456789abcdef") != std::string::npos) return "unknown";
    return head;
}

}  // namespace testsupport
}  // namespace jelvan
