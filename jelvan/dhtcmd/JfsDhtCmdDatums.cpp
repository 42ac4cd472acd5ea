// Operations on single datums: get, put, remove, raw datum load and save,
// handing over an own identity, and removing all my datums of a key.
#include "JdbUtils.h"
#include "JfsDhtCmd.h"

namespace jelvan {

// Turns datum operations into one request message each, under a fresh id, wraps it in a command
// that carries the caller's callback, and returns what sendCmd says about it. The result itself
// arrives through the callback. Removal travels as a put: removeMyDatum makes a token with the
// owner's identity, and remove stores it under the datum's key. removeAllGotBySelf chains these
// steps, first a get, then one removal per datum found, with a shared record so that cb hears a
// single status.
int JfsDhtCmd::get(const JdbHitCPtr& subject, const std::string& key, const std::shared_ptr<JdbGetCB>& cb) {
    const std::int32_t joid = get_next_JOID();
    JabDhtLoadReq::Ptr qGetReq = JabDhtLoadReq::create(joid, subject, key);
    JPR_FA(qGetReq!=0, "unable to create JabDHtGetReq msg (key=%s,PutterHIT=%s.\n", key, jdbHitText(subject));
    JdbGetCmd::Ptr qGetCmd = JdbGetCmd::create(qGetReq, cb);
    JPR_FA(qGetCmd!=0, "unable to create JDB_Get operation (key=%s,PutterHIT=%s.\n", key, jdbHitText(subject));
    return sendCmd(qGetCmd);
}

int JfsDhtCmd::put(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                   const std::string& cTime, std::int32_t nonce, const std::string& annex, std::uint32_t ttlSec,
                   const StatusCBPtr& cb) {
    const std::int32_t joid = get_next_JOID();
    JabDhtSaveReq::Ptr qPutReq = JabDhtSaveReq::create(joid, putter, key, value, nonce, annex, ttlSec, cTime);
    JPR_FA(qPutReq!=0, "unable to create JabDHtPutReq msg (key=%s,PutterHIT=%s.\n", key, jdbHitText(putter));
    JdbPutCmd::Ptr qPutCmd = JdbPutCmd::create(qPutReq, cb);
    JPR_FA(qPutCmd!=0, "unable to create JDB_Put operation (key=%s,PutterHIT=%s.\n", key, jdbHitText(putter));
    return sendCmd(qPutCmd);
}

int JfsDhtCmd::post2Put(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                        const std::string& cTime, std::int32_t nonce, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    return put(putter, key, value, cTime, nonce, std::string(), ttlSec, cb);
}

int JfsDhtCmd::remove(const JdbHitCPtr& remover, const std::string& key, const std::string& token,
                      const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb, const std::string& annex) {
    const std::int32_t joid = get_next_JOID();
    // A removal is a save request in which the token fills the value slot and the nonce is fixed
    // at -1. A negative nonce marks a removal, which is how done_ListACL tells it from data, so a
    // put needs a nonce of 0 or more.
    JabDhtSaveReq::Ptr qRemoveReq = JabDhtSaveReq::create(joid, remover, key, token, -1, annex, ttlSec, cTime);
    JPR_FA(qRemoveReq!=0, "unable to create JabDHtRemoveReq msg (key=%s,RemoverHIT=%s.\n", key,
           jdbHitText(remover));
    JdbPutCmd::Ptr qRemoveCmd = JdbPutCmd::create(qRemoveReq, cb);
    JPR_FA(qRemoveCmd!=0, "unable to create JDB_Remove operation (key=%s,RemoverHIT=%s.\n", key,
           jdbHitText(remover));
    return sendCmd(qRemoveCmd);
}

// key, value and nonce must be those of the stored datum, since the token is made from them and
// me; cTime, ttlSec and annex belong to the removal and do not enter the token. Without an
// identity or a token it returns -1 and cb is not called.
int JfsDhtCmd::removeMyDatum(const MyHIPtr& me, const std::string& key, const std::string& value,
                             std::int32_t nonce, const std::string& cTime, std::uint32_t ttlSec,
                             const StatusCBPtr& cb, const std::string& annex) {
    std::shared_ptr<std::string> token;
    if (me) token = JdbUtils::createRemLicStr(*me, static_cast<std::uint32_t>(nonce), value, key);
    if (!token) {
        JLOG_WARNING("unable to create Remove License for Put-Datum %s/%d (%s)", key, nonce,
                     jdbHitText(me ? me->refHITPtr() : JdbHitCPtr()));
        return -1;
    }
    return remove(me->refHITPtr(), key, *token, cTime, ttlSec, cb, annex);
}

int JfsDhtCmd::dtmLoad(const JdbHitCPtr& subject, const std::string& key, const std::shared_ptr<JdbDtmLoadCB>& cb) {
    const std::int32_t joid = get_next_JOID();
    JabDhtDtmLoadReq::Ptr qDtmLoadReq = JabDhtDtmLoadReq::create(joid, subject, key);
    JPR_FA(qDtmLoadReq!=0, "unable to create JabDHtDtmLoadReq msg (%s/%s)", key, jdbHitText(subject));
    JdbDtmLoadCmd::Ptr qDtmLoadCmd = JdbDtmLoadCmd::create(qDtmLoadReq, cb);
    JPR_FA(qDtmLoadCmd!=0, "unable to create JDB_DtmLoad operation");
    return sendCmd(qDtmLoadCmd);
}

int JfsDhtCmd::dtmSave(const std::string& datumTlv, const std::string& hostIdTlv, const StatusCBPtr& cb) {
    const std::int32_t joid = get_next_JOID();
    // The request names the datum's key beside the raw bytes; a datum that
    // does not parse goes out with an empty key and is refused by the store
    // task.
    const JtvVal_DHT_DATUM::Ptr datum = JtvVal_DHT_DATUM::create(datumTlv);
    // The datum is parsed only to read its key; the bytes sent are the originals with the host id
    // appended, in that order.
    JabDhtDtmSaveReq::Ptr qDtmSaveReq =
        JabDhtDtmSaveReq::create(joid, datum ? datum->getKey() : std::string(), datumTlv + hostIdTlv);
    JPR_FA(qDtmSaveReq!=0, "unable to create JabDHtDtmSaveReq msg ");
    JdbDtmSaveCmd::Ptr qDtmSaveCmd = JdbDtmSaveCmd::create(qDtmSaveReq, cb);
    JPR_FA(qDtmSaveCmd!=0, "unable to create JDB_DtmSave operation");
    return sendCmd(qDtmSaveCmd);
}

int JfsDhtCmd::addMyHI(const MyHIPtr& me, const StatusCBPtr& cb) {
    if (!me) {
        JLOG_RETURN_ERROR("unable to create encrypted PrivKey String (%s)", "NULL MyHI");
        return -1;
    }
    const std::int32_t joid = get_next_JOID();
    // The identity object itself goes to the store tasks of this process; no
    // key text and no pass phrase are put into the message.
    JabAddMyHIReq::Ptr qAddReq = JabAddMyHIReq::create(joid, me);
    JPR_FA(qAddReq!=0, "unable to create JabAddMyHI msg (MyHI domainId: %s)", me->domainIdStr());
    JdbAddMyHICmd::Ptr qAddCmd = JdbAddMyHICmd::create(qAddReq, cb);
    JPR_FA(qAddCmd!=0, "unable to create AddMyHI operation (MyHI domainId: %s)", me->domainIdStr());
    return sendCmd(qAddCmd);
}

// ---- removing all my datums of a key --------------------------------------------

int JfsDhtCmd::removeAllGotBySelf(const JdbHitCPtr& myHit, const std::string& key, const StrCPtr& cTime,
                                  std::int32_t ttlSec, const StatusCBPtr& cb, const std::string& annex) {
    // Both refusals come back only through the return value, -1 for no HIT and -2 for one that is
    // not an own identity; cb is not called.
    if (!myHit) {
        JLOG_RETURN_ERROR("NULL MyHIT");
        return -1;
    }
    if (!JipMyHostID::find(myHit)) {
        JLOG_RETURN_ERROR("HIT not ME: %s", to_string(*myHit));
        return -2;
    }
    auto onGot =
        JdbGetCB::create(sgetWorkThrdPtr(), [key, cTime, ttlSec, cb, annex](const GDatumQs_info::ConstPtr& r) {
            done_GotBySelf4Remove(r, key, cTime, ttlSec, cb, annex);
        });
    return get(myHit, key, onGot);
}

// Starts one removal per datum. If three are all ours and accepted, count is 3 and the third
// done_RemoveOne reports to cb; if one is foreign or refused, or there is nothing to remove, this
// method reports at once.
void JfsDhtCmd::done_GotBySelf4Remove(const GDatumQs_info::ConstPtr& result, const std::string& key,
                                      const StrCPtr& cTime, std::int32_t ttlSec, const StatusCBPtr& cb,
                                      const std::string& annex) {
    if (!result || !result->mqGDatumQs) {
        JLOG_WARNING("Network error (timeout) wile removing my own datum(s): %s", key);
        if (cb) cb->execute(kJdbStatusNoAnswer);
        return;
    }
    auto qOutstandingRemoveCalls = std::make_shared<OutstandingRemoveCalls>();
    JPR_FA(qOutstandingRemoveCalls != 0, "out of memory");
    int outcome = kJdbStatusOk;
    MyHIPtr me;
    for (const std::shared_ptr<const JdbGotum>& gotum : *result->mqGDatumQs) {
        if (!gotum) continue;
        const JdbHitCPtr& putter = gotum->refPutterHITPtr();
        // The identity is looked up from the first putter that can be resolved and then reused, so
        // later datums must have that same putter. A failed lookup leaves me null and the next
        // datum tries again, but outcome stays kJdbStatusNotMine.
        if (!me) {
            me = putter ? JipMyHostID::find(putter) : MyHIPtr();
            if (!me) {
                JLOG_WARNING("MyHI not found for %s (key=%s)", jdbHitText(putter), key);
                outcome = kJdbStatusNotMine;
                continue;
            }
        }
        if (!putter || *putter != *me->refHITPtr()) {
            JLOG_WARNING("mismatched MyHI %s vs %s (key=%s)", jdbHitText(me->refHITPtr()), jdbHitText(putter), key);
            outcome = kJdbStatusNotMine;
            continue;
        }
        auto onRemoved = onFacadeThread(
            [qOutstandingRemoveCalls, cb](int status) { done_RemoveOne(status, qOutstandingRemoveCalls, cb); });
        // Key, value and nonce come from the datum itself, as the token has to fit exactly what is
        // stored.
        const int rc = removeMyDatum(me, gotum->refKeyStr(), gotum->refValueStr(), gotum->getNonce(),
                                     cTime ? *cTime : std::string(), static_cast<std::uint32_t>(ttlSec), onRemoved,
                                     annex);
        // No completion is expected after a negative result, so it is not counted. A foreign datum
        // outranks a refusal: in either order the two end as kJdbStatusNotMine.
        if (rc < 0) {
            if (outcome == kJdbStatusOk) outcome = kJdbStatusRemovalRefused;
        } else {
            // Counted after the send, so completions have to run after this loop. If the first of
            // two came in before the second was counted, count would go from 1 to 0 and cb would
            // hear the result too early.
            ++qOutstandingRemoveCalls->count;
        }
    }
    if (!cb) return;
    if (outcome != kJdbStatusOk) {
        // Removals already sent still complete, but report nothing more.
        qOutstandingRemoveCalls->count = 0;
        // With two removals sent and one foreign datum, cb gets kJdbStatusNotMine now; the two
        // completions then take count to -1 and -2 and are held back by this flag.
        qOutstandingRemoveCalls->reported = true;
        cb->execute(outcome);
    } else if (qOutstandingRemoveCalls->count == 0) {
        // Reached for an empty list or one with null entries only. No completion will come, so
        // without this call cb would never hear anything.
        qOutstandingRemoveCalls->reported = true;
        cb->execute(kJdbStatusNothing);
    }
}

void JfsDhtCmd::done_RemoveOne(int status, const std::shared_ptr<OutstandingRemoveCalls>& record,
                               const StatusCBPtr& cb) {
    const std::shared_ptr<OutstandingRemoveCalls>& qOutstandingRemoveCalls = record;
    JPR_FA(qOutstandingRemoveCalls != 0, "internal error");
    if (status != kJdbStatusOk) record->failures.insert(status);
    --record->count;
    if (record->count > 0 || record->reported || !cb) return;
    record->reported = true;
    // One failure is enough to deny success: with two removals done and one failed, cb gets the
    // failed one's status. Among several, the first in the set's own order is taken, not
    // necessarily the first to arrive.
    cb->execute(record->failures.empty() ? kJdbStatusOk : *record->failures.begin());
}

}  // namespace jelvan
