#include "QopNodeRunner.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "JprClock.h"
#include "JfsPIF.h"
#include "JpiRouter.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "QopAccountConstants.h"
#include "QopAppConstants.h"
#include "QopFiles.h"
#include "QopNodeStatus.h"
#include "QopOpConstants.h"

namespace qbxop {

using namespace jelvan;

QopNodeRunner::QopNodeRunner(const Options& options) : mOptions(options), mOperator(options.dir) {}

QopNodeRunner::~QopNodeRunner() {
    mAccountServer.reset();
    mOverlay.reset();
    if (JprConfig::isInitialized()) JprConfig::cleanup();
}

bool QopNodeRunner::open(std::string& message) {
    if (!mOperator.load(message)) return false;
    const QopStore::Ptr store = mOperator.openStore(mOptions.dbPath, message);
    if (!store) return false;
    // The node's own configuration, as its stack reads it: its identity and ports.
    try {
        if (JprConfig::isInitialized()) JprConfig::cleanup();
        if (JprConfig::initialize(mOperator.nodeMidcfgPath(), JipMyHostID::getBuiltinPassphrase()) < 0) {
            message = "cannot read the node configuration '" + mOperator.nodeMidcfgPath() + "'";
            return false;
        }
    } catch (const std::exception& e) {
        message = "cannot read the node configuration '" + mOperator.nodeMidcfgPath() + "': " + e.what();
        return false;
    }
    const JipMyHostID::ConstPtr me = JprConfig::getMyHostID();
    if (!me || *me->refHITPtr() != *mOperator.nodeId()->refHITPtr()) {
        message = "the node configuration does not hold the node's key";
        return false;
    }
    // The node takes machines without a certificate: it is where they get
    // their first one (certify, auto-certify). The daemons check the node's.
    JprConfig::setJCertCheck(false);
    // The clock starts at 0 with the configuration: bring it to the
    // network's time, which the daemons then adopt from the node.
    std::int64_t behind = mOperator.networkNowUs(jprWallUs()) - JprConfig::getUSecSinceEpoch();
    while (behind > 0) {
        const std::int64_t step = std::min(behind, kEpochStepUs);
        if (!JprConfig::updateEpochTime(step)) break;
        behind -= step;
    }
    // A database server's link comes and goes: each change is logged once.
    store->setStateHook([](bool up, const std::string& text) {
        if (up) JLOG_NOTICE("%s", text);
        else JLOG_ERROR("%s", text);
    });
    // Over a shared store this node is one of several (one alone too: others may join).
    mCluster = store->shared();
    mPeer = std::make_shared<QopStoringPeer>(store, me->refHITPtr());
    if (mCluster) mPeer->joinCluster(kHeartbeatUs * kDeadAfterBeats);
    if (!mOptions.faultPoint.empty()) {
        JLOG_WARNING("fault point '%s' set: the node stops there once", mOptions.faultPoint);
        mPeer->setFaultHook([point = mOptions.faultPoint, announce = mOptions.announce,
                             passed = false](const char* at) mutable {
            if (passed || point != at) return;
            passed = true;
            JLOG_NOTICE("fault point '%s' reached: the node stops", at);
            if (announce) announce("fault point " + point + " reached: stopped");
            qopStopHere();
        });
    }
    // The network's DHCP server: its leases live in the same store.
    const JipHIT& nodeHit = *me->refHITPtr();
    mDhcp = std::make_shared<QopDhcpServer>(
        store, mOperator.vipPool(), std::string(reinterpret_cast<const char*>(nodeHit.data()), JipHIT::kBytes),
        mOperator.nodeVip());
    mDhcp->setShared(mCluster);
    if (!mDhcp->open(message)) return false;
    const QopOperator::NodeCert cert = mOperator.nodeCertificate(
        *mPeer, JprConfig::getUSecSinceEpoch(), kNodeCertRenewDays * 86400LL * 1000000LL, message);
    if (!cert.datum) {
        message = "the node has no certificate of its own: " + message;
        return false;
    }
    carryCertificate(cert);
    return true;
}

void QopNodeRunner::carryCertificate(const QopOperator::NodeCert& cert) {
    // The stack's identity object (the configuration's) sends it in I2 and R2.
    for (const auto& id : {JprConfig::getMyHostID(), mOperator.nodeId()}) {
        if (id) id->setMyJCert(mOperator.networkId(), cert.datum, cert.expiryUs);
    }
    JLOG_NOTICE("the node's own certificate lasts until %s%s",
                boost::posix_time::to_simple_string(JprConfig::toUnivPTime(static_cast<long long>(cert.expiryUs))),
                cert.signedNow ? " (signed now)" : "");
}

std::string QopNodeRunner::dbPath() const { return mOperator.storeText(mOptions.dbPath); }

std::string QopNodeRunner::logText() const {
    return mOptions.logToJournal ? std::string("the journal (standard error)") : mOptions.logFile;
}

void QopNodeRunner::writeStatus(const QopOperator::NodeCounts& counts, std::int64_t associations) const {
    const QopNetworkSpec& s = mOperator.spec();
    QopNodeStatus st;
    st.network = s.network;
    st.nodeHit = to_string(*mOperator.nodeId()->refHITPtr());
    st.address = s.address;
    st.udpPort = s.udpPort;
    st.tcpPort = s.tcpPort;
    st.log = logText();
    st.database = dbPath();
    st.counts = counts;
    st.associations = associations;
    const std::int64_t nowUs = jprWallUs();
    const std::string text = "pid: " + std::to_string(qopOwnPid()) + "\nupdated: " +
                             jpr_log_time_text(nowUs / 1000000, 0, true) + " UTC\n" + qopStatusLines(st);
    std::string err;
    // Replaced as a whole: a reader never sees half of it. Counts, no secrets.
    if (!qopReplaceFile(mOperator.statusPath(), text, kPublicFileMode, err)) {
        JLOG_DROP(JLL_WARNING, "status", "status not written: %s", err);
    }
}

int QopNodeRunner::serve(std::string& message) {
    QopOverlayNode::Options overlay = mOptions.overlay;
    overlay.status = [this](const QopOperator::NodeCounts& counts, std::int64_t associations) {
        writeStatus(counts, associations);
    };
    overlay.cluster = mCluster;
    overlay.self = mOperator.selfEntry();
    // The daemons copy one domain directory: it names every node as a seed.
    overlay.onNodes = [this](const std::vector<QopNodeEntry>& nodes) {
        std::string err;
        if (mOperator.writeDomainFiles(nodes, err)) {
            JLOG_NOTICE("%d nodes registered in the store; the domain files name them as seeds",
                        static_cast<int>(nodes.size()));
        } else {
            JLOG_WARNING("domain files not rewritten: %s", err);
        }
    };
    mOverlay = std::make_unique<QopOverlayNode>(mOperator, mPeer, mDhcp, overlay);
    if (!mOverlay->start(message)) {
        JLOG_ERROR("qubrix-operator: %s", message);
        mOverlay.reset();
        return QopOperator::kFailed;
    }
    if (!startAccountService(message)) {
        JLOG_ERROR("qubrix-operator: %s", message);
        mOverlay->stop();
        return QopOperator::kFailed;
    }
    const QopNetworkSpec& s = mOperator.spec();
    JLOG_NOTICE("qubrix-operator serving network '%s' as %s on %s (udp %d, tcp %d); %lld datums stored%s", s.network,
                to_string(*mOperator.nodeId()->refHITPtr()), s.address, static_cast<int>(s.udpPort),
                static_cast<int>(s.tcpPort), static_cast<long long>(mPeer->store()->rowCount()),
                mOptions.overlay.autoCertify ? "; auto-certify on" : "");
    JLOG_NOTICE("DHCP server of the VIPs in %s, as %s", mOperator.vipPool().text(), qopIpText(mDhcp->serverVip()));
    if (mOptions.announce) {
        mOptions.announce("qubrix-operator serving network '" + s.network + "' on " +
                          qopAddressesText(s.address, s.udpPort, s.tcpPort) + " (pid " +
                          std::to_string(qopOwnPid()) + "); log: " + logText() + "; database: " + dbPath());
    }
    int stopSignal = 0;
    std::uint64_t nextTickUs = 0;  // boot clock
    while (!stopSignal) {
        const std::uint64_t nowUs = jprBootUs();
        if (nowUs >= nextTickUs) {
            if (!mOverlay->postTick()) JLOG_ERROR("the node's stack does not run: tick dropped");
            // Counts of suppressed lines about dropped input come out even when nothing else logs.
            JprLog::instance().flushDropReports();
            nextTickUs = nowUs + static_cast<std::uint64_t>(kTickMs) * 1000;
        }
        const int untilTickMs = static_cast<int>((nextTickUs - nowUs) / 1000) + 1;
        int sig = 0;
        if (mCluster) {
            // Other nodes' rows: read when the store says they committed,
            // and at least every kFeedPollMs.
            const int fd = mOverlay->runFeed();
            bool readable = false;
            sig = qopWaitSignalOrReadable(std::min(untilTickMs, kFeedPollMs), fd, readable);
        } else {
            sig = qopWaitSignal(untilTickMs);
        }
        if (sig && qopIsStatsSignal(sig)) {
            if (!mOverlay->postStats()) JLOG_ERROR("the node's stack does not run: stats dropped");
        } else if (sig && qopIsReopenSignal(sig)) {
            // logrotate moved the file away: the next lines go to a new one of its name.
            JprLog::instance().reopenFile();
            JLOG_NOTICE("signal %d received: log reopened", sig);
        } else if (sig) {
            JLOG_NOTICE("signal %d received: stopping", sig);
            stopSignal = sig;
        }
    }
    if (mAccountServer) mAccountServer->stop();
    mOverlay->stop();
    const auto& st = mPeer->stats();
    const std::string stopped = JprFmt("qubrix-operator stopped: %llu saves (%llu refused), %llu loads, %llu pushes "
                                       "(%llu acknowledged)",
                                       static_cast<unsigned long long>(st.saves),
                                       static_cast<unsigned long long>(st.refused),
                                       static_cast<unsigned long long>(st.loads),
                                       static_cast<unsigned long long>(st.pushesSent),
                                       static_cast<unsigned long long>(st.pushesAcked))
                                    .str();
    JLOG_NOTICE("%s", stopped);
    if (mOptions.announce) mOptions.announce(stopped + " (signal " + std::to_string(stopSignal) + ")");
    return 0;
}

bool QopNodeRunner::startAccountService(std::string& message) {
    std::uint16_t port = 0;
    int nodes = 1;
    if (!qopAccountServicePort(mOperator, port, nodes, message)) {
        JLOG_NOTICE("no account service: %s", message);
        return true;
    }
    // A node joined from a copy without the CA's key has no certificate.
    if (!qopExists(qopAccountDir(mOperator) + "/server.pem")) {
        JLOG_NOTICE("no account service: this node has no certificate for it");
        return true;
    }
    mAccounts = std::make_shared<QopAccounts>(mOperator);
    // Requests run on "PIF Facade", where the store lives, after the open
    // batch of saves is committed.
    QopOverlayNode* overlay = mOverlay.get();
    const std::shared_ptr<QopAccounts> accounts = mAccounts;
    const QopStoringPeer::Ptr peer = mPeer;
    auto dispatch = [overlay, accounts, peer](const QopAccountRequest& r, QopAccountServer::Done done) {
        return JfsPIF::post2router([overlay, accounts, peer, r, done](const JpiRouter::Ptr& router) {
                   if (!router) return;
                   overlay->commitSaves(*router);
                   done(accounts->handle(*peer, r, JprConfig::getUSecSinceEpoch()));
               }) == 0;
    };
    QopAccountServer::Options o;
    o.address = mOperator.spec().address;
    o.port = port;
    o.certFile = qopAccountDir(mOperator) + "/server.pem";
    o.keyFile = qopAccountDir(mOperator) + "/server.key";
    // The per-address cap holds over the nodes the clients know, each taking its share.
    o.maxPerClient = qopConnectionsPerClientOfNode(nodes);
    mAccountServer = std::make_unique<QopAccountServer>(o, dispatch);
    if (!mAccountServer->start(message)) {
        mAccountServer.reset();
        return false;
    }
    JLOG_NOTICE("account service on https://%s:%d/", o.address, static_cast<int>(mAccountServer->port()));
    return true;
}

}  // namespace qbxop
