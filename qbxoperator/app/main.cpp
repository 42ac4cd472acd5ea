// qubrix-operator: the operator node of a qubrix network. Each command runs
// on the main thread; `run` waits for SIGTERM or SIGINT there.
#include <iostream>

#include "JprClock.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "QopAccountConstants.h"
#include "QopAccounts.h"
#include "QopCommandLine.h"
#include "QopFiles.h"
#include "QopNodeRunner.h"
#include "QopOpConstants.h"
#include "QopOperator.h"

using namespace qbxop;
using namespace jelvan;

namespace {

int report(QopOperator::Result r, const std::string& message) {
    (r == QopOperator::kOk ? std::cout : std::cerr) << (r == QopOperator::kOk ? "" : "qubrix-operator: ") << message
                                                    << "\n";
    return r;
}

int runCommand(const QopCommand& c) {
    const std::int64_t wallNow = jprWallUs();
    std::string message;
    if (c.name == "init") {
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
        QopOperator op(c.dir);
        const auto r = op.init(spec, c.keyBits ? c.keyBits : kOperatorKeyBits, wallNow, message);
        if (r != QopOperator::kOk) return report(r, message);
        std::string service;
        const auto a = op.load(service) ? qopAccountInit(op, c.accountPort ? c.accountPort : kDefaultAccountPort,
                                                        c.accountHost, service)
                                        : QopOperator::kFailed;
        return report(a, a == QopOperator::kOk ? message + "; " + service : "network made, but not its account "
                                                                            "service: " + service);
    }
    if (c.name == "run") {
        // Only the server waits for SIGTERM/SIGINT (on this thread, before any
        // other starts); the other commands end on them as usual, also at the
        // password prompt.
        qopBlockStopSignals();
        QopNodeRunner::Options o;
        o.dir = c.dir;
        o.dbPath = c.dbPath;
        o.logFile = c.logFile.empty() ? c.dir + "/operator.log" : c.logFile;
        o.logLevel = c.logLevel;
        o.overlay.autoCertify = c.autoCertify;
        o.overlay.certDays = c.days ? c.days : kDefaultCertDays;
        // The log names users and machines: the owner's alone, and a bounded history.
        JprLogFileOptions logOptions;
        logOptions.keepRotated = c.logFiles;
        logOptions.ownerOnly = true;
        JprLog::instance().setSend2File(o.logFile, logOptions);
        JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(c.logLevel));
        JprLog::instance().setSend2StdErr(c.toStdErr);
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
    if (!c.error.empty()) {
        std::cerr << "qubrix-operator: " << c.error << "\n" << usageText();
        return QopOperator::kUsage;
    }
    const int rc = runCommand(c);
    std::cout.flush();
    return rc;
}
