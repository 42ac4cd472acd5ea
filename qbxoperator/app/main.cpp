// qubrix-operator: the operator node of a qubrix network. Each command runs
// on the main thread; `run` waits for SIGTERM or SIGINT there.
#include <cstdlib>
#include <iostream>

#include "JprClock.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JpsVersion.h"
#include "QopAccountConstants.h"
#include "QopAccounts.h"
#include "QopAppConstants.h"
#include "QopCommandLine.h"
#include "QopFiles.h"
#include "QopNodeRunner.h"
#include "QopNodeStatus.h"
#include "QopOpConstants.h"
#include "QopOperator.h"

using namespace qbxop;
using namespace jelvan;

namespace {

// status: the node does not run (as LSB init scripts' status says 3, but 3
// is "exists already" here).
constexpr int kStatusNotRunning = 4;

int report(QopOperator::Result r, const std::string& message) {
    (r == QopOperator::kOk ? std::cout : std::cerr) << (r == QopOperator::kOk ? "" : "qubrix-operator: ") << message
                                                    << "\n";
    return r;
}

// One node per directory: its lock is taken before the log or the store is
// touched, so a second run writes nothing of the first's.
int runNode(const QopCommand& c) {
    // Only the server waits for SIGTERM/SIGINT (on this thread, before any
    // other starts); the other commands end on them as usual, also at the
    // password prompt.
    qopBlockStopSignals();
    std::string message;
    QopOperator op(c.dir);
    // A directory that is none yet: the start below names operator.xml.
    if (qopExists(op.path("operator.xml"))) {
        const long holder = qopLockDir(op.lockPath(), message);
        if (holder > 0) {
            return report(QopOperator::kFailed, "the operator directory " + c.dir +
                                                    " is in use by the running node of pid " +
                                                    std::to_string(holder) + " (" + op.lockPath() + ")");
        }
        if (holder < 0) return report(QopOperator::kFailed, message);
        // What an earlier node counted is not this one's: status says it starts until the first count.
        if (!qopReplaceFile(op.statusPath(), "pid: " + std::to_string(qopOwnPid()) + "\nstarting\n",
                            kPublicFileMode, message))
            return report(QopOperator::kFailed, message);
    }
    QopNodeRunner::Options o;
    o.dir = c.dir;
    o.dbPath = c.dbPath;
    o.logFile = c.logFile.empty() ? op.path("operator.log") : c.logFile;
    o.logToJournal = c.logToJournal;
    o.logLevel = c.logLevel;
    o.overlay.autoCertify = c.autoCertify;
    o.overlay.certDays = c.days ? c.days : kDefaultCertDays;
    o.announce = [](const std::string& line) { std::cout << line << std::endl; };
    if (const char* point = std::getenv(kFaultPointEnv)) o.faultPoint = point;
    if (c.logToJournal) {
        // systemd keeps the log: every line to standard error with its priority.
        JprLog::instance().setStdErrFormat(JprStdErrFormat::kJournal);
        JprLog::instance().setSend2StdErr(true);
    } else {
        // The log names users and machines: the owner's alone, and a bounded history.
        JprLogFileOptions logOptions;
        logOptions.keepRotated = c.logFiles;
        logOptions.ownerOnly = true;
        JprLog::instance().setSend2File(o.logFile, logOptions);
        JprLog::instance().setSend2StdErr(c.toStdErr);
    }
    JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(c.logLevel));
    QopNodeRunner runner(o);
    if (!runner.open(message)) {
        JLOG_ERROR("qubrix-operator cannot start: %s", message);
        return report(QopOperator::kFailed, message);
    }
    const int rc = runner.serve(message);
    JprLog::instance().flushDropReports(true);
    if (rc != 0) report(QopOperator::kFailed, message);
    return rc;
}

// Whether the node of dir runs (its lock), and what it counted last; when it
// does not run, the counts come from its database.
int showStatus(const std::string& dir) {
    std::string message;
    QopOperator op(dir);
    if (!op.load(message)) return report(QopOperator::kFailed, message);
    const long holder = qopLockHolder(op.lockPath(), message);
    if (holder < 0) return report(QopOperator::kFailed, message);
    if (holder > 0) {
        std::cout << "the node of " << dir << " runs (pid " << holder << ")\n";
        std::string text;
        if (!qopReadFile(op.statusPath(), text, message)) {
            std::cout << "no status written yet (" << message << ")\n";
            return QopOperator::kOk;
        }
        // The pid line is the lock's to tell.
        if (text.compare(0, 5, "pid: ") == 0 && text.find('\n') != std::string::npos) text.erase(0, text.find('\n') + 1);
        std::cout << text;
        return QopOperator::kOk;
    }
    const QopStore::Ptr store = op.openStore("", message);
    if (!store) return report(QopOperator::kFailed, message);
    QopNodeStatus st;
    const QopNetworkSpec& s = op.spec();
    st.network = s.network;
    st.nodeHit = to_string(*op.nodeId()->refHITPtr());
    st.address = s.address;
    st.udpPort = s.udpPort;
    st.tcpPort = s.tcpPort;
    st.log = op.path("operator.log");
    st.database = op.storeText("");
    if (!op.countStore(*store, st.counts, message)) return report(QopOperator::kFailed, message);
    std::cout << "the node of " << dir << " does not run\n" << qopStatusLines(st);
    return kStatusNotRunning;
}

int runCommand(const QopCommand& c) {
    const std::int64_t wallNow = jprWallUs();
    std::string message;
    if (c.name == "init") {
        QopStoreSetting store;
        store.uri = c.store;
        // Read where it is now, whatever directory the node runs in later.
        store.file = c.storeFile.empty() ? std::string() : qopAbsolutePath(c.storeFile);
        QopNetworkSpec spec;
        spec.network = c.network;
        spec.address = c.address;
        spec.udpPort = c.udpPort;
        spec.tcpPort = c.tcpPort;
        spec.seedDomain = c.seedDomain;
        spec.vipPool = c.vipPool;
        if (spec.udpPort == 0 && spec.tcpPort == 0) spec.udpPort = 443;  // the daemons' default seed port
        // Checked first: a bad name must not leave a network without its service.
        if (!c.accountHost.empty() && !qopPlainHostName(c.accountHost)) {
            return report(QopOperator::kUsage, "bad account host name '" + c.accountHost + "'");
        }
        spec.accountHost = c.joinFrom.empty() ? c.accountHost : std::string();
        QopOperator op(c.dir);
        if (!c.joinFrom.empty()) {
            const auto j = op.join(c.joinFrom, spec, c.keyBits ? c.keyBits : kOperatorKeyBits, store, wallNow, message);
            if (j != QopOperator::kOk) return report(j, message);
            // Every node serves accounts, with a certificate of its own.
            std::string service;
            const auto a = op.load(service) ? qopAccountJoin(op, c.joinFrom, service) : QopOperator::kFailed;
            return report(a, a == QopOperator::kOk ? message + "\n" + service
                                                   : "node made, but not its account service: " + service);
        }
        const auto r = op.init(spec, c.keyBits ? c.keyBits : kOperatorKeyBits, wallNow, message, store);
        if (r != QopOperator::kOk) return report(r, message);
        std::string service;
        const auto a = op.load(service) ? qopAccountInit(op, c.accountPort ? c.accountPort : kDefaultAccountPort,
                                                        c.accountHost, service)
                                        : QopOperator::kFailed;
        return report(a, a == QopOperator::kOk ? message + "; " + service : "network made, but not its account "
                                                                            "service: " + service);
    }
    if (c.name == "run") return runNode(c);
    if (c.name == "status") return showStatus(c.dir);
    QopOperator op(c.dir);
    if (!op.load(message)) return report(QopOperator::kFailed, message);
    // Datums carry the network's time, which the daemons adopt from the node.
    const std::int64_t now = op.networkNowUs(wallNow);
    if (c.name == "add-user") {
        std::string password;
        if (!qopReadPassword("Password for " + op.accountName(c.args[0]) + ": ", password)) {
            return report(QopOperator::kUsage, "no password given");
        }
        return report(op.addUser(c.args[0], password, now, message), message);
    }
    if (c.name == "remove-node") {
        return report(op.removeNode(c.args[0], now, kHeartbeatUs * kDeadAfterBeats, message), message);
    }
    if (c.name == "certify") {
        return report(op.certify(c.args[0], c.days ? c.days : kDefaultCertDays, now, message, c.outFile), message);
    }
    return report(op.publishNews(c.args[0], c.days ? c.days : kDefaultNewsDays, now, message), message);
}

}  // namespace

int main(int argc, char* argv[]) {
    JprCrypto::setupOpenSSL();
    JprLog::instance().setSend2StdErr(false);
    const QopCommand c = parseCommandLine(argc, argv);
    if (c.help) {
        std::cout << usageText();
        return 0;
    }
    if (c.version) {
        std::cout << "qubrix-operator version " << JpsUtils::getVerInfoStr() << "\n";
        return 0;
    }
    if (!c.error.empty()) {
        std::cerr << "qubrix-operator: " << c.error << "\n" << usageText();
        return QopOperator::kUsage;
    }
    const int rc = runCommand(c);
    std::cout.flush();
    return rc;
}
