/*
 * Stores one datum in the DHT and reports the outcome to whoever asked. create() builds the datum
 * from plain values under an own identity, create2() reads a finished one from bytes, and both
 * pass the new task to start(), which refuses it if the constructor could not build a packet.
 * After that timedAction() sends the same packet at each turn, recvDatumAck() holds, restarts or
 * ends the schedule, and expiredAction() ends it when time runs out. Both endings go through
 * answer(), which replies to the first request and to the duplicates adopted meanwhile.
 */
#include "JdbTaskSave.h"

#include "JdbStoreConstants.h"
#include "JdcUtils.h"
#include "JprConfig.h"
#include "JprLog.h"

namespace jelvan {

// The response class has to match the kind of request, and the JOID is copied so that the
// requester can pair the two. A type other than JAB_DHT_DTM_SAVE_REQ gets the plain save response.
void jdbAnswerSave(JdbTaskMgr& mgr, const JabDhtReq& req, std::int32_t status) {
    if (req.getHdmType() == JAB_DHT_DTM_SAVE_REQ) {
        mgr.replyJabCmd<JabDhtDtmSaveResp>(JabDhtDtmSaveResp::create(req.getJOID(), status));
    } else {
        mgr.replyJabCmd<JabDhtSaveResp>(JabDhtSaveResp::create(req.getJOID(), status));
    }
}

namespace {

// Looks in the index of own identities first, then in the manager's map, whose keys are the raw
// HIT bytes. A null subject, or a miss in both, gives an empty pointer.
JipMyHostID::ConstPtr ownIdentity(JdbTaskMgr& mgr, const JipHIT::ConstPtr& subject) {
    if (!subject) return {};
    if (const auto me = JipMyHostID::find(subject)) return me;
    const auto it = mgr.refMyHIs().find(std::string(reinterpret_cast<const char*>(subject->data()), JipHIT::kBytes));
    return it == mgr.refMyHIs().end() ? JipMyHostID::ConstPtr() : it->second;
}

}  // namespace

JdbTaskSave::Ptr JdbTaskSave::create(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtSaveReq>& req,
                                     const JdbStoreServices& services) {
    const JipMyHostID::ConstPtr me = ownIdentity(mgr, req->refSubjectHITPtr());
    if (!me) {
        jdbAnswerSave(mgr, *req, kJdbStatusNoOwnIdentity);
        return {};
    }
    std::int64_t ctime = 0;
    try {
        // An empty text means now, kept to the microsecond. A given text is rounded: if it
        // converts to 1699999999999993, adding 500000 and dividing gives 1700000000, so ctime
        // becomes 1700000000000000, where plain truncation would land a second early.
        if (req->refCTimeStr().empty()) {
            ctime = services.nowUs ? services.nowUs() : JprConfig::getUSecSinceEpoch();
        } else {
            // The text names a whole second, but its conversion reads two
            // clocks and jitters by microseconds: round, so that one text
            // always makes the same datum (and a repeated save is seen as one).
            ctime = (JprConfig::getUSecSinceEpoch(req->refCTimeStr()) + 500000) / 1000000 * 1000000;
        }
    } catch (const std::exception& e) {
        // A caller's unreadable time must not end the "PIF Facade" thread.
        JLOG_WARNING("unreadable creation time '%s' of a save of %s: %s", req->refCTimeStr(), req->refKeyStr(),
                     e.what());
        jdbAnswerSave(mgr, *req, kJdbStatusBadParams);
        return {};
    }
    const JtvVal_DHT_DATUM::Ptr datum = JtvVal_DHT_DATUM::create(*me, req->refKeyStr(), req->refValueStr(),
                                                                 req->refAnnexStr(), req->getNonce(), req->getTTL(),
                                                                 ctime);
    const JtvVal_HOST_ID::Ptr hostId = datum ? JtvVal_HOST_ID::create(*me) : JtvVal_HOST_ID::Ptr();
    if (!datum || !hostId) {
        jdbAnswerSave(mgr, *req, kJdbStatusBadParams);
        return {};
    }
    return start(std::make_shared<JdbTaskSave>(datum, hostId, req, mgr, services), mgr, req);
}

JdbTaskSave::Ptr JdbTaskSave::create2(JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtDtmSaveReq>& req,
                                      const JdbStoreServices& services) {
    JtvVal_DHT_DATUM::Ptr datum;
    JtvVal_HOST_ID::Ptr hostId;
    // No own identity is needed here, since the datum and its HOST_ID both come out of the
    // request's bytes. One without the other is refused.
    if (JdcUtils::readDatumFromStr(req->refDatumSiloStr(), datum, hostId) < 0 || !datum || !hostId) {
        jdbAnswerSave(mgr, *req, kJdbStatusBadParams);
        return {};
    }
    return start(std::make_shared<JdbTaskSave>(datum, hostId, req, mgr, services), mgr, req);
}

JdbTaskSave::Ptr JdbTaskSave::start(const Ptr& task, JdbTaskMgr& mgr, const std::shared_ptr<const JabDhtReq>& req) {
    if (!task->refTaskIdStrPtr() || !task->mqPacket) {
        // No route toward the key: the requester hears it now, not after 40 s.
        JLOG_ERROR("Return Error: %s", "unable to create DHT PUT Task object.\n");
        jdbAnswerSave(mgr, *req, kJdbStatusExpired);
        return {};
    }
    // The constructor cannot set this, because no shared owner exists yet. It must be in place
    // before the timer runs, since expiredAction() locks it.
    task->mwSelf = task;
    task->start_timedTask();
    return task;
}

// The packet is addressed to the HIT made from the key, not to a known peer, and its source is the
// HIT that the DHT picks for that key. Each early return leaves mqPacket empty, which is how
// start() learns of the failure.
JdbTaskSave::JdbTaskSave(const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& hostId,
                         const std::shared_ptr<const JabDhtReq>& req, JdbTaskMgr& mgr,
                         const JdbStoreServices& services)
    : JdbStoreTask(datum->getFingerprintPtr(), mgr, req, services), mqDatum(datum) {
    const std::string key = datum->getKey();
    mqKeyHIT = JipHostID::createHIT4DatumKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    if (!mqKeyHIT || !mgr.refDHT()) return;
    const JipHIT::ConstPtr& me = mgr.refDHT()->refXClosestMyHITPtr(*mqKeyHIT);
    if (!me) return;
    JipPacket::Ptr packet = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, me, mqKeyHIT);
    if (packet && packet->appendParam(hostId) &&
        packet->appendParam(JtvVal_DHT_DATUM::create4IN2OUT(*datum))) {
        // Set only once both parameters are in, so a half-built packet is never sent.
        mqPacket = packet;
    }
}

bool JdbTaskSave::acceptsAnswerFrom(const JipHIT::ConstPtr& sender) const {
    // With no isKeyHolder service, every sender is refused.
    if (!sender || !mqKeyHIT) return false;
    if (mServices.isKeyHolder && mServices.isKeyHolder(refMgr(), *mqKeyHIT, *sender)) return true;
    JLOG_DROP(JLL_NOTICE, to_string(*sender), "acknowledgement for %s from %s, no storing peer of the key: dropped",
              mqDatum->getKey(), to_string(*sender));
    return false;
}

bool JdbTaskSave::adoptDuplicate(const std::shared_ptr<const JabDhtReq>& request) {
    if (!request) return false;
    JLOG_NOTICE("received duplicated jdb task (%d,%d): answered with the running task's status",
                static_cast<int>(request->getHdmType()), request->getJOID());
    mDuplicates.push_back(request);
    return true;
}

bool JdbTaskSave::timedAction(int) {
    // A hold skips the send but does not stop the timer, so a held save can still expire.
    if (!mHold && mServices.send) mServices.send(mqPacket);
    return true;
}

void JdbTaskSave::answer(std::int32_t status) {
    if (mqJabReq) jdbAnswerSave(refMgr(), *mqJabReq, status);
    for (const auto& dup : mDuplicates) jdbAnswerSave(refMgr(), *dup, status);
    mDuplicates.clear();
}

int JdbTaskSave::recvDatumAck(const JtvVal_DHT_DATUM_ACK& ack) {
    const int status = ack.getStatus();
    if (status == kJdbStatusHold) {
        mHold = true;
        return 0;
    }
    if (status == kJdbStatusResend) {
        JLOG_DEBUG("Reset timer and try JdbSave again...  (JOID=%d, key=%s", mqJabReq ? mqJabReq->getJOID() : -1,
                   mqDatum->getKey());
        // The count rises before the test and is never reset, so with a limit of 3 the fourth
        // request to resend ends the task.
        if (++mRestarts > kJdbMaxResendRestarts) {
            JLOG_NOTICE("save of %s: storing peer asked to resend %d times, giving up", mqDatum->getKey(),
                        mRestarts);
            stop_timedTask();
            answer(kJdbStatusExpired);
            return 1;
        }
        // Cleared before the restart, or timedAction() would go on skipping the sends.
        mHold = false;
        start_timedTask();
        return 0;
    }
    stop_timedTask();
    answer(status);
    return 1;
}

int JdbTaskSave::expiredAction() {
    // Removal may drop the manager's reference, so this one keeps the object and its id string
    // alive until the function returns.
    const auto keep = mwSelf.lock();
    answer(kJdbStatusExpired);
    refMgr().removeTask(*refTaskIdStrPtr());
    return 0;
}

int JdbTaskSave::recvGetResponse(const JtvVal_DHT_GET_RESPONSE&) {
    JLOG_ERROR("Internal Error: This is not a Task of dht_get().\n");
    return 0;
}

int JdbTaskSave::recvGetManifest(const JipHIT::ConstPtr&, const JtvVal_DHT_GET_MANIFEST&) {
    JLOG_ERROR("Internal Error: This is not a Task of dht_get().\n");
    return 0;
}

}  // namespace jelvan
