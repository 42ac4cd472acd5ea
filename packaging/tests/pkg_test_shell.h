#pragma once
// Shell commands of the install tests, through the test network's runner.
#include <cstdlib>
#include <string>
#include <vector>

#include "JprTestScale.h"
#include "QtnOs.h"

namespace pkgtest {

inline const int kCommandMs = jelvan::testsupport::scaledMs(120000);

inline qtn::CommandResult sh(const std::string& script, int ms = kCommandMs) {
    return qtn::runCommand({"/bin/sh", "-c", script}, "", ms);
}

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A word for /bin/sh, whatever it holds.
inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A command that installs from the build tree (cmake --install, install.sh,
// cpack), run while no other does: each writes the tree's
// install_manifest.txt and generated files, which tests running at once
// would mix up.
inline std::vector<std::string> oneInstallAtATime(const std::string& buildDir, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"flock", buildDir + "/.qbx-install.lock"});
    return argv;
}

// The time such a command may take: its own, plus a wait for one that holds
// the lock (packing the Debian packages is the longest).
inline const int kInstallMs = kCommandMs + jelvan::testsupport::scaledMs(600000);

inline bool hasProgram(const std::string& name) { return sh("command -v " + name + " >/dev/null").status == 0; }

#ifdef QBX_BUILD_DIR
// The directory of the build's Debian packages: the one CTest's set-up test
// packed them into for this run (QBX_TEST_DEBS, packaging/CMakeLists.txt),
// else own, packed by CPack now. Slow: every program is split into its
// stripped copy and its debug symbols. Empty, with why, when packing failed.
inline std::string buildDebs(const std::string& own, std::string& why) {
    const char* packed = std::getenv("QBX_TEST_DEBS");
    if (packed != nullptr && *packed != '\0') return packed;
    const qtn::CommandResult r = qtn::runCommand(
        oneInstallAtATime(QBX_BUILD_DIR, {"cpack", "-G", "DEB", "--config", QBX_BUILD_DIR "/CPackConfig.cmake", "-B", own}),
        "", kInstallMs);
    if (r.status == 0) return own;
    why = "cpack failed:\n" + r.output;
    return "";
}
#endif

}  // namespace pkgtest
