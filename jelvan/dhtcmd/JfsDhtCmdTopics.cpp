// Topics, subscriptions, observation, following and access lists: small
// datums under the topic's or title's prefixed keys, and standing callbacks
// in the dispatcher for what the storing peers push back.
#include "JfsDhtCmd.h"

namespace jelvan {

namespace {

// Maps topics, titles and access lists onto ordinary datums: the helpers build a prefixed key and
// a value and leave the rest to the put, get and removal methods. Subscribing and observing have a
// second half, a callback posted to the dispatcher, which is registered before the datum is put
// and taken out before the datum is removed. Except for published values, nonces are 0 and values
// are rebuilt from the arguments, so undoing something takes the same arguments as doing it.
JdbHitSet oneHit(const JdbHitCPtr& hit) {
    JdbHitSet set;
    if (hit) set.insert(hit);
    return set;
}

}  // namespace

// ---- publishing ---------------------------------------------------------------------

int JfsDhtCmd::post2Pub(const JdbHitCPtr& putter, const std::string& topic, const std::string& value,
                        const std::string& cTime, std::uint32_t nonce, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    // The nonce becomes signed here: 2147483648 and above turn negative, and a negative nonce
    // marks a removal, so publishers have to stay below that.
    return post2Put(putter, topic2PutKeyStr(topic), value, cTime, static_cast<std::int32_t>(nonce), ttlSec, cb);
}

int JfsDhtCmd::post2Unpub(const MyHIPtr& me, const std::string& topic, const std::string& value, std::uint32_t nonce,
                          const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    if (ttlSec == 0) JLOG_ERROR("Unpublish (of RD) w/ 0 TTL is not allowed");
    return removeMyDatum(me, topic2PutKeyStr(topic), value, static_cast<std::int32_t>(nonce), cTime, ttlSec, cb);
}

// Takes a ready-made token in place of an identity, so it goes straight to remove and needs only
// the remover's HIT.
int JfsDhtCmd::post2Unpub4Peer(const JdbHitCPtr& remover, const std::string& topic, const std::string& token,
                               const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    if (ttlSec == 0) JLOG_ERROR("Unpublish (of RD) w/ 0 TTL is not allowed");
    return remove(remover, topic2PutKeyStr(topic), token, cTime, ttlSec, cb);
}

// ---- subscribing ----------------------------------------------------------------------

int JfsDhtCmd::regCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                               const std::shared_ptr<JdbNotifyCB>& notifyCb) {
    // The callback is filed under the key that post2Pub writes to, not under the subscription's
    // own key, because the published datum is what it waits for.
    const std::string key = topic2PutKeyStr(topic);
    return post2run_4Dispatcher([subscriber, publisher, key, notifyCb](const DispatcherPtr& d) {
        d->doRegCB4SubNotify(subscriber, publisher, key, notifyCb);
    });
}

int JfsDhtCmd::deregCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher,
                                 const std::string& topic) {
    const std::string key = topic2PutKeyStr(topic);
    return post2run_4Dispatcher(
        [subscriber, publisher, key](const DispatcherPtr& d) { d->doDeregCB4SubNotify(subscriber, publisher, key); });
}

// Registers first so that a value pushed before the put's status finds its callback. If
// registering fails, nothing is put and cb is not called; if the put fails afterwards, the
// callback stays registered.
int JfsDhtCmd::post2Sub(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                        std::uint32_t ttlSec, const JdbHitSet& hits, const std::shared_ptr<JdbNotifyCB>& notifyCb,
                        const StatusCBPtr& cb) {
    if (ttlSec == 0) JLOG_ERROR("Persist Subscription is not allowed");
    const int rc = regCB4SubNotify(subscriber, publisher, topic, notifyCb);
    if (rc != 0) {
        JLOG_WARNING("(%d) error registering JSUB Notification Callback: %s (Pub:%s, Sub:%s)", rc, topic,
                     jdbHitText(publisher), jdbHitText(subscriber));
        return rc;
    }
    return post2Put(subscriber, topic2SubKeyStr(topic), get_SUB_Datum_Value(publisher, hits), std::string(), 0,
                    ttlSec, cb);
}

// A null hit becomes an empty set. ttlSec is signed here and must not be negative, as -1 would be
// cast to 4294967295.
int JfsDhtCmd::post2Sub(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                        std::int32_t ttlSec, const JdbHitCPtr& hit, const std::shared_ptr<JdbNotifyCB>& notifyCb,
                        const StatusCBPtr& cb) {
    return post2Sub(subscriber, publisher, topic, static_cast<std::uint32_t>(ttlSec), oneHit(hit), notifyCb, cb);
}

// With a null me, the deregistration is posted with a null HIT and, if that passes, removeMyDatum
// returns -1.
int JfsDhtCmd::post2Unsub(const MyHIPtr& me, const JdbHitCPtr& publisher, const std::string& topic,
                          const JdbHitSet& hits, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    if (ttlSec == 0) JLOG_ERROR("Persist Unsubscription is not allowed");
    const JdbHitCPtr myHit = me ? me->refHITPtr() : JdbHitCPtr();
    const int rc = deregCB4SubNotify(myHit, publisher, topic);
    if (rc != 0) {
        JLOG_WARNING("(%d) error de-registering JSUB Notification Callback: %s (Pub:%s, Sub:%s)", rc, topic,
                     jdbHitText(publisher), jdbHitText(myHit));
        return rc;
    }
    // Nonce 0 and the value built from publisher and hits repeat what post2Sub stored; other hits
    // would give a token that does not fit that datum.
    return removeMyDatum(me, topic2SubKeyStr(topic), get_SUB_Datum_Value(publisher, hits), 0, std::string(), ttlSec,
                         cb);
}

int JfsDhtCmd::post2Unsub(const MyHIPtr& me, const JdbHitCPtr& publisher, const std::string& topic,
                          const JdbHitCPtr& hit, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    return post2Unsub(me, publisher, topic, oneHit(hit), ttlSec, cb);
}

// ---- observing and following ------------------------------------------------------------

int JfsDhtCmd::registerObserver(const JdbHitCPtr& hit, const JdbHitCPtr& writer, const std::string& title,
                                const std::shared_ptr<JdbObserveCB>& wtCb) {
    // title goes in unprefixed, unlike the topics above, so deregisterObserver must be given the
    // same plain title.
    return post2run_4Dispatcher(
        [hit, writer, title, wtCb](const DispatcherPtr& d) { d->doRegCB4Observe(hit, writer, title, wtCb); });
}

int JfsDhtCmd::deregisterObserver(const JdbHitCPtr& hit, const JdbHitCPtr& writer, const std::string& title) {
    return post2run_4Dispatcher(
        [hit, writer, title](const DispatcherPtr& d) { d->doDeregCB4Observe(hit, writer, title); });
}

// follower owns the datum, while the callback belongs to observer if one is given. With follower A
// and no observer it is filed under A; with observer B, under B.
int JfsDhtCmd::post2Observe(const JdbHitCPtr& follower, const std::string& title, const JdbHitCPtr& writer,
                            const JdbHitCPtr& observer, std::uint32_t ttlSec, const StatusCBPtr& cb,
                            const std::shared_ptr<JdbObserveCB>& wtCb) {
    // Registered before the datum is put: a write-through that arrives before
    // the put's status already finds its callback.
    const int rc = registerObserver(observer ? observer : follower, writer, title, wtCb);
    if (rc < 0) {
        JLOG_RETURN_ERROR("(%d) error registering JWTR Observer Callback: %s (Writer:%s, Follower:%s, Observer:%s)", rc,
                          title, jdbHitText(writer), jdbHitText(follower), jdbHitText(observer));
        return rc;
    }
    // The value keeps observer as given, null included, not the fallback used for the callback.
    // post2Unobserve rebuilds it the same way, so it needs the same choice of observer.
    return post2Put(follower, title2ObzvDtmKeyStr(title), getObzvDtmValStr(writer, observer), std::string(), 0,
                    ttlSec, cb);
}

int JfsDhtCmd::post2Unobserve(const MyHIPtr& me, const std::string& title, const JdbHitCPtr& writer,
                              const JdbHitCPtr& observer, std::uint32_t ttlSec, const StatusCBPtr& cb) {
    if (ttlSec == 0) JLOG_ERROR("Persist Un-Observe is not allowed");
    const JdbHitCPtr myHit = me ? me->refHITPtr() : JdbHitCPtr();
    // Repeats the fallback of post2Observe, with the own HIT in the follower's place, so that the
    // callback filed there is the one addressed.
    const int rc = deregisterObserver(observer ? observer : myHit, writer, title);
    if (rc != 0) {
        JLOG_WARNING("(%d) error de-registering JWTR Observe Callback: %s (Writer:%s, Follower:%s, Observer:%s)", rc,
                     title, jdbHitText(writer), jdbHitText(myHit), jdbHitText(observer));
        return rc;
    }
    return removeMyDatum(me, title2ObzvDtmKeyStr(title), getObzvDtmValStr(writer, observer), 0, std::string(), ttlSec,
                         cb);
}

// Uses the value format of post2Observe from the other side: the follower takes the slot that
// holds the writer there, and the observer slot stays empty.
int JfsDhtCmd::post2AddFollower(const JdbHitCPtr& putter, const std::string& title, const JdbHitCPtr& follower,
                                std::uint32_t ttlSec, const StatusCBPtr& cb) {
    return post2Put(putter, title2FolwDtmKeyStr(title), getObzvDtmValStr(follower, JdbHitCPtr()), std::string(), 0,
                    ttlSec, cb);
}

// ---- access lists -----------------------------------------------------------------------

int JfsDhtCmd::post2AddSubACL(const JdbHitCPtr& putter, const std::string& topic, const JdbHitSet& allowed,
                              const JdbHitSet& denied, const StatusCBPtr& cb) {
    // A list may be spread over several datums under this key, since a put stores just the sets it
    // was given; done_ListACL goes through all that come back.
    return post2Put(putter, topic2AclKeyStr(topic), get_ACL_Datum_Value(allowed, denied), std::string(), 0,
                    kJdbAclPutTTLSec, cb);
}

int JfsDhtCmd::post2ACLAddSubberAllowed(const JdbHitCPtr& putter, const std::string& topic,
                                        const JdbHitCPtr& subscriber, const StatusCBPtr& cb) {
    return post2AddSubACL(putter, topic, oneHit(subscriber), JdbHitSet(), cb);
}

int JfsDhtCmd::post2DelSubACL(const MyHIPtr& me, const std::string& topic, const JdbHitSet& allowed,
                              const JdbHitSet& denied, const StatusCBPtr& cb) {
    // Only the ACL datum with exactly these sets goes: the token covers the value.
    return removeMyDatum(me, topic2AclKeyStr(topic), get_ACL_Datum_Value(allowed, denied), 0, std::string(),
                         kJdbAclRemovalTTLSec, cb);
}

// Takes out only a datum that allows this subscriber alone and denies nobody, as
// post2ACLAddSubberAllowed stores it. If A and B were allowed in one post2AddSubACL call, removing
// A here makes a token for {A}, which does not fit the datum {A, B}.
int JfsDhtCmd::post2ACLDelSubberAllowed(const MyHIPtr& me, const std::string& topic, const JdbHitCPtr& subscriber,
                                        const StatusCBPtr& cb) {
    return post2DelSubACL(me, topic, oneHit(subscriber), JdbHitSet(), cb);
}

int JfsDhtCmd::post2ListACL(const JdbHitCPtr& publisher, const std::string& topic,
                            const std::shared_ptr<JdbAclListCB>& cb) {
    // done_ListACL dereferences publisher to compare putters, so a null one has to end here; cb is
    // not called then.
    if (!publisher || publisher->isZero()) {
        JLOG_WARNING("illegal PubberHIT for ListACL()");
        return -1;
    }
    auto onGot = JdbGetCB::create(sgetWorkThrdPtr(), [publisher, cb](const GDatumQs_info::ConstPtr& result) {
        done_ListACL(result, publisher, cb);
    });
    return get(publisher, topic2AclKeyStr(topic), onGot);
}

// Null sets tell the caller that there was no answer or that a list could not be parsed; empty
// sets mean an answer came but held no entries to report. Only the parse failure returns -1, and
// the lambda in post2ListACL drops the return value.
int JfsDhtCmd::done_ListACL(const GDatumQs_info::ConstPtr& result, const JdbHitCPtr& publisher,
                            const std::shared_ptr<JdbAclListCB>& cb) {
    if (!result || !result->mqGDatumQs) {
        if (cb) cb->execute(JdbHitSetPtr(), JdbHitSetPtr());
        return 0;
    }
    auto qHITQsAllowed = std::make_shared<JdbHitSet>();
    JPR_FA(qHITQsAllowed!=0, "out of memory");
    auto qHITQsDenied = std::make_shared<JdbHitSet>();
    JPR_FA(qHITQsDenied!=0, "out of memory");
    for (const std::shared_ptr<const JdbGotum>& gotum : *result->mqGDatumQs) {
        if (!gotum) continue;
        // What the storing peers return is outside input: a removal or a datum
        // of another putter is skipped, not taken for the publisher's list.
        if (gotum->getNonce() < 0) {
            // remove sends its token with nonce -1, so the value here is a token and not a list to
            // parse.
            JLOG_WARNING("unrecoverable error: removal datum in ACL listing skipped (%s)", gotum->refKeyStr());
            continue;
        }
        if (!gotum->refPutterHITPtr() || *gotum->refPutterHITPtr() != *publisher) {
            JLOG_WARNING("ACL datum of another putter skipped: %s (%s)", jdbHitText(gotum->refPutterHITPtr()),
                         gotum->refKeyStr());
            continue;
        }
        bool allowedWildcard = false, deniedWildcard = false;
        if (parse_ACLValue(gotum->refValueStr(), *qHITQsAllowed, *qHITQsDenied, allowedWildcard, deniedWildcard) <
            0) {
            JLOG_WARNING("bad ACL format");
            // One bad datum discards what earlier ones gave, so the caller does not take a partial
            // list, which might lack denials, for the whole.
            if (cb) cb->execute(JdbHitSetPtr(), JdbHitSetPtr());
            return -1;
        }
    }
    if (cb) cb->execute(qHITQsAllowed, qHITQsDenied);
    return 0;
}

}  // namespace jelvan
