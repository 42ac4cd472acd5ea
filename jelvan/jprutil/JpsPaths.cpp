/*
 * Builds the program's directories by joining fixed names to a few roots: the executable's path,
 * HOME and /etc. The overloads that take exePath work on the path's text alone, and those without
 * it pass in getExePath(). An empty path is handed on from step to step, and makeUserConfDir, the
 * one function here that creates anything, stops at it.
 */
#include "JpsPaths.h"

#include <boost/filesystem.hpp>
#include <cstdlib>

#include "JprLog.h"
#include "JpsFsCheck.h"

namespace fs = boost::filesystem;

namespace jelvan {

namespace {
const char kProductName[] = "qubrix";
const char kUserConfDirName[] = ".qubrix";
const char kTapHelperName[] = "qubrix-tap-config";
}  // namespace

std::string JpsUtils::getProductNameStr() { return kProductName; }

fs::path JpsUtils::getExeDirPath() { return getExePath().parent_path(); }

std::string JpsUtils::getExeName() { return getExePath().filename().string(); }

fs::path JpsUtils::getBundleContentsDirPath() { return getBundleContentsDirPath(getExePath()); }

fs::path JpsUtils::getBundleContentsDirPath(const path& exePath) {
    const fs::path dir = exePath.parent_path();
    // /opt/X.app/Contents/MacOS/x gives /opt/X.app/Contents, while /usr/bin/x gives the empty
    // path.
    if (dir.filename() == "MacOS") return dir.parent_path();
    return fs::path();
}

fs::path JpsUtils::getResourceDirPath() { return getResourceDirPath(getExePath()); }

fs::path JpsUtils::getResourceDirPath(const path& exePath) {
    const fs::path contents = getBundleContentsDirPath(exePath);
    if (!contents.empty()) return contents / "Resources";
    return exePath.parent_path();
}

fs::path JpsUtils::getHomeDirPath() {
    const char* home = std::getenv("HOME");
    // The root stands in only for an unset HOME; a HOME set to nothing gives the empty path.
    return home ? fs::path(home) : fs::path("/");
}

fs::path JpsUtils::getUserConfDirPath() { return appendUserConfDir(getHomeDirPath()); }
fs::path JpsUtils::getRunDirPath() { return fs::path("/var/run"); }
fs::path JpsUtils::getEtcDirPath() { return fs::path("/etc"); }
fs::path JpsUtils::getTmpDirPath() { return fs::path("/tmp"); }
fs::path JpsUtils::getSysConfDirPath() { return appendProductDir(getEtcDirPath()); }

fs::path JpsUtils::appendProductDir(const path& dir) {
    // Joining a name to an empty dir would give a relative path, looked up under the current
    // directory, so empty stays empty.
    return dir.empty() ? fs::path() : dir / kProductName;
}

fs::path JpsUtils::appendUserConfDir(const path& dir) {
    return dir.empty() ? fs::path() : dir / kUserConfDirName;
}

fs::path JpsUtils::str2Path(const std::string& text) { return fs::path(text); }

std::string JpsUtils::getStrTapHelperPath() { return (getExeDirPath() / kTapHelperName).string(); }

bool JpsUtils::makeUserConfDir() {
    const path p = getUserConfDirPath();
    if (p.empty()) return false;
    // Something is there already: a directory is accepted with its mode unchanged, anything else
    // gives a notice and false.
    if (fsExists(p)) return fsIsMkdir(p);
    // create_directory makes one level only, so missing parents must come first.
    if (p.has_parent_path() && !fsIsMkdir(p.parent_path())) return false;
    boost::system::error_code ec;
    if (fs::create_directory(p, ec)) {
        // Made here: nobody else has had it yet, so nobody else gets in.
        fs::permissions(p, fs::owner_all, ec);
        if (ec) JLOG_NOTICE("cannot make '%s' the user's alone: %s", p.string(), ec.message());
        return true;
    }
    // create_directory is also false when another process made the directory meanwhile, which
    // still counts as success.
    return fs::is_directory(p);
}

}  // namespace jelvan
