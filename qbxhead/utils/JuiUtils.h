#pragma once
// Front-end helpers shared by the GUI, qubrix-cli and qubrix-service-config:
// the no-echo password prompt, and the boot-time service. The front ends never
// touch the service themselves; they run the set-uid tool
// `qubrix-service-config` and read its exit status. The tool installs the
// service as a systemd unit (installQbxSvc / uninstallQbxSvc).
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace jelvan {

class JuiUtils {
public:
    enum QbxSvcOpType { kSvcNothing = 0, kSvcInstall = 1, kSvcUninstall = 2 };

    // Results of exec_QbxSvcCfg.
    static constexpr int kSvcInstalled = 2;
    static constexpr int kSvcUninstalled = 1;
    static constexpr int kSvcSkipped = 0;
    static constexpr int kSvcSignalled = -1;
    static constexpr int kSvcFailed = -2;
    static constexpr int kSvcNotRun = -3;

    // Writes prompt to standard output and reads one line (at most 255
    // characters, without its line end) from input with the terminal's echo
    // off; the echo is restored afterwards. Empty when input is not a
    // terminal or cannot be read, or the line is longer.
    static std::string getNoEchoInputStr(const std::string& prompt, std::FILE* input);
    // Whether the stream is a terminal (a person reads it, not a script).
    static bool isTerminal(std::FILE* stream);

    // A command-line program's log: fileName in the per-user directory (made
    // when missing), level 500, no copy to standard error; returns its path.
    static std::string openToolLog(const std::string& fileName);

    // The tool beside the running program.
    static std::string getStrQbxSvcCfgPath();
    static const std::string& srefEnvVarName4QbxSvcCfgPwd();
    // Where the boot-time service lives on this machine.
    static std::string getStrQbxSvcUnitPath();
    // Installed: something other than a named pipe at unitPath.
    static bool isQbxSvcInstalled(const std::string& unitPath);

    // What has to change: enable with the service already on for this login
    // does nothing; a service of another login (or none) is left alone by a
    // disable.
    static QbxSvcOpType chooseQbxSvcOp(bool enable, bool installedAndMatching);
    // chooseQbxSvcOp from the default-user file and the service unit at the
    // given paths.
    static QbxSvcOpType decideQbxSvcOp(bool enable, const std::string& defUserPath, const std::string& unitPath,
                                       const std::string& user, const std::string& location,
                                       const std::string& domain);
    static int updateQbxSvcCfg(bool enable, const std::string& user, const std::string& password,
                               const std::string& location, const std::string& domain);
    static int exec_QbxSvcCfg(QbxSvcOpType op, const std::string& user, const std::string& password,
                              const std::string& location, const std::string& domain);
    // exec_QbxSvcCfg with the tool at toolPath. The password goes to the
    // tool's standard input, never into its arguments or environment.
    static int exec_QbxSvcCfgAt(const std::string& toolPath, QbxSvcOpType op, const std::string& user,
                                const std::string& password, const std::string& location);
    // The tool's argument list: its name, then "install" USER LOCATION or "uninstall".
    static std::vector<std::string> qbxSvcCfgArgs(const std::string& toolPath, QbxSvcOpType op,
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
    static std::string makeQbxSvcUnitText(const std::string& programDir);
    // 0 or -1; reasons go to err. Both run with root's effective uid.
    static int installQbxSvc(std::ostream& err, const SvcPlace& place);
    static int uninstallQbxSvc(std::ostream& err, const SvcPlace& place);
    // The name of PID 1 in place, empty when unknown.
    static std::string initName(const SvcPlace& place);
    // The live system needs systemd as PID 1 (an offline tree: what its
    // proc/1/comm says); false with the reason on err.
    static bool requireSystemd(std::ostream& err, const SvcPlace& place);
};

}  // namespace jelvan
