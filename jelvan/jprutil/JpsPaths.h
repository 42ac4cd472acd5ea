#pragma once
// Where the running program lies and the fixed system and per-user
// directories. A path that cannot be learned is the empty path; callers test
// for it. JpsUtils is a namespace that its headers share: JpsEnv.h,
// JpsVersion.h and JpsFsCheck.h hold the rest.
#include <string>

#include "JpsPathFwd.h"

namespace jelvan {
namespace JpsUtils {

std::string getProductNameStr();

// The resolved path of the running executable, or the empty path.
path getExePath();
path getExeDirPath();
std::string getExeName();
// The bundle's Contents directory when the executable lies in a "MacOS"
// directory, else the empty path.
path getBundleContentsDirPath();
path getBundleContentsDirPath(const path& exePath);
// The bundle's Resources directory inside a bundle, else the executable's
// own directory.
path getResourceDirPath();
path getResourceDirPath(const path& exePath);

path getHomeDirPath();
path getUserConfDirPath();
path getRunDirPath();
path getEtcDirPath();
path getTmpDirPath();
path getSysConfDirPath();
path appendProductDir(const path& dir);
path appendUserConfDir(const path& dir);
path str2Path(const std::string& text);

std::string getStrTapHelperPath();

// The per-user directory, made for the user alone (0700) when it is
// missing: it holds the logs, the machine keys and the datum caches.
bool makeUserConfDir();

}  // namespace JpsUtils
}  // namespace jelvan
