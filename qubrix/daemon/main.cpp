// qubrix: the back-end daemon. Starts the session facade and the front-end
// agent on the management-bus port, then sleeps until the session has
// exited (state 12). All work runs on the facades' own threads.
// main reads as its steps: process set-up, log, settings, command line,
// bus, pid file, facades, the wait, and the teardown.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "JfsPxy2F.h"
#include "JfsSESSION.h"
#include "JprMain.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprVersion.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JpsVersion.h"
#include "JviConfig.h"
#include "PipeTObj.h"
#include "QasAppEvents.h"
#include "QbxDaemonOptions.h"
#include "QbxDaemonProc.h"
#include "QbxHostOS.h"
#include "QbxPidFile.h"
#include "QbxUser.h"

#include <boost/filesystem/path.hpp>

using namespace jelvan;

namespace {

// How long the end of the process waits for the last messages to the front
// ends to be written (a front end that does not read is not waited for).
constexpr unsigned int kFlushToFrontendsMs = 1000;
// How often main writes the counts of suppressed lines about dropped input
// once a flood has stopped (nothing else may log to bring them out).
constexpr int kDropReportSec = 10;

// Reached when an exception escapes a thread or main: the last word in the log.
[[noreturn]] void onUnexpectedException() {
    const std::string text = JprFmt("[v%d.%d.%d] Invariant violated '%s' : %s.\n", kLibVersionMajor,
                                    kLibVersionMinor, kLibVersionPatch, "fA(0)", "!!! HALT NOW !!!\n")
                                 .str();
    JprLog::instance().log(JLL_ERROR, text, __FILE__, __LINE__);
    jpr_dump_stack();
    std::abort();
}

void onSessionStateUpdate(QubrixStateType, QubrixStateType newState, const PipeTObj<int>::Ptr& wakeUp) {
    if (newState == QBX_ST_EXITED) wakeUp->write(0);
}

// SIGTERM, SIGINT and SIGHUP log the user out and exit in order, like an
// exit order (the daemon has no terminal of its own: a hang-up is meant for it).
void waitForTermination(sigset_t signals) {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0) {
        JLOG_NOTICE("signal %d received: logging out and exiting", sig);
        JfsSESSION::post2logout(true);
    }
}

void removeSessInfoFile() { std::remove(JfsPxy2F::srefSessInfoFPathStr().c_str()); }

// Ends the process without running static destructors under the facades'
// threads, which still run; the files of this run go first.
// told: the session state that the front ends must hear before the end.
[[noreturn]] void finish(int status, QubrixStateType told = QBX_ST_NONE) {
    // The front ends hear the last word before the connections go.
    if (JfsPxy2F::isStarted()) JfsPxy2F::flushToFrontends(kFlushToFrontendsMs, told);
    removeSessInfoFile();
    qubrix::QbxPidFile::release();
    JprLog::instance().flushDropReports(true);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}

// The process-wide set-up: the last word on an escaping exception, OpenSSL,
// and the signals, taken by one thread of our own (every other thread
// blocks them). Returns the signals that thread waits for.
sigset_t setUpProcess() {
    std::set_terminate(onUnexpectedException);
    JprCrypto::setupOpenSSL();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Opens ~/.qubrix/qubrix.log. Returns whether QUBRIX_LOG_FILES was usable
// (the warning about it waits until the other settings have been logged).
bool openLog() {
    const boost::filesystem::path confDir = JpsUtils::getUserConfDirPath();
    JpsUtils::makeUserConfDir();
    const std::string logFile = (confDir / "qubrix.log").string();
    // The log names users and machines: the owner's alone, and a bounded history.
    JprLogFileOptions logOptions;
    logOptions.ownerOnly = true;
    const bool keptFilesOk = qubrix::parseKeptLogFiles(qubrix::qbxLogFilesSetting(), logOptions.keepRotated);
    if (!keptFilesOk) logOptions.keepRotated = qubrix::kDefaultKeptLogFiles;
    JprLog::instance().setSend2File(logFile, logOptions);
    JprLog::instance().setSend2StdErr(false);
    JprLog::instance().setLogLevel(JLL_DEBUG);
    JLOG_DEBUG("qubrix backend %s started; version: %s, proto=%s, log Level:%d, File:%s", JpsUtils::getExeName(),
               JpsUtils::getVerInfoStr(), JpsUtils::getProtoNumStr(), static_cast<int>(JLL_DEBUG), logFile);
    return keptFilesOk;
}

// The test and benchmark knobs of the environment.
void applySettings(bool keptFilesOk) {
    unsigned renewMs = 0;
    if (!qubrix::parsePresenceRenewMs(qubrix::qbxPresenceRenewSetting(), renewMs)) {
        JLOG_WARNING("QUBRIX_PRESENCE_RENEW_MS: '%s' is not a number from %d to %d; keeping the built-in period",
                     qubrix::qbxPresenceRenewSetting(), qubrix::kMinPresenceRenewMs, qubrix::kMaxPresenceRenewMs);
    } else if (renewMs > 0) {
        JLOG_NOTICE("QUBRIX_PRESENCE_RENEW_MS: renewing presence every %d ms (a benchmark setting)", renewMs);
        QbxUser::setPresenceRenewMs(renewMs);
    }

    unsigned joiningMs = 0;
    if (!qubrix::parseJoiningLimitMs(qubrix::qbxJoiningLimitSetting(), joiningMs)) {
        JLOG_WARNING("QUBRIX_JOINING_LIMIT_MS: '%s' is not a number from %d to %d; keeping the built-in limit",
                     qubrix::qbxJoiningLimitSetting(), qubrix::kMinJoiningLimitMs, qubrix::kMaxJoiningLimitMs);
    } else if (joiningMs > 0) {
        JLOG_NOTICE("QUBRIX_JOINING_LIMIT_MS: a join fails after %d ms (a test setting)", joiningMs);
        JfsSESSION::setJoiningLimitMs(joiningMs);
    }

    if (!keptFilesOk) {
        JLOG_WARNING("QUBRIX_LOG_FILES: '%s' is not a number from 1 to %d; keeping %d rotated log files",
                     qubrix::qbxLogFilesSetting(), qubrix::kMaxKeptLogFiles, qubrix::kDefaultKeptLogFiles);
    }
}

// Applies the command line to the log. Returns true when the command line
// alone ends the run (version, help, a usage error), with its exit status.
bool answerCommandLine(const qubrix::QbxDaemonOptions& opts, int& status) {
    JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(opts.logLevel));
    JprLog::instance().setSend2StdErr(opts.toStdErr);
    status = 0;
    if (opts.showVersion) {
        std::cout << "qubrix version " << JpsUtils::getVerInfoStr() << std::endl;
        return true;
    }
    if (opts.showHelp) {
        std::cout << qubrix::daemonUsageText() << std::flush;
        return true;
    }
    if (opts.exitNow) {
        std::cerr << opts.errorText;
        status = opts.exitStatus;
        return true;
    }
    return false;
}

void raiseLimits() {
    qubrix::qbxReturnBigBuffersToTheSystem();
    // Idle connections must not run the daemon out of descriptors before its
    // own limits close them.
    std::string why;
    const long fdLimit = qubrix::qbxRaiseDescriptorLimit(why);
    if (fdLimit < 0) {
        JLOG_WARNING("cannot raise the limit of open files: %s", why);
    } else {
        JLOG_DEBUG("open files limit: %d", fdLimit);
    }
}

// The management bus: a socket handed down or the port of the command line,
// and the users whose front ends may use it. Returns false when the socket
// handed down cannot be used.
bool prepareBus(const qubrix::QbxDaemonOptions& opts, JfsPxy2F::BusSettings& bus, std::uint16_t& busPort) {
    // A front end that starts us hands down the management socket, bound and
    // listening on 127.0.0.1: the port was never free for anybody else.
    busPort = opts.busPort;
    std::string why;
    const int handed = qubrix::qbxTakeListenEnv();
    if (handed < 0) {
        JLOG_WARNING("malformed LISTEN_PID/LISTEN_FDS ignored; binding port %d", busPort);
    } else if (handed > 0) {
        if (!qubrix::qbxInspectListener(handed, bus.listenFd, busPort, why)) {
            JLOG_WARNING("the management socket handed down cannot be used: %s", why);
            std::cerr << "error starting Frontend Agent (management socket handed down: " << why << ")\n";
            return false;
        }
        if (busPort != opts.busPort) {
            JLOG_NOTICE("management port %d of the socket handed down replaces %d", busPort, opts.busPort);
        }
    }
    // The users besides root and ours whose front ends may use the bus.
    for (const std::string& user : qubrix::splitUserList(qubrix::qbxFrontendUsersSetting())) {
        std::uint32_t uid = 0;
        if (qbxLookupUser(user, uid)) {
            bus.allowedUids.push_back(uid);
        } else {
            JLOG_WARNING("QUBRIX_FRONTEND_USERS: no such user '%s'", user);
        }
    }
    return true;
}

// One daemon per user: returns false when another holds the pid file.
bool takePidFile() {
    const boost::filesystem::path runDir = JpsUtils::getRunDirPath();
    JpsUtils::fsIsMkdir(runDir);
    const std::string pidFile = (runDir / "qubrix.pid").string();
    if (qubrix::QbxPidFile::acquire(pidFile) == qubrix::QbxPidFile::LOCKED_BY_OTHER) {
        JLOG_WARNING("another qubrix daemon holds '%s'; not starting", pidFile);
        std::cerr << "another qubrix daemon is running (" << pidFile << " is locked)\n";
        return false;
    }
    // The session-info file of an earlier run is stale: no session is online.
    removeSessInfoFile();
    return true;
}

// Starts the session and the front-end agent and checks the TAP privilege;
// a failure ends the process. Returns the pipe written when the session has
// exited.
PipeTObj<int>::Ptr startFacades(const JfsPxy2F::BusSettings& bus, std::uint16_t busPort) {
    // The session and what it makes tell the front ends everything through
    // the agent, which starts next; until it runs, their reports are refused.
    const QbxFrontends::Ptr frontends = JfsPxy2F::frontends();
    // The app services' messages, questions and jobs take the same way.
    QasFrontPort::set(frontends);
    if (JfsSESSION::startup(nullptr, frontends) < 0) {
        JLOG_WARNING("error starting Backend Session");
        finish(-1);
    }
    JLOG_DEBUG("Backend Session is started.");
    // The wake-up is registered before the front-end agent starts: a front
    // end may attach the moment the agent listens (the socket handed down
    // listens already), and a session that fails at once in daemon mode
    // must still find main waiting for its end.
    auto wakeUp = PipeTObj<int>::create(-1);
    auto stateCB = JpcAsFunc2<QubrixStateType, QubrixStateType>::create(
        JfsSESSION::sgetWorkThrdPtr(),
        [wakeUp](QubrixStateType o, QubrixStateType n) { onSessionStateUpdate(o, n, wakeUp); });
    JfsSESSION::post2regStateUpdateCB(stateCB);
    if (JfsPxy2F::startup(nullptr, busPort, bus) < 0) {
        JLOG_WARNING("error starting Frontend Agent");
        std::cerr << "error starting Frontend Agent (management port " << busPort << ")\n";
        finish(-1);
    }
    JLOG_DEBUG("Frontend Agent is ready.");

    if (!JviConfig::checkTapPrivilege()) {
        const std::string howTo = JviConfig::getStrTapPrivilegeHowTo();
        JLOG_WARNING("Don't have TAP configuration privilege; prompt user w/: '%s'", howTo);
        // No front end can have subscribed yet: say it where a user sees it.
        std::cerr << howTo << std::endl;
        frontends->post2notify(kEventCatAlert, howTo);
        finish(-1);
    }
    return wakeUp;
}

// Sleeps until the session has exited, bringing out the counts of
// suppressed drop lines meanwhile.
void waitForSessionEnd(const PipeTObj<int>::Ptr& wakeUp) {
    while (wakeUp->read(kDropReportSec) != 0) JprLog::instance().flushDropReports();
    JLOG_DEBUG("session is closed");
}

[[noreturn]] void tearDown() {
    // The overlay's threads were told to stop without waiting; they end
    // before OpenSSL is released under them.
    if (const int left = JprMain::joinStoppedThreads()) JLOG_WARNING("%d facade threads still run at exit", left);
    JprConfig::cleanup();
    JprCrypto::cleanupOpenSSL();
    // Woken on the session's thread, before the agent has even been handed
    // the state "exited": it must still reach the front ends.
    finish(0, QBX_ST_EXITED);
}

}  // namespace

int main(int argc, char* argv[]) {
    const sigset_t signals = setUpProcess();
    applySettings(openLog());

    const qubrix::QbxDaemonOptions opts = qubrix::parseDaemonOptions(argc, argv);
    int status = 0;
    if (answerCommandLine(opts, status)) return status;
    raiseLimits();

    JfsPxy2F::BusSettings bus;
    std::uint16_t busPort = 0;
    if (!prepareBus(opts, bus, busPort)) return -1;
    if (!takePidFile()) return -1;

    const PipeTObj<int>::Ptr wakeUp = startFacades(bus, busPort);
    std::thread(waitForTermination, signals).detach();
    waitForSessionEnd(wakeUp);
    tearDown();
}
