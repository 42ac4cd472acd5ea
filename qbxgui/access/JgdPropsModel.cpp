/*
 * Prepares the texts of the properties dialog and applies its AutoStart choice, without a window
 * of its own. The input supplies both the current login and the AutoStart defaults; applying
 * passes the login to a runner and turns its result code into a log word and, on failure, an error
 * text.
 */
#include "JgdPropsModel.h"

#include "JprLog.h"

namespace jelvan {

// The location is not compared: the same user and domain at another location still count as a
// match.
bool jgdAutoStartForLogin(const JgdPropsInput& in) {
    return in.serviceInstalled && in.user == in.defUser && in.domain == in.defDomain;
}

JgdPropsTexts jgdPropsTexts(const JgdPropsInput& in, const std::string& version, const std::string& build) {
    JgdPropsTexts t;
    t.version = version;
    t.build = build;
    t.hostName = in.location + "." + in.user + "." + in.domain;
    t.vip = in.vip;
    t.fingerprint = in.fingerprint;
    t.machineId = in.machineId;
    t.accountId = in.user;
    t.enabled = in.serviceInstalled ? "Yes" : "No";
    t.autoUser = in.defUser;
    t.autoLocation = in.defLocation;
    t.autoDomain = in.defDomain;
    t.autoStartChecked = jgdAutoStartForLogin(in);
    t.curUser = in.user;
    t.curLocation = in.location;
    t.curDomain = in.domain;
    return t;
}

const char* jgdAutoStartWord(int result) {
    switch (result) {
        case 2:
            return "installed";
        case 1:
            return "uninstalled";
        case 0:
            return "skipped";
        default:
            return result < 0 ? "aborted" : "unknown";
    }
}

std::string jgdAutoStartErrorText(bool checked, int result) {
    return std::string("Error ") + (checked ? "enabling" : "disabling") + " AutoStart-Service (" +
           std::to_string(result) + ")";
}

// Only a negative result fills errorText; 0 and above clear it, even a code jgdAutoStartWord calls
// unknown. The password goes to the runner but stays out of the log line.
int jgdApplyAutoStart(bool checked, const JgdPropsInput& in, const JgdSvcRunner& run, std::string& errorText) {
    // Without a runner nothing can be started: the tool's own "cannot run".
    const int r = run ? run(checked, in.user, in.password, in.location, in.domain) : -3;
    JLOG_INFO("AutoStart-Service is %s. (checked=%d, with %s.%s.%s)", jgdAutoStartWord(r), checked ? 1 : 0, in.user,
              in.location, in.domain);
    errorText = r < 0 ? jgdAutoStartErrorText(checked, r) : std::string();
    return r;
}

}  // namespace jelvan
