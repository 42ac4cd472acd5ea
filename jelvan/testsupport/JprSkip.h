#pragma once
// Test support: the one way a test says it cannot run on this machine for
// want of root, of namespaces, of a display or of a program it runs, one
// phrasing per reason, so that a run's skips read and grep alike. A kit that
// finds one of these reasons hands the same text up through its why(). The
// macros are for a test that includes GoogleTest; the texts serve any program.
//
//   void SetUp() override {
//       JPR_SKIP_UNLESS_ROOT();
//       if (!lab.open()) JPR_SKIP_NO_NAMESPACES(lab.why());
//       JPR_SKIP_UNLESS_DISPLAY(QtnTestNet::desktopAvailable());
//       JPR_SKIP_UNLESS_INSTALLED("nft", "nftables");
//   }
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace jelvan {
namespace testsupport {

// Namespaces, TAP devices, private mounts and other users are root's.
inline constexpr char kSkipNeedsRoot[] = "needs root";
// The kernel or the container refuses a namespace even to root.
inline constexpr char kSkipNoNamespaces[] = "namespaces are not available";
// The tests of windows run on a virtual X server of their own.
inline constexpr char kSkipNoDisplay[] = "no display: Xvfb or its X tools are not installed";
// A program the test runs is missing; scripts/install-deps.sh installs every one.
inline constexpr char kSkipNotInstalled[] = " is not installed";

inline bool runsAsRoot() { return ::geteuid() == 0; }

// The text of kSkipNoNamespaces with what failed ("ip netns add failed").
inline std::string noNamespaces(const std::string& detail = "") {
    return detail.empty() ? std::string(kSkipNoNamespaces) : std::string(kSkipNoNamespaces) + " (" + detail + ")";
}

// True when program, a path or a name looked for on PATH, can be run.
inline bool installed(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
    for (std::size_t at = 0;;) {
        const std::size_t end = path.find(':', at);
        const std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

// The text of kSkipNotInstalled for program, with the Debian package that
// has it when that is not named as the program.
inline std::string notInstalled(const std::string& program, const std::string& package = "") {
    return program + kSkipNotInstalled + " (scripts/install-deps.sh installs " + (package.empty() ? "it" : package) +
           ")";
}

// "" when program is installed, else the text of notInstalled.
inline std::string missingProgram(const std::string& program, const std::string& package = "") {
    return installed(program) ? std::string() : notInstalled(program, package);
}

}  // namespace testsupport
}  // namespace jelvan

// In a test body or SetUp(): skips the test unless it runs as root.
#define JPR_SKIP_UNLESS_ROOT() \
    if (!::jelvan::testsupport::runsAsRoot()) GTEST_SKIP() << ::jelvan::testsupport::kSkipNeedsRoot
// Skips the test: a namespace it needs could not be made; detail says how.
#define JPR_SKIP_NO_NAMESPACES(detail) GTEST_SKIP() << ::jelvan::testsupport::noNamespaces(detail)
// Skips the test unless available (a display can be had).
#define JPR_SKIP_UNLESS_DISPLAY(available) \
    if (!(available)) GTEST_SKIP() << ::jelvan::testsupport::kSkipNoDisplay
// Skips the test unless the program (a path or a name on PATH) is installed;
// a second argument names its Debian package where that differs.
#define JPR_SKIP_UNLESS_INSTALLED(...)                                                                            \
    if (const std::string jprMissing_ = ::jelvan::testsupport::missingProgram(__VA_ARGS__); !jprMissing_.empty()) \
    GTEST_SKIP() << jprMissing_
