#include "QopNodeRunner.h"

#include "JprClock.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "QopConstants.h"
#include "QopFiles.h"

namespace qbxop {

using namespace jelvan;

QopNodeRunner::QopNodeRunner(const Options& options) : mOptions(options), mOperator(options.dir) {}

bool QopNodeRunner::open(std::string& message) {
    if (!mOperator.load(message)) return false;
    const QopStore::Ptr store = mOperator.openStore(mOptions.dbPath, message);
    if (!store) return false;
    // The node's own configuration, as the overlay will read it: its identity and ports.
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
    mPeer = std::make_shared<QopStoringPeer>(store, me->refHITPtr());
    return true;
}

void QopNodeRunner::tick(std::int64_t nowUs) {
    if (nowUs >= mNextSweepUs) {
        mPeer->sweep(nowUs);
        mNextSweepUs = nowUs + kSweepIntervalMs * 1000;
    }
    if (!mSend) return;
    for (const auto& p : mPeer->duePushes(nowUs)) mSend(p);
}

int QopNodeRunner::serve() {
    const QopNetworkSpec& s = mOperator.spec();
    JLOG_NOTICE("qubrix-operator serving network '%s' as %s on %s (udp %d, tcp %d); %lld datums stored", s.network,
                to_string(*mOperator.nodeId()->refHITPtr()), s.address, static_cast<int>(s.udpPort),
                static_cast<int>(s.tcpPort), static_cast<long long>(mPeer->store()->rowCount()));
    for (;;) {
        tick(jprWallUs());
        if (const int sig = qopWaitStopSignal(1000)) {
            JLOG_NOTICE("signal %d received: stopping", sig);
            break;
        }
    }
    const auto& st = mPeer->stats();
    JLOG_NOTICE("qubrix-operator stopped: %llu saves (%llu refused), %llu loads",
                static_cast<unsigned long long>(st.saves), static_cast<unsigned long long>(st.refused),
                static_cast<unsigned long long>(st.loads));
    JprConfig::cleanup();
    return 0;
}

}  // namespace qbxop
