// The boot-time service decision, the tool's command line and the unit text.
#include "JuiService.h"

#include <boost/filesystem/path.hpp>
#include <sstream>

#include "JprLog.h"
#include "JpsPaths.h"
#include "JzfDefUser.h"
#include "JzfUtils.h"

namespace jelvan {

namespace {
const char kToolName[] = "qubrix-service-config";
const char kUnitDir[] = "/etc/systemd/system";
const char kUnitName[] = "qubrix.service";
const char kCliName[] = "qubrix-cli";

// systemd splits ExecStart= at spaces and expands '%', '$', quotes and
// backslashes: a program directory with any of those is refused rather
// than escaped.
bool isPlainUnitPath(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    for (char c : dir) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return dir.find("/../") == std::string::npos && dir.find("/./") == std::string::npos;
}
}  // namespace

std::string JuiUtils::getStrQbxSvcCfgPath() { return (JpsUtils::getExeDirPath() / kToolName).string(); }

const std::string& JuiUtils::srefEnvVarName4QbxSvcCfgPwd() {
    static const std::string name("QUBRIX_DEFUSER_PWD");
    return name;
}

std::string JuiUtils::getStrQbxSvcUnitPath() { return std::string(kUnitDir) + "/" + kUnitName; }

JuiUtils::QbxSvcOpType JuiUtils::chooseQbxSvcOp(bool enable, bool installedAndMatching) {
    if (enable) return installedAndMatching ? kSvcNothing : kSvcInstall;
    return installedAndMatching ? kSvcUninstall : kSvcNothing;
}

JuiUtils::QbxSvcOpType JuiUtils::decideQbxSvcOp(bool enable, const std::string& defUserPath,
                                                const std::string& unitPath, const std::string& user,
                                                const std::string& location, const std::string& domain) {
    // The record is root's (0600): a front end that cannot read it counts it
    // as not matching, so enabling reinstalls and disabling leaves it alone.
    const std::shared_ptr<JzfDefUser> rec = JzfDefUser::load_fromFile(defUserPath);
    const bool matching = rec && rec->isMatched(user, location, domain);
    return chooseQbxSvcOp(enable, matching && isQbxSvcInstalled(unitPath));
}

int JuiUtils::updateQbxSvcCfg(bool enable, const std::string& user, const std::string& password,
                              const std::string& location, const std::string& domain) {
    const QbxSvcOpType op =
        decideQbxSvcOp(enable, JzfUtils::srefDefUserFPathStr(), getStrQbxSvcUnitPath(), user, location, domain);
    return exec_QbxSvcCfg(op, user, password, location, domain);
}

int JuiUtils::exec_QbxSvcCfg(QbxSvcOpType op, const std::string& user, const std::string& password,
                             const std::string& location, const std::string&) {
    // The tool always writes the default network's domain.
    return exec_QbxSvcCfgAt(getStrQbxSvcCfgPath(), op, user, password, location);
}

std::vector<std::string> JuiUtils::qbxSvcCfgArgs(const std::string& toolPath, QbxSvcOpType op,
                                                 const std::string& user, const std::string& location) {
    std::vector<std::string> args{JpsUtils::str2Path(toolPath).filename().string()};
    if (op == kSvcInstall) {
        args.insert(args.end(), {"install", user, location});
    } else if (op == kSvcUninstall) {
        args.push_back("uninstall");
    }
    return args;
}

std::string JuiUtils::SvcPlace::unitDir() const { return root + kUnitDir; }
std::string JuiUtils::SvcPlace::unitPath() const { return unitDir() + "/" + kUnitName; }
std::string JuiUtils::SvcPlace::initCommPath() const { return root + "/proc/1/comm"; }

std::string JuiUtils::makeQbxSvcUnitText(const std::string& programDir) {
    if (!isPlainUnitPath(programDir)) return std::string();
    const std::string cli = programDir + "/" + kCliName;
    std::ostringstream unit;
    // qubrix-cli start without a user logs the default user in from the
    // record, which only root reads: no password on a command line or in
    // an environment. The daemon it launches stays after the start returns.
    unit << "[Unit]\n"
         << "Description=Qubrix: log the system-default user in at boot\n"
         << "Wants=network-online.target\n"
         << "After=network-online.target\n"
         << "\n[Service]\n"
         << "Type=oneshot\n"
         << "RemainAfterExit=yes\n"
         << "User=root\n"
         << "StandardInput=null\n"
         << "ExecStart=" << cli << " start\n"
         << "ExecStop=" << cli << " stop\n"
         // A log-in joins the overlay first: longer than the default 90 s.
         << "TimeoutStartSec=180\n"
         // What the daemon and the helpers it runs as root need, nothing
         // more: the TAP interface (/dev/net/tun, CAP_NET_ADMIN), the DHCP
         // client's packet socket on port 68 (CAP_NET_RAW,
         // CAP_NET_BIND_SERVICE), the helpers' switch to root's ids
         // (CAP_SETUID, CAP_SETGID; already root, so set-uid bits add
         // nothing and NoNewPrivileges costs nothing), netlink for the
         // interface list and the owners of bus connections. The per-user
         // directory is root's ~/.qubrix, which holds the datum caches too;
         // /run and /tmp stay writable, the networks' directories are read.
         << "NoNewPrivileges=yes\n"
         << "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE CAP_SETUID CAP_SETGID\n"
         << "ProtectSystem=full\n"
         << "ProtectHome=tmpfs\n"
         << "BindPaths=/root\n"
         << "PrivateTmp=yes\n"
         << "DevicePolicy=closed\n"
         << "DeviceAllow=/dev/net/tun rw\n"
         << "ProtectKernelTunables=yes\n"
         // ...but for the TAP tool's per-interface IPv6 switches, which it
         // turns off on each TAP it makes (the virtual network is IPv4).
         << "ReadWritePaths=-/proc/sys/net/ipv6/conf\n"
         << "ProtectKernelModules=yes\n"
         << "ProtectKernelLogs=yes\n"
         << "ProtectControlGroups=yes\n"
         << "ProtectClock=yes\n"
         << "ProtectHostname=yes\n"
         << "PrivateIPC=yes\n"
         << "PrivateMounts=yes\n"
         << "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK AF_PACKET\n"
         << "RestrictNamespaces=yes\n"
         << "RestrictRealtime=yes\n"
         << "RestrictSUIDSGID=yes\n"
         << "LockPersonality=yes\n"
         << "MemoryDenyWriteExecute=yes\n"
         << "SystemCallArchitectures=native\n"
         << "SystemCallFilter=@system-service\n"
         << "SystemCallErrorNumber=EPERM\n"
         << "\n[Install]\n"
         << "WantedBy=multi-user.target\n";
    return unit.str();
}

}  // namespace jelvan
