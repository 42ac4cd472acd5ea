// The log of a command-line program.
#include "JuiToolLog.h"

#include <boost/filesystem/path.hpp>

#include "JprLog.h"
#include "JpsPaths.h"

namespace jelvan {

// Points the shared JprLog instance at a file in the per-user directory, making that directory
// first so the log has somewhere to go.
std::string JuiUtils::openToolLog(const std::string& fileName) {
    const boost::filesystem::path confDir = JpsUtils::getUserConfDirPath();
    JpsUtils::makeUserConfDir();
    const std::string logFile = (confDir / fileName).string();
    JprLog::instance().setSend2File(logFile);
    JprLog::instance().setSend2StdErr(false);
    JprLog::instance().setLogLevel(JLL_DEBUG);
    return logFile;
}

}  // namespace jelvan
