/*
 * Composes the version texts from the constants in JprVersion.h and the build's commit and
 * platform.
 */
#include "JpsVersion.h"

#include "JprBuildTag.h"
#include "JprVersion.h"

namespace jelvan {

// Commit, then processor and system, of this build.
std::string JpsUtils::getBuildTagStr() { return std::string(jprBuildCommit()) + "-" + jprBuildPlatform(); }

// The numbers are joined without padding: 0, 60 and 4 give "v0.60.4".
std::string JpsUtils::getVersionStr() {
    return "v" + std::to_string(kLibVersionMajor) + "." + std::to_string(kLibVersionMinor) + "." +
           std::to_string(kLibVersionPatch);
}

// The prefix p sets it apart from the library version: "p0.40.12".
std::string JpsUtils::getProtoNumStr() {
    return "p" + std::to_string(kProtoVersionMajor) + "." + std::to_string(kProtoVersionMinor) + "." +
           std::to_string(kProtoVersionPatch);
}

std::string JpsUtils::getVerInfoStr() { return getVersionStr() + " (" + getBuildTagStr() + ")"; }

}  // namespace jelvan
