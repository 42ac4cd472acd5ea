#pragma once
// The properties dialog without a window: the texts it shows (version,
// host name, VIP, fingerprint, machine id, the AutoStart profiles) and the
// AutoStart decision on Apply.
#include <functional>
#include <string>

namespace jelvan {

// What the main window hands the dialog.
struct JgdPropsInput {
    bool serviceInstalled = false;
    // The default-user record's names, empty without one.
    std::string defUser, defLocation, defDomain;
    // The own user HIT, machine HIT and virtual addresses of the last buddy list.
    std::string fingerprint, machineId, vip;
    // The current login.
    std::string user, password, location, domain;
};

struct JgdPropsTexts {
    std::string version, build, hostName, vip, fingerprint, machineId, accountId;
    // The AutoStart tab: "Yes"/"No", the default user's profile, the check
    // box, and the current login's profile.
    std::string enabled, autoUser, autoLocation, autoDomain;
    bool autoStartChecked = false;
    std::string curUser, curLocation, curDomain;
};

// The service is on for this login: installed, and the default user and
// domain are the current ones (the location is not compared here).
bool jgdAutoStartForLogin(const JgdPropsInput& in);
JgdPropsTexts jgdPropsTexts(const JgdPropsInput& in, const std::string& version, const std::string& build);

// The service tool's run: (enable, user, password, location, domain) ->
// JuiUtils::updateQbxSvcCfg's result.
using JgdSvcRunner = std::function<int(bool, const std::string&, const std::string&, const std::string&,
                                       const std::string&)>;
// "installed" (2), "uninstalled" (1), "skipped" (0), "aborted" (negative).
const char* jgdAutoStartWord(int result);
// "Error enabling AutoStart-Service (-2)" and the like.
std::string jgdAutoStartErrorText(bool checked, int result);
// Runs the tool for the current login and logs the outcome; errorText gets
// the box's text when the result is negative, else it is cleared.
int jgdApplyAutoStart(bool checked, const JgdPropsInput& in, const JgdSvcRunner& run, std::string& errorText);

}  // namespace jelvan
