// The TAP helper's privilege: the process's effective user and the helper
// file's owner and mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "JprLog.h"
#include "JprText.h"
#include "JpsPaths.h"
#include "JviConfig.h"

namespace jelvan {

bool JviConfig::checkTapPrivilege() {
    const uid_t euid = ::geteuid();
    if (euid == 0) return true;  // the helper is not looked at
    return checkTapPrivilege(JpsUtils::getStrTapHelperPath(), euid);
}

bool JviConfig::checkTapPrivilege(const std::string& helperPath, unsigned int effectiveUid) {
    if (effectiveUid == 0) return true;
    struct stat st {};
    const int rc = ::stat(helperPath.c_str(), &st);
    if (rc != 0) {
        const int err = errno;
        JLOG_ERROR("stat(%s) failed (%d): %s", helperPath, rc, getStrError(err));
        return false;
    }
    if ((st.st_mode & S_ISUID) != 0 && st.st_uid == 0) return true;
    JLOG_WARNING("need suid privilege for %s", helperPath);
    return false;
}

}  // namespace jelvan
