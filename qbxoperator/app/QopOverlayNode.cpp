#include "QopOverlayNode.h"

#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>
#include <cstring>

#include "JchChannel.h"
#include "JfsPIF.h"
#include "JioData.h"
#include "JdbStorePlug.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JpiLink.h"
#include "JpiRouter.h"
#include "JscLinkFSM.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_REXMIT.h"
#include "QopAppConstants.h"
#include "QopConstants.h"
#include "QopFiles.h"
#include "QopOpConstants.h"

namespace qbxop {

using namespace jelvan;

namespace {

// A save or load request, as opposed to an answer passing through.
bool isRequest(const JipPacket& p) {
    if (p.getPktType() == JipPacket::pktype_JDB_SAVE) return static_cast<bool>(p.getParam(JtvTypes::DHT_DATUM));
    if (p.getPktType() == JipPacket::pktype_JDB_LOAD)
        return p.getParam(JtvTypes::DHT_GET_REQUEST) || p.getParam(JtvTypes::DHT_GET_REXMIT);
    return false;
}

std::string hitBytes(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), JipHIT::kBytes); }

// The stack only says what it bound; the system says why a port cannot be:
// " (udp 443: Permission denied)", empty when each port could be bound now.
std::string bindReasons(const QopNetworkSpec& s) {
    std::string reasons;
    for (const bool tcp : {false, true}) {
        const std::uint16_t port = tcp ? s.tcpPort : s.udpPort;
        if (!port) continue;
        const std::string problem = qopBindProblem(s.address, port, tcp);
        if (!problem.empty())
            reasons += (reasons.empty() ? "" : ", ") + std::string(tcp ? "tcp " : "udp ") + std::to_string(port) + ": " +
                       problem;
    }
    return reasons.empty() ? reasons : " (" + reasons + ")";
}

}  // namespace

QopOverlayNode::QopOverlayNode(QopOperator& op, const QopStoringPeer::Ptr& peer,
                               const std::shared_ptr<QopDhcpServer>& dhcp, const Options& options)
    : mOperator(op), mPeer(peer), mDhcp(dhcp), mOptions(options) {
    // The node answers saves at its commit (commitSaves): over a shared
    // store those of a batch are decided together there.
    if (mPeer) mPeer->setQueueSaves(true);
    // Their signatures are checked meanwhile on threads of their own, while
    // this one waits on the database (only a shared store queues saves).
    if (mPeer && mPeer->store() && mPeer->store()->shared()) mPeer->setCheckWorkers(kSaveCheckWorkers);
}

QopOverlayNode::~QopOverlayNode() { stop(); }

bool QopOverlayNode::start(std::string& message) {
    const QopNetworkSpec& s = mOperator.spec();
    const std::string where =
        s.address + " (udp " + std::to_string(s.udpPort) + ", tcp " + std::to_string(s.tcpPort) + ")";
    JfsPIF::Options o;
    o.bindIPv4 = s.address;
    o.udpPortMin = o.udpPortMax = s.udpPort;
    o.tcpPortMin = o.tcpPortMax = s.tcpPort;
    // A DATA sack owns its frame: the job below keeps it until it is answered.
    o.inbData = [this](const std::shared_ptr<const JioData>& data) {
        if (!data) return;
        JfsPIF::post2router([this, data](const JpiRouter::Ptr& r) {
            if (r) answerDhcp(*r, *data);
        });
    };
    // The node has no bus of its own; the router's task manager wants one.
    const auto channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    // The storing peer is the stack's store: bound as configured, then
    // plugged in, one job on the stack's thread; at the stop the saves
    // decided but not yet committed are committed and acknowledged.
    const auto bound = std::make_shared<std::string>();
    JskStep store;
    store.start = [this, s, bound] {
        *bound = plugIn(s);
        return bound->empty() ? 0 : -1;
    };
    store.stop = [this](bool) {
        JfsPIF::pipe2run<int>(
            [this](const JfsPIF::Ptr& pif) {
                if (pif->refRouter()) commitSaves(*pif->refRouter());
                return 0;
            },
            -1, kStackWaitSec);
    };
    // A failed start stops and waits for the stack: the ports are then free
    // to say why they could not be bound.
    mStack = JskStackBuilder();
    mStack.packetInterface(channel, o).step(JskStackBuilder::kStoreTasks, store).stopsWaitOnFailure(true);
    if (mStack.start() != 0) {
        if (mStack.failedSlot() == JskStackBuilder::kPacketInterface) {
            message = "cannot serve on " + where + ": the packet interface did not start (" +
                      std::to_string(mStack.failedResult()) + ")";
        } else {
            message = "cannot serve on " + where + ": " + *bound;
        }
        message += bindReasons(s);
        return false;
    }
    mStarted = true;
    return true;
}

std::string QopOverlayNode::plugIn(const QopNetworkSpec& s) {
    return JfsPIF::pipe2run<std::string>(
        [this, s](const JfsPIF::Ptr& pif) -> std::string {
            const auto& x = pif->refXportMgr();
            const std::uint16_t udp = x && x->refUdp() ? x->refUdp()->getBoundPort() : 0;
            const std::uint16_t tcp = x && x->refTcp() ? x->refTcp()->getListenPort() : 0;
            if ((s.udpPort && udp != s.udpPort) || (s.tcpPort && tcp != s.tcpPort)) {
                return "bound udp " + std::to_string(udp) + ", tcp " + std::to_string(tcp);
            }
            const std::weak_ptr<JpiRouter> weak = pif->refRouter();
            pif->refRouter()->setJdbHook([this, weak](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr&) {
                const auto r = weak.lock();
                return r && onJdbPacket(*r, p);
            });
            return "";
        },
        "no answer from the packet interface", kStackWaitSec);
}

void QopOverlayNode::stop() {
    if (!mStarted) return;
    mStarted = false;
    mStack.stop(true);
}

bool QopOverlayNode::postStats() {
    return JfsPIF::post2router([this](const JpiRouter::Ptr&) {
               JLOG_NOTICE("%s", QopStoringPeer::statsText(mPeer->stats()));
           }) == 0;
}

bool QopOverlayNode::postTick() {
    return JfsPIF::post2router([this](const JpiRouter::Ptr& r) {
               if (r) tick(*r, JprConfig::getUSecSinceEpoch());
           }) == 0;
}

int QopOverlayNode::runFeed() {
    return JfsPIF::pipe2run<int>(
        [this](const JfsPIF::Ptr& pif) {
            if (pif->refRouter()) {
                // Told (or polled): pushes other nodes handed on may wait too.
                mPushesDue = true;
                settleCommit(*pif->refRouter(), false);
                followFeed(*pif->refRouter());
            }
            return mPeer->store()->notifyFd();
        },
        -1, kStackWaitSec);
}

void QopOverlayNode::followFeed(JpiRouter& router) {
    // A batch that has sent nothing yet does not hide the feed: under a
    // steady stream of saves one is open nearly always.
    if (!mOptions.cluster || mPeer->store()->batchStarted()) return;
    // Read now, the feed would wait for the commit in flight, and this
    // thread with it: it is read once that commit is over. The wake-up is
    // taken now, or the runner's wait would find it again at once.
    if (mPeer->commitInFlight()) {
        mPeer->store()->drainNotifications();
        mFeedDue = true;
        return;
    }
    mFeedDue = false;
    // The links first: a machine that linked a moment ago is known as ours
    // (written outside a batch only).
    if (!mPeer->inBatch()) publishLinks(router);
    mPeer->store()->drainNotifications();
    // After a commit of its own alone, nothing was handed to this node: the
    // pushes others hand on are taken when the store tells of them.
    const bool takeHanded = mPushesDue;
    mPushesDue = false;
    if (mPeer->followFeed(JprConfig::getUSecSinceEpoch(), takeHanded) > 0) sendDuePushes(router);
}

bool QopOverlayNode::onJdbPacket(JpiRouter& router, const JipPacket::ConstPtr& packet) {
    if (!packet) return false;
    // In transit only the requests are ours; answers for others go on.
    if (!JipMyHostID::find(packet->refRcvrHITPtr()) && !isRequest(*packet)) return false;
    const bool save = packet->getPktType() == JipPacket::pktype_JDB_SAVE && packet->getParam(JtvTypes::DHT_DATUM);
    if (save && !mPeer->inBatch() && mPeer->beginBatch()) {
        mBatchSaves = mBatchSeen = 0;
        mBatchOpenedUs = JprConfig::getUSecSinceEpoch();
        postCommit(router);
    }
    const std::size_t waiting = mPeer->pushesWaiting();
    const auto answers = mPeer->handleInbound(*packet, JprConfig::getUSecSinceEpoch());
    if (const auto split = mPeer->takeSplitCommit()) {
        // The batch was committed for a key another node holds: what it
        // held is answered now, and this save starts the next batch (the
        // commit posted for the old one serves it).
        sendHeld(router, *split);
        mBatchSaves = mBatchSeen = 0;
        mBatchOpenedUs = JprConfig::getUSecSinceEpoch();
    }
    if (save && mPeer->inBatch()) {
        ++mBatchSaves;
        mHeld.insert(mHeld.end(), answers.begin(), answers.end());
        // Saves arrive in bursts, a burst read in one go, and the commit's
        // watch waits behind it: the commit's answers leave as soon as it is
        // over, and the next batch's saves are decided sooner.
        if (mPeer->commitInFlight()) settleCommit(router, false);
        return true;
    }
    for (const JipPacket::Ptr& answer : answers) sendToHost(router, answer);
    // An acknowledged push frees its slot for one that waits.
    if (waiting > 0) sendDuePushes(router);
    // A load may have read the commit in flight to its end.
    settleCommit(router, false);
    return true;
}

void QopOverlayNode::sendDuePushes(JpiRouter& router) {
    for (const JipPacket::Ptr& p : mPeer->duePushes(JprConfig::getUSecSinceEpoch())) sendToHost(router, p);
}

void QopOverlayNode::postCommit(JpiRouter& router) {
    const std::weak_ptr<JpiRouter> weak = router.shared_from_this();
    router.refThread()->post([this, weak] {
        const auto r = weak.lock();
        if (!r) return;
        mLookAfterCommit = false;
        settleCommit(*r, false);
        if (!mPeer->inBatch() && !mPeer->savesPending()) return;
        // While the last commit is in flight the batch only gathers saves
        // (each checked as it comes): it goes on once that commit is over.
        if (mPeer->commitInFlight()) {
            mLookAfterCommit = true;
            return;
        }
        // Saves that came since the last look: let the ones queued behind
        // them in, unless the batch is big or old enough already.
        const bool more = mBatchSaves > mBatchSeen;
        mBatchSeen = mBatchSaves;
        if (more && mBatchSaves < kBatchMaxSaves &&
            JprConfig::getUSecSinceEpoch() - mBatchOpenedUs < kBatchMaxUs) {
            // Decide what is queued meanwhile: its round trip lets the next
            // saves in, as deciding each one did.
            if (mPeer->savesQueued() > 0)
                mPeer->decideQueued(JprConfig::getUSecSinceEpoch(), [this, &r](const std::vector<JipPacket::Ptr>& out) {
                    for (const JipPacket::Ptr& p : out) sendToHost(*r, p);
                });
            postCommit(*r);
            return;
        }
        startCommit(*r, false);
    });
}

void QopOverlayNode::startCommit(JpiRouter& router, bool wait) {
    settleCommit(router, true);
    if (!mPeer->inBatch() && !mPeer->savesPending()) return;
    std::vector<JipPacket::Ptr> held;
    held.swap(mHeld);
    // A split not yet answered (a save from outside the router's hook): its
    // answers are held with these, and all stand only if both commits did.
    const bool splitStored = mPeer->takeSplitCommit().value_or(true);
    const std::weak_ptr<JpiRouter> weak = router.shared_from_this();
    auto done = [this, weak, splitStored, held = std::move(held)](bool stored,
                                                                 const std::vector<JipPacket::Ptr>& answers) mutable {
        const auto r = weak.lock();
        if (!r) return;
        for (const JipPacket::Ptr& p : answers) sendToHost(*r, p);
        sendHeld(*r, stored && splitStored, std::move(held));
        // Read where no store call is under way: by settleCommit.
        if (stored) mFeedDue = true;
    };
    // Saves decided at the commit: their answers leave as soon as the commit
    // holding them is over, also before a busy key of another node is waited for.
    const auto sink = [this, &router](const std::vector<JipPacket::Ptr>& out) {
        for (const JipPacket::Ptr& p : out) sendToHost(router, p);
        mFeedDue = true;
    };
    if (!mPeer->startCommit(JprConfig::getUSecSinceEpoch(), sink, std::move(done)) || wait)
        settleCommit(router, wait);
    else
        watchCommit(router);
}

void QopOverlayNode::watchCommit(JpiRouter& router) {
    const int fd = mPeer->commitFd();
    if (fd < 0) return;
    // A descriptor of its own: the store may close its socket meanwhile.
    const int own = ::dup(fd);
    if (own < 0) {
        JLOG_WARNING("the commit of saves is not watched: %s; it ends with the next store call", std::strerror(errno));
        return;
    }
    auto sd = std::make_shared<boost::asio::posix::stream_descriptor>(router.refThread()->getIoService(), own);
    mCommitWatch = sd;
    const std::weak_ptr<JpiRouter> weak = router.shared_from_this();
    sd->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                   [this, weak, sd](const boost::system::error_code& ec) {
                       // Cancelled: the commit ended otherwise, or the node stops.
                       if (ec || mCommitWatch != sd) return;
                       mCommitWatch.reset();
                       const auto r = weak.lock();
                       if (!r) return;
                       settleCommit(*r, false);
                       if (mPeer->commitInFlight()) watchCommit(*r);
                   });
}

void QopOverlayNode::settleCommit(JpiRouter& router, bool wait) {
    if (!mPeer->finishCommit(wait)) return;
    if (mCommitWatch) {
        mCommitWatch->cancel();
        mCommitWatch.reset();
    }
    // The feed the commit left due is read before the next batch sends anything.
    if (mFeedDue) followFeed(router);
    if (mLookAfterCommit) {
        mLookAfterCommit = false;
        postCommit(router);
    }
}

void QopOverlayNode::commitSaves(JpiRouter& router) { startCommit(router, true); }

void QopOverlayNode::sendHeld(JpiRouter& router, bool stored) {
    std::vector<JipPacket::Ptr> held;
    held.swap(mHeld);
    sendHeld(router, stored, std::move(held));
}

void QopOverlayNode::sendHeld(JpiRouter& router, bool stored, std::vector<JipPacket::Ptr> held) {
    for (const JipPacket::Ptr& p : held) {
        const auto ack = p->getParam(JtvTypes::DHT_DATUM_ACK);
        const int status = ack ? ack->getStatus() : 0;
        if (stored || !ack || (status != kAckStored && status != kAckKept)) {
            sendToHost(router, p);
            continue;
        }
        // Nothing of the batch was stored: say so instead of "stored".
        JipPacket::Ptr failed =
            JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, p->refSndrHITPtr(), p->refRcvrHITPtr());
        const auto fp = ack->getFingerprintPtr();
        if (failed && fp && failed->appendParam(JtvVal_DHT_DATUM_ACK::create(kAckStoreError, *fp))) {
            sendToHost(router, failed);
        }
    }
    // The batch's rows come back through the feed: their pushes go once
    // no store call is under way.
    if (stored && !held.empty()) mFeedDue = true;
}

int QopOverlayNode::sendToHost(JpiRouter& router, const JipPacket::ConstPtr& packet) {
    // Over the requester's own link when there is one, else relayed.
    const int r = JdbStorePlug::routeStorePacket(router, packet);
    if (r < 0) {
        JLOG_INFO("JDB packet of type %d to %s not sent: no way to it", static_cast<int>(packet->getPktType()),
                  to_string(*packet->refRcvrHITPtr()));
    }
    return r;
}

void QopOverlayNode::answerDhcp(JpiRouter& router, const JioData& data) {
    const JipHIT::ConstPtr& sender = data.refSndrHITPtr();
    // The answer leaves from the identity asked, so it must be one of ours.
    if (!sender || !data.refRcvrHITPtr() || !JipMyHostID::find(data.refRcvrHITPtr())) return;
    if (!mDhcp) {
        JLOG_DROP(JLL_DEBUG, to_string(*sender), "DATA sack from %s dropped: the node serves no DHCP",
                  to_string(*sender));
        return;
    }
    // The lease is written on its own, and the saves waiting for a commit
    // are not kept waiting behind it.
    commitSaves(router);
    std::vector<std::uint8_t> answer = mDhcp->handleFrame(data.frameData(), data.getPktLength(), hitBytes(*sender),
                                                          JprConfig::getUSecSinceEpoch());
    if (answer.empty()) return;
    // From the identity the broadcast was sent to: the DHCP-server HIT the machine knows.
    const auto frame = std::make_shared<JioBytes>(std::move(answer));
    if (JfsPIF::post2sendSack(JioData::create(data.refRcvrHITPtr(), sender, frame, JioLinkIf::ConstPtr(),
                                              JioAddr::Ptr())) != 0) {
        JLOG_WARNING("DHCP answer to %s not sent: the packet interface does not run", to_string(*sender));
    }
}

void QopOverlayNode::tick(JpiRouter& router, std::int64_t nowUs) {
    // A store that lost its database tries again when its back-off allows.
    mPeer->store()->poll();
    // The sweep and the certificates write outside any batch.
    commitSaves(router);
    // Alone on its store the links are not published, but a machine that
    // links again still gets what it is owed.
    if (!mOptions.cluster) publishLinks(router);
    for (const JipPacket::Ptr& p : mPeer->duePushes(nowUs)) sendToHost(router, p);
    if (nowUs >= mNextSweepUs) {
        mPeer->sweep(nowUs);
        mNextSweepUs = nowUs + kSweepIntervalMs * 1000;
    }
    if (nowUs >= mNextCertCheckUs) {
        std::string message;
        const QopOperator::NodeCert c =
            mOperator.nodeCertificate(*mPeer, nowUs, kNodeCertRenewDays * 86400LL * 1000000LL, message);
        if (!c.datum) {
            JLOG_ERROR("the node's own certificate could not be renewed: %s", message);
        } else if (c.signedNow) {
            // The stack's identity object (the configuration's) sends it in I2 and R2.
            for (const auto& id : {JprConfig::getMyHostID(), mOperator.nodeId()}) {
                if (id) id->setMyJCert(mOperator.networkId(), c.datum, c.expiryUs);
            }
            JLOG_NOTICE(
                "the node's own certificate renewed until %s",
                boost::posix_time::to_simple_string(JprConfig::toUnivPTime(static_cast<long long>(c.expiryUs))));
        }
        mNextCertCheckUs = nowUs + kCertCheckIntervalUs;
    }
    if (mOptions.cluster) clusterTick(router, nowUs);
    if (mOptions.autoCertify) autoCertify(router, nowUs);
    if (mOptions.status && nowUs >= mNextStatusUs) {
        reportStatus(router);
        mNextStatusUs = nowUs + kStatusIntervalUs;
    }
}

void QopOverlayNode::clusterTick(JpiRouter& router, std::int64_t nowUs) {
    if (nowUs >= mNextHeartbeatUs) {
        mNextHeartbeatUs = nowUs + kHeartbeatUs;
        if (mPeer->heartbeat(mOptions.self, nowUs) && mOptions.onNodes && mPeer->ring()) {
            const auto& nodes = mPeer->ring()->registered();
            std::string text;
            for (const QopNodeEntry& n : nodes) {
                text += n.hit + n.address + ":" + std::to_string(n.udpPort) + ":" + std::to_string(n.tcpPort) + ";";
            }
            if (text != mNodesText) {
                mNodesText = text;
                mOptions.onNodes(nodes);
            }
        }
    }
    mPushesDue = true;
    followFeed(router);
}

void QopOverlayNode::publishLinks(JpiRouter& router) {
    // Which machines this node reaches decides which of them it pushes to.
    std::vector<std::string> machines;
    for (const auto& node : router.refNodeMgr()->refNodes()) {
        const JipHIT::ConstPtr& hit = node->refHITPtr();
        if (!hit || JipMyHostID::find(hit)) continue;
        for (const auto& e : node->refLinks()) {
            if (e.second->getFsmState() == JscLinkFSM::FSM_STATE_JstEstablished) {
                machines.push_back(hitBytes(*hit));
                break;
            }
        }
    }
    mPeer->publishLinks(std::move(machines), JprConfig::getUSecSinceEpoch());
}

std::int64_t QopOverlayNode::establishedAssociations(JpiRouter& router) {
    std::int64_t n = 0;
    for (const auto& node : router.refNodeMgr()->refNodes()) {
        for (const auto& e : node->refLinks()) {
            if (e.second->getFsmState() == JscLinkFSM::FSM_STATE_JstEstablished) {
                ++n;
                break;
            }
        }
    }
    return n;
}

void QopOverlayNode::reportStatus(JpiRouter& router) {
    QopOperator::NodeCounts counts;
    std::string message;
    if (!mOperator.countStore(*mPeer->store(), counts, message)) {
        JLOG_WARNING("status not written: %s", message);
        return;
    }
    mOptions.status(counts, establishedAssociations(router));
}

void QopOverlayNode::autoCertify(JpiRouter& router, std::int64_t nowUs) {
    const std::int64_t halfUs = static_cast<std::int64_t>(mOptions.certDays) * 86400LL * 1000000LL / 2;
    for (const auto& node : router.refNodeMgr()->refNodes()) {
        const JipHIT::ConstPtr& hit = node->refHITPtr();
        if (!hit) continue;
        const auto seen = mCertCheckAfterUs.find(hitBytes(*hit));
        if (seen != mCertCheckAfterUs.end() && nowUs < seen->second) continue;
        bool established = false;
        for (const auto& e : node->refLinks()) {
            established = established || e.second->getFsmState() == JscLinkFSM::FSM_STATE_JstEstablished;
        }
        if (!established) continue;
        std::string message;
        const QopOperator::Result r = mOperator.certifyHit(*mPeer, *hit, mOptions.certDays, halfUs, nowUs, message);
        if (r == QopOperator::kOk) {
            JLOG_NOTICE("auto-certified %s for %d days", to_string(*hit), static_cast<int>(mOptions.certDays));
        } else if (r != QopOperator::kExists) {
            JLOG_WARNING("auto-certify of %s failed: %s", to_string(*hit), message);
            continue;  // tried again at the next tick
        }
        // Looked at again when half of a certificate's time has gone.
        mCertCheckAfterUs[hitBytes(*hit)] = nowUs + halfUs;
    }
}

}  // namespace qbxop
