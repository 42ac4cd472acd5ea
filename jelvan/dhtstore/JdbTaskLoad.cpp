/*
 * Loads the datums of one key from its storing peers. create or createInternal makes the task and
 * starts its schedule, and each attempt sends either the full request or one for the missing
 * fingerprints. Manifests and responses may come in either order and update the shared tables
 * mGot, mRemoved and mMissing until finish_ok ends the collecting. Control then passes through
 * resolveNext, one step per creator to be queried, to reply, which verifies, answers and removes
 * the task from its manager. An expiry with nothing got skips these steps.
 */
#include "JdbTaskLoad.h"

#include "JdbStoreConstants.h"
#include "JdcUtils.h"
#include "JprLog.h"
#include "JprText.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_REXMIT.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

namespace {

std::string hitBytes(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), JipHIT::kBytes); }

JipHIT::ConstPtr keyHITOf(const std::string& key) {
    return JipHostID::createHIT4DatumKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

}  // namespace

// The tag becomes the task's id, so it must be four bytes long and not in use by another task of
// this manager. The draws are bounded, so a random source that fails or keeps hitting used tags
// ends in an empty result instead of an endless loop.
std::shared_ptr<const std::string> JdbTaskLoad::nextTag(JdbTaskMgr& mgr, const JdbStoreServices& services) {
    for (int i = 0; i < kJdbTagDraws && services.randomTag; ++i) {
        const std::string tag = services.randomTag();
        if (tag.size() == 4 && !mgr.findTask(tag)) return std::make_shared<const std::string>(tag);
    }
    JLOG_ERROR("Return Error: %s", "no free load tag");
    return {};
}

JdbTaskLoad::Ptr JdbTaskLoad::create(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req,
                                     const JdbStoreServices& services) {
    const auto tag = nextTag(mgr, services);
    if (!tag) return {};
    Ptr task = std::make_shared<JdbTaskLoad>(tag, mgr, req, req->refKeyStr(), req->refSubjectHITPtr(), services,
                                             Done());
    // mwSelf is set before the start, because start_timedTask copies it into the timer's owner; an
    // empty one there would leave the timer's calls without a task.
    task->mwSelf = task;
    task->start_timedTask();
    return task;
}

JdbTaskLoad::Ptr JdbTaskLoad::createInternal(JdbTaskMgr& mgr, const std::string& key, const JipHIT::ConstPtr& subject,
                                             const JdbStoreServices& services, Done done) {
    const auto tag = nextTag(mgr, services);
    if (!tag) return {};
    Ptr task = std::make_shared<JdbTaskLoad>(tag, mgr, std::shared_ptr<const JabDhtReq>(), key, subject, services,
                                             std::move(done));
    task->mwSelf = task;
    task->start_timedTask();
    return task;
}

JdbTaskLoad::JdbTaskLoad(const std::shared_ptr<const std::string>& tag, JdbTaskMgr& mgr,
                         const std::shared_ptr<const JabDhtReq>& req, const std::string& key,
                         const JipHIT::ConstPtr& subject, const JdbStoreServices& services, Done done)
    : JdbStoreTask(tag, mgr, req, services),
      mKey(key),
      mqSubject(subject),
      mqKeyHIT(keyHITOf(key)),
      mDone(std::move(done)) {}

int JdbTaskLoad::recvDatumAck(const JtvVal_DHT_DATUM_ACK&) {
    JLOG_ERROR("Internal Error: This is not a Task of dht_put/remove().\n");
    return 0;
}

bool JdbTaskLoad::acceptsAnswerFrom(const JipHIT::ConstPtr& sender) const {
    if (!sender || !mqKeyHIT) return false;
    if (mReplicas.count(hitBytes(*sender))) return true;
    if (mServices.isKeyHolder && mServices.isKeyHolder(refMgr(), *mqKeyHIT, *sender)) return true;
    JLOG_DROP(JLL_NOTICE, to_string(*sender), "answer for %s from %s, no storing peer of the key: dropped", mKey,
              to_string(*sender));
    return false;
}

int JdbTaskLoad::send_LoadRequest() {
    if (!mqKeyHIT || !refMgr().refDHT() || !mServices.send) return -1;
    const JipHIT::ConstPtr& me = refMgr().refDHT()->refXClosestMyHITPtr(*mqKeyHIT);
    if (!me) return -1;
    const JipPacket::Ptr packet = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, me, mqKeyHIT);
    if (!packet) return -1;
    // Once fingerprints are known to be missing, only those are asked for. With A and B announced
    // and A received, mMissing is {B} and the next attempt asks for B alone.
    if (!mMissing.empty()) {
        const auto rexmit = JtvVal_DHT_GET_REXMIT::create(*refTaskIdStrPtr(), mMissing);
        if (!rexmit || !packet->appendParam(rexmit)) return -3;
    } else {
        static const std::uint8_t kZero[JipHIT::kBytes] = {};
        const JipHIT::ConstPtr subject = mqSubject ? mqSubject : JipHIT::create(kZero);
        const auto request = JtvVal_DHT_GET_REQUEST::create(*refTaskIdStrPtr(), mKey, *subject);
        if (!request || !packet->appendParam(request)) return -2;
    }
    return mServices.send(packet);
}

bool JdbTaskLoad::timedAction(int) {
    // The send's result is not used: a request that could not be sent is made up for by the next
    // attempt, or the schedule expires.
    send_LoadRequest();
    return true;
}

int JdbTaskLoad::recvGetResponse(const JtvVal_DHT_GET_RESPONSE& response) {
    if (mFinished) return 0;
    const int n = JdbGotFolds::updateJdbGotums(response, mKey, mGot, mRemoved, mMissing);
    if (n <= 0) {
        JLOG_DROP(JLL_NOTICE, std::string(), "JtvVal_DHT_GET_RESPONSE process error.\n");
        return -1;
    }
    // Datums can arrive before a manifest, when mMissing is empty only because nothing was
    // announced yet; without the mManifestTaken test the first response would end the load.
    if (mManifestTaken && mMissing.empty()) finish_ok();
    return 1;
}

int JdbTaskLoad::recvGetManifest(const JipHIT::ConstPtr& sender, const JtvVal_DHT_GET_MANIFEST& manifest) {
    if (mFinished) return 0;
    const int n = JdbGotFolds::updateGotFingerprints(manifest, mReplicas, mGot, mRemoved, mMissing);
    if (n < 0) {
        JLOG_DROP(JLL_NOTICE, std::string(), "JtvVal_DHT_GET_MANIFEST process error.\n");
        return -1;
    }
    // An empty manifest ends the load at once. With nothing got, the requester then receives an
    // empty result, unlike the silence after an expiry.
    if (n == 0) {
        if (!mGot.empty()) {
            JLOG_ERROR("Inconsistent Mainfest:  Root Node returns EMPTY Manifest, while some Replicas returned "
                       "non-EMPTY Manifest (%d, %d)",
                       static_cast<int>(mGot.size()), static_cast<int>(mReplicas.size()));
        }
        finish_ok();
        return 0;
    }
    if (sender) mReplicas.insert(hitBytes(*sender));
    mManifestTaken = true;
    if (mMissing.empty()) finish_ok();
    return 1;
}

int JdbTaskLoad::expiredAction() {
    if (mFinished) return 0;
    if (mGot.empty()) {
        // No "nothing found": the requester's deadline reports the failure (9).
        JLOG_NOTICE("load of %s expired without an answer", mKey);
        mFinished = true;
        // An in-process caller still gets its callback, with an empty list; a push waiting for its
        // creator depends on that.
        if (mDone) mDone({});
        refMgr().removeTask(*refTaskIdStrPtr());
        return 0;
    }
    JLOG_NOTICE("load of %s expired: answering with the %d datums got", mKey, static_cast<int>(mGot.size()));
    finish_ok();
    return 0;
}

void JdbTaskLoad::finish_ok() {
    if (mFinished) return;
    // Set first, so that late answers are ignored while the creators are being resolved and a
    // second call does not start another reply.
    mFinished = true;
    stop_timedTask();
    // Creators that the datums carry themselves need no query; an
    // in-process load takes only those.
    for (const JdbGot& got : mGot.inFingerprintOrder()) {
        const std::string putter = hitBytes(*got.gotum->refPutterHITPtr());
        if (mCreators.count(putter)) continue;
        if (const JipHostID::ConstPtr self = JdbGotFolds::selfCreator(got)) {
            mCreators[putter] = self;
            // An earlier datum of the same putter may have queued it: if the first carries no
            // identity and the second does, the putter is known after all and needs no query.
            mToQuery.erase(putter);
        } else if (!mDone) {
            mToQuery.insert(putter);
        }
    }
    resolveNext(std::static_pointer_cast<JdbTaskLoad>(mwSelf.lock()));
}

// Works on a weak pointer, so a pending query does not keep alive a task that its manager dropped.
// Each step takes one HIT out of mToQuery and the answer calls the next step, so the chain ends in
// reply when the set is empty.
void JdbTaskLoad::resolveNext(const std::weak_ptr<JdbTaskLoad>& weak) {
    const Ptr task = weak.lock();
    if (!task) {
        JLOG_NOTICE("JdbTaskLoad object freed");
        return;
    }
    if (task->mToQuery.empty() || !task->mServices.queryHostID) {
        task->reply();
        return;
    }
    const std::string next = *task->mToQuery.begin();
    task->mToQuery.erase(task->mToQuery.begin());
    const JipHIT::ConstPtr hit = JipHIT::create(reinterpret_cast<const std::uint8_t*>(next.data()));
    task->mServices.queryHostID(task->refMgr(), hit, [weak, next](const JipHostID::ConstPtr& id) {
        const Ptr t = weak.lock();
        if (!t) return;
        // A creator that stays unknown only loses its own datums.
        if (id) t->mCreators[next] = id;
        else JLOG_WARNING("Cannot find HostID for DtmLoad query");
        resolveNext(weak);
    });
}

void JdbTaskLoad::reply() {
    // removeTask at the end may give up the manager's reference; this one keeps the members valid
    // until the method returns.
    const Ptr keep = std::static_pointer_cast<JdbTaskLoad>(mwSelf.lock());
    std::vector<JdbGot> verified;
    for (const JdbGot& got : mGot.inArrivalOrder()) {
        if (JdbGotFolds::isVerified(got, mCreators)) verified.push_back(got);
    }
    if (mDone) {
        mDone(verified);
    } else if (mqJabReq && mqJabReq->getHdmType() == JAB_DHT_DTM_LOAD_REQ) {
        std::sort(verified.begin(), verified.end(), [](const JdbGot& a, const JdbGot& b) {
            return a.gotum->ref2FprtStr() < b.gotum->ref2FprtStr();
        });
        JabStrList silos;
        for (const JdbGot& got : verified) {
            // Dereferencing the entry relies on isVerified passing only datums whose creator is in
            // mCreators; for an absent one the index operator would add an empty pointer.
            const auto& creator = mCreators[hitBytes(*got.gotum->refPutterHITPtr())];
            const auto hostId = JtvVal_HOST_ID::create(*creator);
            if (!hostId) {
                JLOG_ERROR("error creating HOST_ID TLV for %s", to_string(*creator->refHITPtr()));
                continue;
            }
            silos.push_back(std::make_shared<std::string>(JdcUtils::makeDatumSiloStr(*got.datum, *hostId)));
        }
        refMgr().replyJabCmd<JabDhtDtmLoadResp>(JabDhtDtmLoadResp::create(mqJabReq->getJOID(), silos));
    } else if (mqJabReq) {
        JabDhtLoadResp::GotumList list;
        JabDhtLoadResp::NonceSet nonces;
        // Removals are applied among the verified datums only, so a removal that failed
        // verification takes no record out of the list.
        JdbGotFolds::applyRemoveDatums(verified, mCreators, list, nonces);
        refMgr().replyJabCmd<JabDhtLoadResp>(JabDhtLoadResp::create(mqJabReq->getJOID(), list, nonces));
    }
    refMgr().removeTask(*refTaskIdStrPtr());
}

}  // namespace jelvan
