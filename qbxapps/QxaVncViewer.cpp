/*
 * Runs a TigerVNC viewer either in place of this process or as its child. A line without
 * -passwordfile goes unparsed to the real viewer by exec. With it, the one-time password is taken
 * from its file and rewritten as a VNC password file in a private directory, which the child
 * viewer reads. The directory must outlast that child, so the process stays, passes termination
 * signals on, waits and then removes it.
 */
#include "QxaVncViewer.h"

#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "JprLog.h"
#include "JpsPaths.h"
#include "QxaArgs.h"
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaOs.h"

namespace fs = boost::filesystem;

namespace qubrix {

std::string QxaVncViewer::findRealViewer(const std::vector<std::string>& candidates, const std::string& selfPath) {
    boost::system::error_code ec;
    const fs::path self = fs::canonical(selfPath, ec);
    for (const std::string& c : candidates) {
        if (qxaFirstExecutable({c}).empty()) continue;
        const fs::path real = fs::canonical(c, ec);
        // Installed where Debian's alternative points, this wrapper must not
        // run itself.
        if (ec || real == self) continue;
        // The path is returned as listed; the resolved one serves the comparison alone.
        return c;
    }
    return std::string();
}

int QxaVncViewer::run(int argc, const char* const argv[]) {
    qxaLogToUserFile(kQxaVncViewerLogName);
    // With argc 0 both ends are argv, so the line is empty and not a range running backwards.
    const std::vector<std::string> line(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> candidates;
    for (const char* v : kQxaRealViewers) candidates.push_back(v);
    const std::string real = findRealViewer(candidates, jelvan::JpsUtils::getExePath().string());
    if (real.empty()) {
        JLOG_ERROR("vncviewer: no TigerVNC viewer (Debian package tigervnc-viewer)");
        return 1;
    }
    bool withPassword = false;
    for (const std::string& a : line) withPassword = withPassword || a == "-passwordfile";
    std::string why;
    if (!withPassword) {
        std::vector<std::string> realLine{real};
        realLine.insert(realLine.end(), line.begin(), line.end());
        // Comes back only when the exec failed, with the reason in why.
        qxaExecInPlace(realLine, -1, why);
        JLOG_ERROR("vncviewer: %s", why);
        return 1;
    }
    QxaVncViewerArgs args;
    if (!qxaParseVncViewerArgs(line, args, why)) {
        JLOG_ERROR("vncviewer: refused command line: %s", why);
        return 2;
    }
    std::string password;
    if (!qxaTakePasswordFile(args.passwordFile, password, why)) {
        JLOG_ERROR("vncviewer: %s", why);
        return 2;
    }
    const std::string dir = qxaMakePrivateDir(kQxaVncViewerDirPrefix);
    boost::system::error_code ec;
    // The janitor starts before the password is written, so the directory goes even if this
    // process is killed.
    if (dir.empty() || !qxaStartJanitor(dir)) {
        if (!dir.empty()) fs::remove_all(dir, ec);
        JLOG_ERROR("vncviewer: cannot make a private directory");
        return 1;
    }
    if (!qxaMakeVncPasswdFile(password, dir + "/passwd", why)) {
        fs::remove_all(dir, ec);
        JLOG_ERROR("vncviewer: %s", why);
        return 1;
    }
    // The buddy's server is started when he approves, and may listen a
    // moment after the request is answered; a viewer that finds the port
    // closed ends at once, so it starts once the port takes a connection
    // (or after the wait, to show the user its own error).
    bool reachable = false;
    // The probe precedes the time check, so at least one is made. waited adds up the pauses alone,
    // so slow probes lengthen the real wait.
    for (int waited = 0; !(reachable = qxaTcpAccepts(args.host, kQxaVncPort, kQxaVncProbeMs)) &&
                         waited < kQxaVncReachMs;
         waited += kQxaVncProbePauseMs) {
        ::usleep(kQxaVncProbePauseMs * 1000);
    }
    if (!reachable) JLOG_WARNING("vncviewer: %s:%d takes no connection yet", args.host, kQxaVncPort);
    // Two colons make TigerVNC read a port; one colon would mean a display number.
    const std::string target = args.host + "::" + std::to_string(kQxaVncPort);
    const pid_t viewer = qxaSpawnBound({real, "-passwd", dir + "/passwd", target}, -1, -1, -1);
    if (viewer < 0) {
        fs::remove_all(dir, ec);
        JLOG_ERROR("vncviewer: cannot start %s", real);
        return 1;
    }
    qxaForwardTermSignals(viewer);
    JLOG_NOTICE("vncviewer: %s %s (pid %d)", real, target, static_cast<int>(viewer));
    const int status = qxaWaitChild(viewer);
    qxaStopForwarding();
    fs::remove_all(dir, ec);
    JLOG_NOTICE("vncviewer: viewer ended with status %d", status);
    return status < 0 ? 1 : status;
}

}  // namespace qubrix
