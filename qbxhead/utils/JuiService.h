#pragma once
// The boot-time service: as the front ends see it (the decision table of
// install/uninstall against the default-user record and the unit, and the
// run of the set-uid tool `qubrix-service-config` beside the program), and
// as the tool changes it (the systemd unit, written and enabled). The front
// ends never touch the service themselves; they run the tool and read its
// exit status. The OS calls live in platform/JuiService_linux.cpp.
#include <ostream>
#include <string>
#include <vector>

namespace jelvan {
namespace JuiUtils {

enum QbxSvcOpType { kSvcNothing = 0, kSvcInstall = 1, kSvcUninstall = 2 };

// Results of exec_QbxSvcCfg.
constexpr int kSvcInstalled = 2;
constexpr int kSvcUninstalled = 1;
constexpr int kSvcSkipped = 0;
constexpr int kSvcSignalled = -1;
constexpr int kSvcFailed = -2;
constexpr int kSvcNotRun = -3;

// The tool beside the running program.
std::string getStrQbxSvcCfgPath();
const std::string& srefEnvVarName4QbxSvcCfgPwd();
// Where the boot-time service lives on this machine.
std::string getStrQbxSvcUnitPath();
// Installed: something other than a named pipe at unitPath.
bool isQbxSvcInstalled(const std::string& unitPath);

// What has to change: enable with the service already on for this login
// does nothing; a service of another login (or none) is left alone by a
// disable.
QbxSvcOpType chooseQbxSvcOp(bool enable, bool installedAndMatching);
// chooseQbxSvcOp from the default-user file and the service unit at the
// given paths.
QbxSvcOpType decideQbxSvcOp(bool enable, const std::string& defUserPath, const std::string& unitPath,
                                   const std::string& user, const std::string& location,
                                   const std::string& domain);
int updateQbxSvcCfg(bool enable, const std::string& user, const std::string& password,
                           const std::string& location, const std::string& domain);
int exec_QbxSvcCfg(QbxSvcOpType op, const std::string& user, const std::string& password,
                          const std::string& location, const std::string& domain);
// exec_QbxSvcCfg with the tool at toolPath. The password goes to the
// tool's standard input, never into its arguments or environment.
int exec_QbxSvcCfgAt(const std::string& toolPath, QbxSvcOpType op, const std::string& user,
                            const std::string& password, const std::string& location);
// The tool's argument list: its name, then "install" USER LOCATION or "uninstall".
std::vector<std::string> qbxSvcCfgArgs(const std::string& toolPath, QbxSvcOpType op,
                                              const std::string& user, const std::string& location);

// Where the tool puts the service. root empty: the live system (systemd
// must run as PID 1); otherwise an offline tree (systemctl --root) whose
// proc/1/comm says which init runs there.
struct SvcPlace {
    std::string root;
    std::string programDir;  // holds qubrix-cli, named in the unit
    std::string unitDir() const;
    std::string unitPath() const;
    std::string initCommPath() const;
};
// The unit that logs the default user in at boot; empty when programDir
// cannot be written into a unit safely.
std::string makeQbxSvcUnitText(const std::string& programDir);
// 0 or -1; reasons go to err. Both run with root's effective uid.
int installQbxSvc(std::ostream& err, const SvcPlace& place);
int uninstallQbxSvc(std::ostream& err, const SvcPlace& place);
// The name of PID 1 in place, empty when unknown.
std::string initName(const SvcPlace& place);
// The live system needs systemd as PID 1 (an offline tree: what its
// proc/1/comm says); false with the reason on err.
bool requireSystemd(std::ostream& err, const SvcPlace& place);

}  // namespace JuiUtils
}  // namespace jelvan
