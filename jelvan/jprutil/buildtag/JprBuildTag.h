#pragma once
// What the version line names besides the version numbers: the commit the
// program was built from and the platform it was built for. A library of its
// own, without dependencies, so that the small set-uid helpers link it too.
namespace jelvan {

// git rev-parse --short HEAD of the sources at build time; "unknown" for
// sources without .git.
const char* jprBuildCommit();
// The compiler's target, for example x86_64-linux-gnu.
const char* jprBuildPlatform();
// The whole version text, "v0.60.4 (COMMIT-PLATFORM)", for the programs
// that do without the runtime (JpsUtils::getVerInfoStr gives the same).
const char* jprBuildVersionInfo();

}  // namespace jelvan
