/*
 * Shares the running X display with one buddy through TigerVNC's server, run as a child process.
 * The command line is checked and the password taken first; then a private directory receives the
 * password file and the host rules that the server's arguments point to. The program stays alive
 * as the parent, passes termination signals on, and clears the directory once the server has
 * ended.
 */
#include "QxaVncServer.h"

#include <boost/filesystem/operations.hpp>

#include "JprLog.h"
#include "JpsEnv.h"
#include "QxaArgs.h"
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaOs.h"

namespace fs = boost::filesystem;

namespace qubrix {

// The names hosts and passwd must match those run writes into dir before it starts the server.
std::vector<std::string> QxaVncServer::serverArgv(const QxaVncServerArgs& args, const std::string& display,
                                                  const std::string& dir) {
    return {kQxaX0Server,
            "-display", display,
            "-rfbport", std::to_string(args.port),
            "-interface", args.interfaceIp,
            "-HostsFile", dir + "/hosts",
            // Password authentication only, whatever a configuration says.
            "-SecurityTypes", "VncAuth",
            "-PasswordFile", dir + "/passwd"};
}

std::string QxaVncServer::hostRules(const std::string& allowIp) { return "+" + allowIp + "/32\n-\n"; }

int QxaVncServer::run(int argc, const char* const argv[]) {
    qxaLogToUserFile(kQxaVncServerLogName);
    const std::vector<std::string> line(argv + (argc > 0 ? 1 : 0), argv + argc);
    QxaVncServerArgs args;
    std::string why;
    if (!qxaParseVncServerArgs(line, args, why)) {
        JLOG_ERROR("vncserver: refused command line: %s", why);
        return 2;
    }
    std::string password;
    // From here on the password file is used up, so even a later failure, such as a missing
    // DISPLAY, needs a new one for the next try.
    if (!qxaTakePasswordFile(args.passwordFile, password, why)) {
        JLOG_ERROR("vncserver: %s", why);
        return 2;
    }
    const std::string display = jelvan::JpsUtils::getEnvStr("DISPLAY");
    if (display.empty()) {
        JLOG_ERROR("vncserver: no X display to share (DISPLAY is not set)");
        return 1;
    }
    if (qxaFirstExecutable({kQxaX0Server}).empty()) {
        JLOG_ERROR("vncserver: no %s (Debian package tigervnc-scraping-server)", kQxaX0Server);
        return 1;
    }
    const std::string dir = qxaMakePrivateDir(kQxaVncServerDirPrefix);
    if (dir.empty()) {
        JLOG_ERROR("vncserver: cannot make a private directory");
        return 1;
    }
    boost::system::error_code ec;
    // Started before any secret is written, so the directory is cleared even if this program is
    // killed. If it cannot start, the still empty directory is removed here.
    if (!qxaStartJanitor(dir)) {
        fs::remove_all(dir, ec);
        JLOG_ERROR("vncserver: cannot start the clean-up of %s", dir);
        return 1;
    }
    if (!qxaMakeVncPasswdFile(password, dir + "/passwd", why) ||
        !qxaWritePrivateFile(dir + "/hosts", hostRules(args.allowIp))) {
        fs::remove_all(dir, ec);
        JLOG_ERROR("vncserver: cannot prepare the server's files: %s", why);
        return 1;
    }
    const pid_t server = qxaSpawnBound(serverArgv(args, display, dir), -1, -1, -1);
    if (server < 0) {
        fs::remove_all(dir, ec);
        JLOG_ERROR("vncserver: cannot start %s", kQxaX0Server);
        return 1;
    }
    // Needs the child's pid, so it follows the spawn; qxaWaitChild then takes the blocked signals
    // and passes them on.
    qxaForwardTermSignals(server);
    JLOG_NOTICE("vncserver: display %s on %s:%d for %s only (pid %d)", display, args.interfaceIp,
                static_cast<int>(args.port), args.allowIp, static_cast<int>(server));
    const int status = qxaWaitChild(server);
    qxaStopForwarding();
    fs::remove_all(dir, ec);
    JLOG_NOTICE("vncserver: server ended with status %d", status);
    // A server killed by signal 15 gives 128 + 15 = 143; a failed wait, -1, becomes 1.
    return status < 0 ? 1 : status;
}

}  // namespace qubrix
