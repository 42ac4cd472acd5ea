/*
 * Builds the services that store tasks run on, creates load and save tasks from bus requests, and
 * handles datums pushed by peers. A push goes from handlePush, which looks up the creator's
 * identity, to acknowledgePush, which has verifyAndPublish check and publish the datum and then
 * sends the resulting status to the pusher. When the creator of an event is unknown, an in-process
 * load task fetches its identity and the same path resumes in a callback. The recent pushes and
 * the count of pending resolutions are shared by these steps without a lock, so the steps must
 * stay on one thread.
 */
#include "JdbStoreTasks.h"

#include <deque>

#include "JdbStoreConstants.h"
#include "JdbStorePlug.h"
#include "JdbTaskLoad.h"
#include "JdbTaskSave.h"
#include "JdcUtils.h"
#include "JfsPIF.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JpiRouter.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

namespace {

// Returns four random bytes, the length a load tag must have, or an empty string when the
// generator fails; JdbTaskLoad::nextTag rejects the empty one by its size and draws again.
std::string randomTag() {
    unsigned char b[4] = {};
    if (!JprCrypto::randomBytes(b, sizeof b)) return std::string();
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// The key's root (the member XOR-closest to it) and the root's leaf set,
// which hold its replicas.
bool registryKeyHolder(JdbTaskMgr& mgr, const JipHIT& keyHIT, const JipHIT& sender) {
    // The root is looked up through JdhRelayImpl, so with another kind of DHT no sender counts as
    // a holder.
    const auto relay = std::dynamic_pointer_cast<JdhRelayImpl>(mgr.refDHT());
    if (!relay) return false;
    JipHIT::ConstPtr myHIT;
    const JdhPeerNode::Ptr& root = relay->ref_XClosest_NodePtr(keyHIT, true, myHIT);
    if (!root || !root->refHITPtr()) return false;
    if (*root->refHITPtr() == sender) return true;
    if (!myHIT) return false;
    const JdhHITQListPtr leaves = mgr.refDHT()->getPeerLeafSet(*root->refHITPtr(), *myHIT);
    if (!leaves) return false;
    for (const auto& h : *leaves) {
        if (h && *h == sender) return true;
    }
    return false;
}

// Whom a line about a dropped packet counts against.
std::string senderText(const JipPacket& p) { return p.refSndrHITPtr() ? to_string(*p.refSndrHITPtr()) : std::string(); }

}  // namespace

// Only empty entries are filled, so what the caller wants to differ, such as a router's send, must
// be set before this call. makeTimer is left alone and stays empty unless the caller set it.
void JdbStoreTasks::completeServices(JdbStoreServices& s) {
    if (!s.send) s.send = [](const JipPacket::ConstPtr& p) { return JfsPIF::post4statelessSend(p); };
    if (!s.nowUs) s.nowUs = [] { return static_cast<std::int64_t>(JprConfig::getUSecSinceEpoch()); };
    if (!s.randomTag) s.randomTag = randomTag;
    if (!s.isKeyHolder) s.isKeyHolder = registryKeyHolder;
    if (!s.queryHostID) {
        // From the index when it is there (answered through the thread, as
        // a query would be), else from the creator's public-key datum.
        const JdbStoreServices base = s;  // in-process loads query nobody
        // The process-wide index only keeps identities someone holds: hold
        // the creators resolved last, or every load of another machine's
        // datums would load its public-key datum again. On "PIF Facade" only.
        const auto held = std::make_shared<std::deque<JipHostID::ConstPtr>>();
        s.queryHostID = [base, held](JdbTaskMgr& mgr, const JipHIT::ConstPtr& hit,
                                     JdbStoreServices::HostIdCallback cb) {
            const JipHostID::ConstPtr known = hit ? JipHostID::lookup(hit) : JipHostID::ConstPtr();
            const std::shared_ptr<JpsThread>& thread = mgr.refThread();
            const auto key = hit ? JipHostID::getKeyStrQ_4PubKeyDtm(*hit) : std::shared_ptr<std::string>();
            if (known || !key) {
                // Without a thread the callback runs before this call returns, so callers must
                // have their own state ready first; handlePush, for one, raises its counter before
                // it asks.
                if (thread) thread->post([cb, known] { cb(known); });
                else cb(known);
                return;
            }
            const auto task =
                JdbTaskLoad::createInternal(mgr, *key, hit, base, [hit, cb, held](const std::vector<JdbGot>& got) {
                    for (const JdbGot& g : got) {
                        // A datum counts only when it carries its own creator's identity and that
                        // identity has the HIT asked for; the first such datum answers and the
                        // rest are skipped.
                        const JipHostID::ConstPtr id = JdbGotFolds::selfCreator(g);
                        if (!id || *id->refHITPtr() != *hit) continue;
                        held->push_back(id);
                        if (held->size() > kJdbHeldCreators) held->pop_front();
                        return cb(id);
                    }
                    cb(JipHostID::ConstPtr());
                });
            if (!task || !mgr.insertTask(task, 0, 0)) cb(JipHostID::ConstPtr());
        };
    }
}

JdbStoreServices JdbStoreTasks::defaultServices(const std::shared_ptr<JpiRouter>& router) {
    JdbStoreServices s;
    if (router && router->refHost()) {
        // The services outlive this call, and install puts them into process-wide task kinds, so
        // they hold host and router weakly; a strong pointer stored there would keep the router
        // alive.
        const std::weak_ptr<JpiHost> host = router->refHost();
        s.makeTimer = [host](JasClock::Callback call) {
            const auto h = host.lock();
            return h ? h->makeTimer(std::move(call)) : JasClockTimer::Ptr();
        };
    }
    if (router) {
        // The tasks run on the router's thread: send from there at once.
        const std::weak_ptr<JpiRouter> weak = router;
        s.send = [weak](const JipPacket::ConstPtr& p) {
            const auto r = weak.lock();
            return r ? JdbStorePlug::routeStorePacket(*r, p) : -1;
        };
    }
    completeServices(s);
    return s;
}

void JdbStoreTasks::install(const std::shared_ptr<JpiRouter>& router, std::uint32_t retryFirstMs) {
    JdbStoreServices services = defaultServices(router);
    services.retryFirstMs = retryFirstMs;
    // The kinds must be owned by a shared_ptr, because handlePush calls shared_from_this.
    const auto kinds = std::make_shared<JdbStoreTasks>(services);
    JdbTaskMgr::setDefaultTaskKinds(kinds);
    if (router && router->refTaskMgr()) router->refTaskMgr()->setTaskKinds(kinds);
}

JdbTask::Ptr JdbStoreTasks::createLoad(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req) {
    return JdbTaskLoad::create(mgr, req, mServices);
}

JdbTask::Ptr JdbStoreTasks::createSave(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtSaveReq>& req) {
    return JdbTaskSave::create(mgr, req, mServices);
}

JdbTask::Ptr JdbStoreTasks::createDtmSave(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtDtmSaveReq>& req) {
    return JdbTaskSave::create2(mgr, req, mServices);
}

int JdbStoreTasks::sendDatumAckResponse(const JdbStoreServices& services, int pktType, const JipHIT::ConstPtr& sender,
                                        const JipHIT::ConstPtr& receiver, const std::string& fingerprint, int status) {
    const auto ack = JtvVal_DHT_DATUM_ACK::create(status, fingerprint);
    if (!ack) {
        JLOG_NOTICE("unable to create DHT_DATUM_ACK TLV.\n");
        return -1;
    }
    const JipPacket::Ptr packet =
        JipPacket::createBlank(static_cast<JipPacket::PacketType>(pktType), sender, receiver);
    if (!packet || !packet->appendParam(ack)) {
        JLOG_NOTICE("unable to create JDB_SAVE Response Packet.");
        return -1;
    }
    return services.send ? services.send(packet) : -1;
}

int JdbStoreTasks::handlePush(JdbTaskMgr& mgr, const JipPacket::ConstPtr& packet, const JipMyHostID::ConstPtr& me) {
    const int type = packet->getPktType();
    if (type != JipPacket::pktype_JDB_EVENT && type != JipPacket::pktype_JDB_WRITETHRU) {
        JLOG_DROP(JLL_NOTICE, senderText(*packet), "wrong Inbound JipPacket type: %d: dropped", type);
        return -1;
    }
    const auto received = packet->getParam(JtvTypes::DHT_DATUM);
    if (!received) return 0;
    // The received value reads the packet's buffer, which goes back to the
    // receive pool once this call returns; what may wait for a creator reads
    // a copy of its own.
    if (!received->isIntact()) {
        JLOG_NOTICE("pushed DHT_DATUM that does not hold together dropped (type %d)", type);
        return -3;
    }
    const JtvVal_DHT_DATUM::ConstPtr datum = JtvVal_DHT_DATUM::create4IN2OUT(*received);
    const JipHIT::ConstPtr creator = JipHIT::create(datum->getPutterHITBytes());
    if (!creator) {
        JLOG_DROP(JLL_ERROR, senderText(*packet), "Return Error: %s", "error getting CreatorHIT");
        return -3;
    }
    const auto fp = datum->getFingerprintPtr();
    // An acknowledgement needs the fingerprint to name the datum, our HIT as sender and the
    // pusher's as receiver; if one of them is lacking, nothing is sent.
    if (!fp || !me || !packet->refSndrHITPtr()) return -3;
    const JipHIT::ConstPtr pusher = packet->refSndrHITPtr();
    const JipHIT::ConstPtr myHIT = me->refHITPtr();
    const JipHostID::ConstPtr known = JipHostID::lookup(creator);
    // An unknown creator that does not pass this test, because of the push type or a full count,
    // goes on below as an empty identity, which verifyAndPublish turns into
    // kJdbPushUnknownCreator.
    if (!known && type == JipPacket::pktype_JDB_EVENT && mServices.queryHostID &&
        mPendingResolutions < kJdbMaxPushResolutions) {
        // An event of a creator we never met (another daemon's publication):
        // its public-key datum is loaded by a task on this thread, and the
        // event is acknowledged once that answered; nothing here waits.
        ++mPendingResolutions;
        const std::weak_ptr<JdbTaskMgr> weakMgr = mgr.shared_from_this();
        const std::weak_ptr<JdbStoreTasks> weakSelf = shared_from_this();
        // The datum reads its bytes in the packet's buffer: the answer comes
        // later, so the continuation holds the packet too.
        mServices.queryHostID(mgr, creator, [weakMgr, weakSelf, packet, datum, creator, pusher, myHIT, type](
                                                const JipHostID::ConstPtr& resolved) {
            const auto self = weakSelf.lock();
            const auto m = weakMgr.lock();
            if (!self) return;
            // The count falls before the manager is checked, so a manager that is gone does not
            // use up a slot for good.
            --self->mPendingResolutions;
            if (!m) return;
            self->acknowledgePush(*m, type, *datum, creator, resolved, pusher, myHIT);
        });
        return 0;
    }
    return acknowledgePush(mgr, type, *datum, creator, known, pusher, myHIT);
}

// The datum is published before the acknowledgement goes out, so status 1 tells the pusher that
// publishing is done. If the send fails the result is -2 although the datum may be published; a
// copy pushed again soon after meets publishedRecently and gets status 1 without a second
// publication.
int JdbStoreTasks::acknowledgePush(JdbTaskMgr& mgr, int type, const JtvVal_DHT_DATUM& datum,
                                   const JipHIT::ConstPtr& creatorHIT, const JipHostID::ConstPtr& creator,
                                   const JipHIT::ConstPtr& pusher, const JipHIT::ConstPtr& myHIT) {
    const auto fp = datum.getFingerprintPtr();
    const int status = verifyAndPublish(mgr, type, datum, creatorHIT, creator);
    if (!fp || sendDatumAckResponse(mServices, type, myHIT, pusher, *fp, status) != 0) {
        JLOG_WARNING("unable to send DHT_DATUM_ACK TLV: %s (%s)", datum.getKey(), to_string(*creatorHIT));
        return -2;
    }
    return status;
}

// The order of the checks matters: the identity must match the putter before its key can check the
// signature, and the nonce, value and expiry are judged only after the signature held. The
// duplicate test follows them, so a copy that fails a check is refused even if one with the same
// fingerprint was published.
int JdbStoreTasks::verifyAndPublish(JdbTaskMgr& mgr, int type, const JtvVal_DHT_DATUM& datum,
                                    const JipHIT::ConstPtr& creatorHIT, const JipHostID::ConstPtr& creator) {
    const std::string key = datum.getKey();
    if (!creator || !creator->refHITPtr() || *creator->refHITPtr() != *creatorHIT) {
        JLOG_DROP(JLL_WARNING, to_string(*creatorHIT), "pushed datum of unknown creator refused: %s (%s)", key,
                  to_string(*creatorHIT));
        return kJdbPushUnknownCreator;
    }
    if (!datum.isSIGValid(*creator)) {
        JLOG_DROP(JLL_WARNING, to_string(*creatorHIT), "pushed datum with a bad signature refused: %s (%s)", key,
                  to_string(*creatorHIT));
        return kJdbPushBadDatum;
    }
    // A negative nonce marks a removal, whose value is the token: nonce -1 with a value one byte
    // shorter than kJdbRemovalTokenMinBytes is refused, while a nonce of 0 or more sets no lower
    // bound on the value here.
    if (datum.getNonce() < 0 && datum.getValue().size() < kJdbRemovalTokenMinBytes) {
        JLOG_DROP(JLL_WARNING, to_string(*creatorHIT), "pushed removal with a short token refused: %s (%s)", key,
                  to_string(*creatorHIT));
        return kJdbPushBadDatum;
    }
    const std::int64_t now = mServices.nowUs ? mServices.nowUs() : 0;
    if (datum.isExpired(now)) {
        JLOG_DROP(JLL_NOTICE, to_string(*creatorHIT), "pushed datum expired: %s (%s)", key, to_string(*creatorHIT));
        return kJdbPushExpired;
    }
    const auto fp = datum.getFingerprintPtr();
    // The type byte keeps the two push types apart: an event (73) and a write-through (74) with
    // the same fingerprint give two ids, so one does not suppress the other.
    const std::string id = std::string(1, static_cast<char>(type)) + (fp ? *fp : std::string());
    if (fp && publishedRecently(id, now)) {
        // Our acknowledgement of the first copy was lost or late: the
        // pusher hears it again, the subscriber hears the datum once.
        JLOG_DEBUG("second copy of pushed datum %s (%s) acknowledged, not published again", key,
                   to_string(*creatorHIT));
        return kJdbStatusOK;
    }
    jich::JchStatus published;
    if (type == JipPacket::pktype_JDB_EVENT) {
        if (datum.getNonce() < 0) {
            JLOG_DROP(JLL_WARNING, to_string(*creatorHIT), "%s: JDB_EVENT: nonce < 0", "handleInbHewPkt");
        }
        const std::uint8_t alg = datum.getAlgorithmByte();
        // Algorithm bytes 0, 3 and 5 are passed on as they are; another one, say 7, becomes
        // JdbGotum::kSigAlgUnknown in the record.
        const auto gotum = JdbGotum::create(
            fp ? *fp : std::string(), datum.calcHash4PNVK(), datum.getCreationTime(),
            static_cast<std::uint32_t>(datum.getTTL()), datum.getNonce(), creatorHIT, key, datum.getValue(),
            datum.getAnnex(), (alg == 0 || alg == 3 || alg == 5) ? alg : JdbGotum::kSigAlgUnknown,
            datum.getSignature());
        published = mgr.replyJabCmd<JabDhtLoadResp>(JabDhtLoadResp::create(kJabJoidSubNotify, gotum));
    } else {
        const auto hostId = JtvVal_HOST_ID::create(*creator);
        if (!hostId) {
            JLOG_ERROR("Return Error: %s", "cannot create HOST_ID TLV");
            return kJdbPushNotPublished;
        }
        JabStrList silos{std::make_shared<std::string>(JdcUtils::makeDatumSiloStr(datum, *hostId))};
        published = mgr.replyJabCmd<JabDhtDtmLoadResp>(JabDhtDtmLoadResp::create(kJabJoidWriteThrough, silos));
    }
    if (published != jich::JERR_OK) return kJdbPushNotPublished;
    // Remembered only after publishing succeeded; if a failed one were remembered, the pusher's
    // next copy would get status 1 without having been published.
    if (fp) rememberPublished(id, now);
    return kJdbStatusOK;
}

bool JdbStoreTasks::publishedRecently(const std::string& id, std::int64_t nowUs) {
    // The deque is in order of publication, so the loop stops at the first entry still young
    // enough. The limit itself counts as old: an entry exactly kJdbRecentPushUs old is dropped.
    while (!mRecentPushes.empty() && nowUs - mRecentPushes.front().atUs >= kJdbRecentPushUs) {
        mRecentPushIds.erase(mRecentPushes.front().id);
        mRecentPushes.pop_front();
    }
    return mRecentPushIds.count(id) != 0;
}

void JdbStoreTasks::rememberPublished(const std::string& id, std::int64_t nowUs) {
    // An id already in the set is not queued again, so deque and set keep one entry for it; with
    // two in the deque, dropping the older would erase the id from the set too early.
    if (!mRecentPushIds.insert(id).second) return;
    mRecentPushes.push_back({id, nowUs});
    // The size limit may forget a push before its time is up; a later copy is then published
    // again.
    if (mRecentPushes.size() > kJdbRecentPushes) {
        mRecentPushIds.erase(mRecentPushes.front().id);
        mRecentPushes.pop_front();
    }
}

}  // namespace jelvan
