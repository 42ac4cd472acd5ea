#pragma once
// Where the running program lies, the fixed system and per-user directories,
// the version texts and file-system tests that never throw. A path that cannot
// be learned is the empty path; callers test for it.
#include <string>

namespace boost {
namespace filesystem {
class path;
}  // namespace filesystem
}  // namespace boost

namespace jelvan {

class JpsUtils {
public:
    using path = boost::filesystem::path;

    static std::string getProductNameStr();
    // The variable's value, or an empty string when it is not set.
    static std::string getEnvStr(const std::string& name);

    // The resolved path of the running executable, or the empty path.
    static path getExePath();
    static path getExeDirPath();
    static std::string getExeName();
    // The bundle's Contents directory when the executable lies in a "MacOS"
    // directory, else the empty path.
    static path getBundleContentsDirPath();
    static path getBundleContentsDirPath(const path& exePath);
    // The bundle's Resources directory inside a bundle, else the executable's
    // own directory.
    static path getResourceDirPath();
    static path getResourceDirPath(const path& exePath);

    static path getHomeDirPath();
    static path getUserConfDirPath();
    static path getRunDirPath();
    static path getEtcDirPath();
    static path getTmpDirPath();
    static path getSysConfDirPath();
    static path appendProductDir(const path& dir);
    static path appendUserConfDir(const path& dir);
    static path str2Path(const std::string& text);

    static std::string getBuildTagStr();
    static std::string getStrTapHelperPath();
    static std::string getVersionStr();
    static std::string getProtoNumStr();
    static std::string getVerInfoStr();

    // File-system tests: every error is false with a notice line; a path that
    // does not exist is not an error.
    static bool fsExists(const path& p);
    static bool fsIsDir(const path& p);
    // Whether this process may run the file at p.
    static bool fsIsExecutable(const path& p);
    // Creates the directory and its missing parents when nothing is there.
    static bool fsIsMkdir(const path& p);
    // The per-user directory, made for the user alone (0700) when it is
    // missing: it holds the logs, the machine keys and the datum caches.
    static bool makeUserConfDir();
};

}  // namespace jelvan
