#pragma once
// Test support: the one way a test says it cannot run on this machine for
// want of root, of namespaces or of a display, one phrasing per reason, so
// that a run's skips read and grep alike. A kit that finds one of these
// reasons hands the same text up through its why(). The macros are for a
// test that includes GoogleTest; the texts serve any program.
//
//   void SetUp() override {
//       JPR_SKIP_UNLESS_ROOT();
//       if (!lab.open()) JPR_SKIP_NO_NAMESPACES(lab.why());
//       JPR_SKIP_UNLESS_DISPLAY(QtnTestNet::desktopAvailable());
//   }
#include <unistd.h>

#include <string>

namespace jelvan {
namespace testsupport {

// Namespaces, TAP devices, private mounts and other users are root's.
inline constexpr char kSkipNeedsRoot[] = "needs root";
// The kernel or the container refuses a namespace even to root.
inline constexpr char kSkipNoNamespaces[] = "namespaces are not available";
// The tests of windows run on a virtual X server of their own.
inline constexpr char kSkipNoDisplay[] = "no display: Xvfb or its X tools are not installed";

inline bool runsAsRoot() { return ::geteuid() == 0; }

// The text of kSkipNoNamespaces with what failed ("ip netns add failed").
inline std::string noNamespaces(const std::string& detail = "") {
    return detail.empty() ? std::string(kSkipNoNamespaces) : std::string(kSkipNoNamespaces) + " (" + detail + ")";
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
