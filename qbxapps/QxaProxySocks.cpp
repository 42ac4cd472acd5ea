/*
 * Turns a checked command line into a running Dante server that accepts one client address. The
 * configuration is built as text, placed behind a descriptor and named to danted as a /dev/fd
 * path, so no configuration file has to be cleaned up. Everything that can fail is done before the
 * exec, because on success this program is replaced and no code after that call runs.
 */
#include "QxaProxySocks.h"

#include <fstream>

#include "JprLog.h"
#include "JpsPaths.h"
#include "QxaArgs.h"
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaOs.h"

namespace qubrix {

namespace {

// Interface names go into the configuration's text: only the characters
// Linux names are made of in practice.
bool plainInterfaceName(const std::string& name) {
    // Linux allows 15 characters in an interface name, as its 16-byte field includes the
    // terminating zero.
    if (name.empty() || name.size() > 15) return false;
    for (const char c : name) {
        // A space, newline or brace in a name could change the meaning of the configuration. A
        // colon is refused too, so an alias such as eth0:1 is left out of the external lines.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string QxaProxySocks::dantedConfig(const QxaSocksArgs& args, const std::vector<std::string>& externalInterfaces) {
    const std::string any = "0.0.0.0/0";
    const std::string buddy = args.allowIp + "/32";
    std::string c;
    c += "logoutput: stderr\n";
    c += "internal: " + args.listenIp + " port = " + std::to_string(args.port) + "\n";
    for (const std::string& name : externalInterfaces)
        if (plainInterfaceName(name)) c += "external: " + name + "\n";
    // With several external interfaces, route lets the routing table choose the outgoing one for
    // each destination.
    c += "external.rotation: route\n";
    c += "clientmethod: none\n";
    c += "socksmethod: none\n";
    c += "client pass { from: " + buddy + " to: " + args.listenIp + "/32 log: error }\n";
    c += "client block { from: " + any + " to: " + any + " log: connect }\n";
    // The buddy browses the web, not the services this machine keeps to
    // itself on loopback.
    c += "socks block { from: " + any + " to: 127.0.0.0/8 log: connect }\n";
    c += "socks pass { from: " + buddy + " to: " + any + "\n  command: connect\n  log: connect error\n}\n";
    c += "socks block { from: " + any + " to: " + any + " log: connect }\n";
    return c;
}

std::string QxaProxySocks::pidFilePath(const QxaSocksArgs& args, const std::string& userConfDir) {
    const std::string suffix = ".log";
    if (args.logPath.empty()) return userConfDir + "/qubrix-proxy-socks_" + std::to_string(args.port) + ".pid";
    const std::string& log = args.logPath;
    // /x/a.log gives /x/a.pid and /x/a gives /x/a.pid as well. The strict size test means a path
    // that is just ".log" is not stripped to nothing but becomes .log.pid.
    if (log.size() > suffix.size() && log.compare(log.size() - suffix.size(), suffix.size(), suffix) == 0)
        return log.substr(0, log.size() - suffix.size()) + ".pid";
    return log + ".pid";
}

int QxaProxySocks::run(int argc, const char* const argv[]) {
    // Lines go to standard error, which becomes the log file below.
    jelvan::JprLog::instance().setSend2StdErr(true);
    jelvan::JprLog::instance().setLogLevel(jelvan::JLL_DEBUG);
    // Drops the program name; with argc 0 there is none to skip, and the range is empty.
    const std::vector<std::string> line(argv + (argc > 0 ? 1 : 0), argv + argc);
    QxaSocksArgs args;
    std::string why;
    if (!qxaParseSocksArgs(line, args, why)) {
        JLOG_ERROR("qbxapp-proxy-socks: refused command line: %s", why);
        return 2;
    }
    int logFd = -1;
    if (!args.logPath.empty()) {
        logFd = qxaOpenAppend(args.logPath);
        if (logFd < 0) {
            JLOG_ERROR("qbxapp-proxy-socks: cannot open the log file %s", args.logPath);
            return 1;
        }
    }
    if (qxaFirstExecutable({kQxaDanted}).empty()) {
        JLOG_ERROR("qbxapp-proxy-socks: no %s (Debian package dante-server)", kQxaDanted);
        return 1;
    }
    const std::string confDir = jelvan::JpsUtils::getUserConfDirPath().string();
    jelvan::JpsUtils::makeUserConfDir();
    // The descriptor stays open across exec, so its number remains valid in the /dev/fd path given
    // to danted.
    const int configFd = qxaTextDescriptor(dantedConfig(args, qxaIpv4Interfaces()));
    if (configFd < 0) {
        JLOG_ERROR("qbxapp-proxy-socks: cannot hand over the configuration");
        return 1;
    }
    const std::string header = "qbxapp-proxy-socks: SOCKS5 on " + args.listenIp + ":" + std::to_string(args.port) +
                               " for " + args.allowIp + " only\n";
    // The temporary stream is flushed and closed at the end of this statement; text still buffered
    // at the exec would be lost.
    if (logFd >= 0) std::ofstream(args.logPath, std::ios::app) << header;
    // Coming back from this call means the exec failed, and why then holds the reason.
    qxaExecInPlace({kQxaDanted, "-f", "/dev/fd/" + std::to_string(configFd), "-p", pidFilePath(args, confDir)},
                   logFd, why);
    JLOG_ERROR("qbxapp-proxy-socks: %s", why);
    return 1;
}

}  // namespace qubrix
