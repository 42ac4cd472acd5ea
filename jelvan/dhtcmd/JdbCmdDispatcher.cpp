/*
 * Publishes DHT requests on the bus and pairs each response with its waiting command by JOID.
 * doSend files a command in mPending with a deadline, recv_resp takes it out when the response
 * comes, and a timer sweep fails the commands whose deadline has passed. Responses with one of two
 * reserved JOIDs belong to no command and go to standing callbacks, found by key and filtered by
 * putter HIT. No lock guards the tables here; the subscriptions and the sweep timer are both set
 * up on the thread given to create().
 */
#include "JdbCmdDispatcher.h"

#include <cstring>

#include "JdbConstants.h"
#include "JdcUtils.h"
#include "JprClock.h"
#include "JprCrypto.h"
#include "JprText.h"

namespace jelvan {

namespace {

// A missing HIT is read as zero bytes, so the digest input has the same layout with or without it.
// A null HIT and an all-zero one therefore give the same digest, in line with accepts(), which
// treats both as "no filter". The result points into the HIT and is valid only as long as that
// lives.
const std::uint8_t* hitBytesOrZero(const JdbHitCPtr& hit) {
    static const std::uint8_t zero[JipHIT::kBytes] = {};
    return hit ? hit->data() : zero;
}

}  // namespace

std::string jdbHitText(const JdbHitCPtr& hit) { return hit ? to_string(*hit) : std::string("NULL Ptr"); }

// ---- standing callbacks -----------------------------------------------------

JdbCmdDispatcher::common_cb::common_cb(const JdbHitCPtr& first, const JdbHitCPtr& second, const std::string& key)
    : mqStrMD4KSLH(sgetMD4KSLHStrPtr(key, second, first)), mqFirstHIT(first), mqSecondHIT(second), mStrTopicKey(key) {
    // Replacement and removal both find an entry by this digest, so an entry without one could not
    // be found again.
    JPR_FA(mqStrMD4KSLH!=0, "MsgDigest calculation error");
}

// Digests the key followed by the two HITs in the order given. The constructor and doDeregCB both
// pass the second HIT before the first; if one of them changed the order, removal would no longer
// find what was registered. The HITs have a fixed length at the end, so different keys cannot run
// into them and look alike.
JdbCmdDispatcher::StrCPtr JdbCmdDispatcher::common_cb::sgetMD4KSLHStrPtr(const std::string& key, const JdbHitCPtr& a,
                                                                       const JdbHitCPtr& b) {
    std::string text = key;
    text.append(reinterpret_cast<const char*>(hitBytesOrZero(a)), JipHIT::kBytes);
    text.append(reinterpret_cast<const char*>(hitBytesOrZero(b)), JipHIT::kBytes);
    // The size is passed along because the HIT bytes are binary and may contain zeros.
    return JprCrypto::createSHA1MDStr(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The second HIT is the filter on who wrote the datum: null or all zero lets every putter through,
// otherwise the bytes must be equal. A datum without a putter reaches only entries that have no
// filter.
bool JdbCmdDispatcher::common_cb::accepts(const std::uint8_t* putter16) const {
    if (!mqSecondHIT || mqSecondHIT->isZero()) return true;
    return putter16 != nullptr && std::memcmp(mqSecondHIT->data(), putter16, JipHIT::kBytes) == 0;
}

std::string JdbCmdDispatcher::common_cb::toText() const {
    return jdbHitText(mqFirstHIT) + ", " + jdbHitText(mqSecondHIT) + ", " + mStrTopicKey;
}

// ---- life cycle ---------------------------------------------------------------

JdbCmdDispatcher::Ptr JdbCmdDispatcher::create(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel,
                                               JasClock::Ptr clock) {
    if (!thread || !channel) {
        JLOG_RETURN_ERROR("no thread or no channel for the DHT command dispatcher");
        return Ptr();
    }
    Ptr d(new JdbCmdDispatcher(thread, channel, clock ? std::move(clock) : JasSysClock::create()));
    // The object made so far is destroyed on this return, which is one reason the destructor tests
    // both pointers before it uses them.
    if (!d->mqPubber || !d->mqSubber) {
        JLOG_RETURN_ERROR("AppMBus error in DHT command dispatcher");
        return Ptr();
    }
    // Has to wait until the shared pointer owns the object: subscribeAll calls shared_from_this,
    // which finds no owner inside the constructor.
    d->subscribeAll();
    // The dispatcher owns the timer, so a strong pointer in the timer's callback would keep the
    // dispatcher alive for good.
    std::weak_ptr<JdbCmdDispatcher> weak = d;
    // Tests step the deadlines' clock and sweep themselves.
    d->mqSweepTimer = JasSysClock::create()->makeTimer(thread, [weak] {
        if (Ptr self = weak.lock()) {
            // Marks the timer as no longer armed before the sweep runs. armSweep sets nothing
            // while an earlier or equal due time is noted, so a stale value here would stop the
            // sweeps.
            self->mSweepDueMs = -1;
            self->sweepNow();
        }
    });
    return d;
}

JdbCmdDispatcher::JdbCmdDispatcher(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel, JasClock::Ptr clock)
    : mqThread(thread),
      mqChannel(channel),
      mqPubber(JabChannel::createPubber(channel)),
      mqSubber(JabChannel::createSubber(channel, thread)),
      mClock(std::move(clock)) {}

void JdbCmdDispatcher::subscribeAll() {
    std::weak_ptr<JdbCmdDispatcher> weak = shared_from_this();
    // The tag is an empty value that only carries the response type, so one generic lambda can
    // make the handlers for all five topics.
    auto handler = [weak](auto tag) {
        using Resp = typename decltype(tag)::type;
        return [weak](const MsgPtr& msg) {
            // A message that arrives after the dispatcher is gone is dropped. While one is being
            // handled, the locked pointer keeps the dispatcher alive.
            if (Ptr self = weak.lock()) self->recv_resp<Resp>(msg);
        };
    };
    using jich::SCOPE_GLOBAL;
    mqSubber->subTopic<JabDhtDtmSaveResp>(SCOPE_GLOBAL, handler(std::common_type<JabDhtDtmSaveResp>()));
    mqSubber->subTopic<JabDhtSaveResp>(SCOPE_GLOBAL, handler(std::common_type<JabDhtSaveResp>()));
    mqSubber->subTopic<JabDhtLoadResp>(SCOPE_GLOBAL, handler(std::common_type<JabDhtLoadResp>()));
    mqSubber->subTopic<JabDhtDtmLoadResp>(SCOPE_GLOBAL, handler(std::common_type<JabDhtDtmLoadResp>()));
    mqSubber->subTopic<JabAddMyHIResp>(SCOPE_GLOBAL, handler(std::common_type<JabAddMyHIResp>()));
    mqPubber->pubTopic<JabDhtDtmSaveReq>(SCOPE_GLOBAL);
    mqPubber->pubTopic<JabDhtSaveReq>(SCOPE_GLOBAL);
    mqPubber->pubTopic<JabDhtLoadReq>(SCOPE_GLOBAL);
    mqPubber->pubTopic<JabDhtDtmLoadReq>(SCOPE_GLOBAL);
    mqPubber->pubTopic<JabAddMyHIReq>(SCOPE_GLOBAL);
}

JdbCmdDispatcher::~JdbCmdDispatcher() {
    // The subscriptions go first, so that the commands completed at the end are not also being
    // answered by the bus.
    if (mqSubber) {
        mqSubber->unsubTopic<JabDhtDtmSaveResp>();
        mqSubber->unsubTopic<JabDhtSaveResp>();
        mqSubber->unsubTopic<JabDhtLoadResp>();
        mqSubber->unsubTopic<JabDhtDtmLoadResp>();
        mqSubber->unsubTopic<JabAddMyHIResp>();
    }
    if (mqPubber) {
        mqPubber->unpubTopic<JabDhtDtmSaveReq>();
        mqPubber->unpubTopic<JabDhtSaveReq>();
        mqPubber->unpubTopic<JabDhtLoadReq>();
        mqPubber->unpubTopic<JabDhtDtmLoadReq>();
        mqPubber->unpubTopic<JabAddMyHIReq>();
    }
    // The timer is cleared only from its own thread. Elsewhere it is left alone, and a shot that
    // still comes finds the weak pointer expired and does nothing.
    if (mqSweepTimer && mqThread && mqThread->isCurrentThread()) mqSweepTimer->clear();
    if (!mPending.empty()) {
        JLOG_INFO("completing %d pending DHT commands with %d: the dispatcher is going away",
                  static_cast<int>(mPending.size()), kJdbStatusNoAnswer);
    }
    // The commands move to a local table, so mPending is already empty when the callers' callbacks
    // run. Each command still waiting gets its no-answer result here, which keeps the promise that
    // no caller is left without one.
    CmdTable pending;
    pending.swap(mPending);
    for (const CmdPtr& cmd : pending) cmd->failOp(kJdbStatusNoAnswer);
}

// ---- sending and pairing ------------------------------------------------------

int JdbCmdDispatcher::doSend(const CmdPtr& cmd) {
    // The one case in which no callback runs: without a command there is nobody to tell but the
    // caller.
    if (!cmd) return jich::JERR_NOT_FOUND;
    const std::int64_t now = nowMs();
    // Set before the insert because the table is also ordered by deadline; changing it on a filed
    // command would upset that order.
    cmd->mDeadlineMs = now + mCommandDeadlineMs;
    // Filed before it is published, so that a response finds its command however soon it comes.
    const bool insertedOk = mPending.insert(cmd).second;
    JPR_FA(insertedOk,
           "unable to insert JDB_Get/Put/Remove operation (key=%s,SubjectHIT=%s (Subject==Putter-for-Get & "
           "Creator-for-Put/Remove.\n",
           cmd->keyText(), cmd->subjectText());
    const jich::JchStatus status = cmd->publish(*mqPubber);
    if (status != jich::JERR_OK) {
        // Nobody took the request (no store task manager on the bus): it can
        // never be answered, so the caller learns it now.
        JLOG_WARNING("DHT request %d (type %d, key=%s) reached no store task (%d); completed with %d",
                     cmd->getJoid(), cmd->getType(), cmd->keyText(), static_cast<int>(status), kJdbStatusNoAnswer);
        // Taken out before it is failed, so that neither a sweep nor a late response can complete
        // it a second time. The caller learns of the failure twice, through the callback and
        // through the returned status.
        mPending.get<JOID>().erase(cmd->getJoid());
        cmd->failOp(kJdbStatusNoAnswer);
        return status;
    }
    armSweep(now);
    return status;
}

template <class Resp>
void JdbCmdDispatcher::recv_resp(const MsgPtr& msg) {
    std::shared_ptr<const Resp> resp = jich::JchMsgUsr<std::uint8_t, Resp>::getPayloadPtr(msg);
    if (!resp) {
        JLOG_DEBUG("response without payload dropped");
        return;
    }
    const std::int32_t joid = resp->getJOID();
    // These two JOIDs mark messages that answer no request of ours, so they must not be looked up
    // among the pending commands.
    if (joid == kJabJoidSubNotify || joid == kJabJoidWriteThrough) {
        proc_stateless_resp<Resp>(resp);
        return;
    }
    auto& byJoid = mPending.get<JOID>();
    auto it = byJoid.find(joid);
    if (it == byJoid.end()) return;  // answered already, or completed without an answer
    // A copy of the pointer, since the erase below ends the table's own reference and makes the
    // iterator invalid.
    const CmdPtr cmd = *it;
    // Erased before the callback runs: the callback may send a new command and so change the
    // table, and a repeated response finds nothing left to complete.
    byJoid.erase(it);
    cmd->doneOp(resp);
}

template <class Resp>
void JdbCmdDispatcher::proc_stateless_resp(const std::shared_ptr<const Resp>& resp) {
    // The response type decides the route at compile time, not which of the two JOIDs was set. The
    // save-type responses have no standing callbacks and are only logged.
    if constexpr (std::is_same_v<Resp, JabDhtLoadResp>) {
        notifyGotums(*resp);
    } else if constexpr (std::is_same_v<Resp, JabDhtDtmLoadResp>) {
        deliverWriteThroughs(*resp);
    } else {
        JLOG_ERROR("illegal JabResp Type '%d' for JSUB-Notify event", static_cast<int>(resp->getHdmType()));
    }
}

void JdbCmdDispatcher::notifyGotums(const JabDhtLoadResp& resp) {
    auto& byKey = mNotifyCBs.get<TKEY>();
    for (const std::shared_ptr<const JdbGotum>& gotum : resp.refGotums()) {
        if (!gotum) continue;
        const JdbHitCPtr& putter = gotum->refPutterHITPtr();
        // Several registrations may share a key with different HITs, so the whole range is tried
        // for each datum.
        auto range = byKey.equal_range(gotum->refKeyStr());
        for (auto it = range.first; it != range.second; ++it) {
            // Both callback tables store the common base type. This one is filled only with
            // notify_cb entries, by doRegCB4SubNotify, so the cast is a guard against a mix-up.
            auto entry = std::dynamic_pointer_cast<notify_cb>(*it);
            if (!entry) {
                JLOG_WARNING("error casting Notification Callback (%s)", gotum->refKeyStr());
                continue;
            }
            if (!entry->accepts(putter ? putter->data() : nullptr)) continue;
            if (entry->mqCB) entry->mqCB->execute(gotum);
        }
    }
}

void JdbCmdDispatcher::deliverWriteThroughs(const JabDhtDtmLoadResp& resp) {
    auto& byKey = mObserveCBs.get<TKEY>();
    for (const std::shared_ptr<std::string>& silo : resp.refSilos()) {
        if (!silo) {
            JLOG_WARNING("NULL DatumSilo string detected");
            continue;
        }
        // Fresh for each string, so that nothing of one datum can be carried over to the next.
        JtvVal_DHT_DATUM::Ptr datum;
        JtvVal_HOST_ID::Ptr creator;
        std::string key;
        JdbHitCPtr putter;
        // A string that cannot be parsed costs only itself; the rest of the list is still
        // delivered.
        if (parseObservedStr(*silo, datum, creator, key, putter) < 0) {
            JLOG_WARNING("error parsing DtmLoad string");
            continue;
        }
        auto range = byKey.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            auto entry = std::dynamic_pointer_cast<observe_cb>(*it);
            if (!entry) {
                JLOG_WARNING("error casting Observer Callback (%s, %s)", key, jdbHitText(putter));
                continue;
            }
            if (!entry->accepts(putter->data()) || !entry->mqCB) continue;
            // Each observer gets copies of its own: a HOST_ID value parses its
            // identity lazily and is not meant to be shared between threads.
            entry->mqCB->execute(JtvVal_DHT_DATUM::create4IN2OUT(*datum), JtvVal_HOST_ID::create4IN2OUT(*creator));
        }
    }
}

int JdbCmdDispatcher::parseObservedStr(const std::string& silo, JtvVal_DHT_DATUM::Ptr& datum,
                                       JtvVal_HOST_ID::Ptr& creator, std::string& key, JdbHitCPtr& putter) {
    const int rc = JdcUtils::readDatumFromStr(silo, datum, creator);
    if (rc < 0 || !datum || !creator) {
        JLOG_RETURN_ERROR("error parsing Observed string: %s",
                          binUChar2hexStr(reinterpret_cast<const unsigned char*>(silo.data()), silo.size()));
        // A parse can report success and still leave the datum or the creator null. That becomes
        // -1, because the caller tests only for a negative result: 0 with a null creator returns
        // -1, while -3 stays -3.
        return rc < 0 ? rc : -1;
    }
    // The key and putter are filled in only on success; after a failure they are as the caller
    // passed them.
    key = datum->getKey();
    putter = JipHIT::create(datum->getPutterHITBytes());
    return 0;
}

// ---- standing callbacks -------------------------------------------------------

int JdbCmdDispatcher::doRegCB(CallbackTable& table, const std::shared_ptr<common_cb>& entry, bool isNotify) {
    // A new registration replaces the one for the same key and HITs.
    table.get<KSLH>().erase(entry->mqStrMD4KSLH);
    auto inserted = table.insert(entry);
    if (inserted.second) return 0;
    // The flag changes only the level and text of the log line; the result is -1 for both tables.
    // inserted.first is the entry that stood in the way, so the line shows both.
    if (isNotify) {
        JLOG_WARNING("hash conflict for Notify Subscription : (%s) vs (%s)", entry->toText(),
                     (*inserted.first)->toText());
    } else {
        JLOG_DEBUG("hash duplicate for Observe Subscription : (%s) vs (%s), ", entry->toText(),
                   (*inserted.first)->toText());
    }
    return -1;
}

// Rebuilds the digest from the key and HITs instead of asking for a handle, so the caller must
// name the HITs in the order used at registration. Returns 0 if an entry was removed and -1 if
// there was none.
int JdbCmdDispatcher::doDeregCB(CallbackTable& table, const JdbHitCPtr& first, const JdbHitCPtr& second,
                                const std::string& key) {
    const StrCPtr digest = common_cb::sgetMD4KSLHStrPtr(key, second, first);
    return table.get<KSLH>().erase(digest) > 0 ? 0 : -1;
}

int JdbCmdDispatcher::doRegCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher,
                                        const std::string& key, const std::shared_ptr<JdbNotifyCB>& cb) {
    // A repeated registration with the same key and HITs swaps the callback, so the caller need
    // not deregister first.
    return doRegCB(mNotifyCBs, notify_cb::create(subscriber, publisher, key, cb), true);
}

int JdbCmdDispatcher::doDeregCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher,
                                          const std::string& key) {
    return doDeregCB(mNotifyCBs, subscriber, publisher, key);
}

int JdbCmdDispatcher::doRegCB4Observe(const JdbHitCPtr& observer, const JdbHitCPtr& writer, const std::string& title,
                                      const std::shared_ptr<JdbObserveCB>& cb) {
    // The title is the key here: it is compared with the key of each datum written through.
    return doRegCB(mObserveCBs, observe_cb::create(observer, writer, title, cb), false);
}

int JdbCmdDispatcher::doDeregCB4Observe(const JdbHitCPtr& observer, const JdbHitCPtr& writer,
                                        const std::string& title) {
    return doDeregCB(mObserveCBs, observer, writer, title);
}

// ---- deadlines ------------------------------------------------------------------

int JdbCmdDispatcher::expireOverdue(std::int64_t nowMs) {
    // This index runs from the earliest deadline to the latest, so the loop can stop at the first
    // one still ahead. A deadline equal to the current time counts as passed.
    auto& byDeadline = mPending.get<DEADLINE>();
    // Overdue commands are first collected and removed, then completed. A callback may send new
    // commands, which would change the table in the middle of the walk.
    std::vector<CmdPtr> overdue;
    for (auto it = byDeadline.begin(); it != byDeadline.end() && (*it)->mDeadlineMs <= nowMs;) {
        overdue.push_back(*it);
        it = byDeadline.erase(it);
    }
    for (const CmdPtr& cmd : overdue) {
        JLOG_WARNING("DHT command %d (type %d, key=%s) had no response within %d ms; completed with %d",
                     cmd->getJoid(), cmd->getType(), cmd->keyText(), static_cast<int>(mCommandDeadlineMs),
                     kJdbStatusNoAnswer);
        cmd->failOp(kJdbStatusNoAnswer);
    }
    // Comes after the callbacks, so that commands they have just sent count when the next sweep is
    // chosen.
    armSweep(nowMs);
    return static_cast<int>(overdue.size());
}

void JdbCmdDispatcher::armSweep(std::int64_t nowMs) {
    // With nothing pending, a timer already set is left to run; its sweep then finds no work.
    if (mPending.empty() || !mqSweepTimer) return;
    const std::int64_t due = (*mPending.get<DEADLINE>().begin())->mDeadlineMs;
    // An armed sweep that comes before the earliest deadline will re-arm itself.
    if (mSweepDueMs >= 0 && mSweepDueMs <= due) return;
    // A deadline already past gives a negative difference, which would become a huge delay in the
    // unsigned cast below. The minimum prevents that and keeps sweeps from following each other
    // without a pause.
    const std::int64_t delay = std::max(due - nowMs, kJdbSweepMinDelayMs);
    // With now at 1000 and the earliest deadline at 31000, the delay is 30000 (if the minimum is
    // no larger) and the sweep is noted for 31000. A later command due at 32000 then changes
    // nothing, while one due at 20000 sets the timer anew.
    mSweepDueMs = nowMs + delay;
    mqSweepTimer->set(static_cast<std::uint64_t>(delay));
}

// The five subscription handlers.
template void JdbCmdDispatcher::recv_resp<JabDhtSaveResp>(const MsgPtr&);
// The template's body is in this source file, so a new response type needs a line here, besides
// its subscription, if another source file is to call its handler.
template void JdbCmdDispatcher::recv_resp<JabDhtDtmSaveResp>(const MsgPtr&);
template void JdbCmdDispatcher::recv_resp<JabAddMyHIResp>(const MsgPtr&);
template void JdbCmdDispatcher::recv_resp<JabDhtLoadResp>(const MsgPtr&);
template void JdbCmdDispatcher::recv_resp<JabDhtDtmLoadResp>(const MsgPtr&);

}  // namespace jelvan
