/*
 * Publishes, refreshes and removes the two DHT datums of an own identity: the private-key text
 * under its name and the public key under its HIT. Saving or removing both posts two requests,
 * whose completions on the command thread write a status with its datum key into one shared pipe,
 * and the caller reads that pipe twice. saveKeyDatums then posts removals when a status is missing
 * or bad. These two go through a JipKeyDatumsDht that the caller can pass in, while the
 * single-datum calls use JfsDhtCmd directly. The DHT reports success as 1, the public calls here
 * as 0.
 */
#include "JipMyKeyDatums.h"

#include "JctConstants.h"
#include "JfsDhtCmd.h"
#include "JipHiQuery.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// The pointer leads into the key's own string, so use it only while key lives, as the log calls
// here do.
const char* keyText(const status_jdbsave::KeyPtr& key) { return key ? key->c_str() : "NULL KEY"; }

// One status per key datum, read from the shared pipe: true when the status
// for key came and is 1. Sets whichever of the two flags a status names.
void readOneStatus(const std::shared_ptr<JipMyKeyDatums::StatusPipe>& pipe, int waitSec, const std::string& pubKey,
                   const std::string& privKey, const char* what, bool& pubDone, bool& privDone, bool logOk,
                   int round, const JipMyHostID& me) {
    // Takes whichever status comes first; the key inside it, not the order of arrival, says which
    // datum it is about.
    const status_jdbsave::Ptr st = pipe->read(waitSec);
    if (!st) {
        JLOG_WARNING("Jdb-Client-Error: timeout waiting for Pub/PrivKey %s", what);
    } else if (st->status != 1) {
        // A bad status uses up this read and sets neither flag, so its datum later counts as not
        // done.
        JLOG_WARNING("Jdb-Server-Error: %d", st->status);
    } else if (!st->key) {
        JLOG_WARNING("NULL datum key detected");
    } else if (*st->key == pubKey) {
        if (logOk) JLOG_DEBUG("publlic key is saved ok. (%d,%s,%s)", round, me.domainIdStr(), to_string(*me.refHITPtr()));
        pubDone = true;
    } else if (*st->key == privKey) {
        if (logOk)
            JLOG_DEBUG("private key is saved ok. (%d,%s,%s)", round, me.domainIdStr(), to_string(*me.refHITPtr()));
        privDone = true;
    } else {
        JLOG_WARNING("unknown saved key: %s", *st->key);
    }
}

}  // namespace

// ---- the DHT command client ------------------------------------------------------------

int JipKeyDatumsDht::put(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                         const std::string& annex, std::int32_t nonce, std::uint32_t ttlSec, const StatusCB& cb) {
    // The order changes on the way: JfsDhtCmd::put wants an empty string after the value and then
    // the nonce before the annex.
    return JfsDhtCmd::put(putter, key, value, std::string(), nonce, annex, ttlSec, cb);
}

int JipKeyDatumsDht::removeMyDatum(const JipMyHostID::ConstPtr& me, const std::string& key, const std::string& value,
                                   std::int32_t nonce, const std::string& annex, std::uint32_t ttlSec,
                                   const StatusCB& cb) {
    // Here the annex moves to the very end, behind the callback.
    return JfsDhtCmd::removeMyDatum(me, key, value, nonce, std::string(), ttlSec, cb, annex);
}

int JipKeyDatumsDht::removeAllGotBySelf(const JdbHitCPtr& me, const std::string& key, const std::string& annex,
                                        std::uint32_t ttlSec, const StatusCB& cb) {
    // The TTL becomes a signed 32-bit number, so it has to stay at or below 2147483647.
    return JfsDhtCmd::removeAllGotBySelf(me, key, nullptr, static_cast<std::int32_t>(ttlSec), cb, annex);
}

JipKeyDatumsDht& JipKeyDatumsDht::sref() {
    // Created on first use and never deleted, so it can still be used while other static objects
    // are being destroyed.
    static JipKeyDatumsDht* const dht = new JipKeyDatumsDht();
    return *dht;
}

// ---- saving both ----------------------------------------------------------------------

int JipMyKeyDatums::saveKeyDatums(const JipMyHostID::ConstPtr& me, const std::string& passphrase, int waitSec,
                                  bool emptyPrivKeyDatum, JipKeyDatumsDht& dht) {
    // The negative results tell the stage: -4 no identity or no pipe, -6 a thread that must not
    // wait, -5 an empty passphrase, -20 and -11 the text and the put of the private key, -10 and
    // -21 those of the public key, -30 a status that was bad or did not come.
    if (!me) {
        JLOG_RETURN_ERROR("error creating Return Code Pipe: %s", "NULL MyHI");
        return -4;
    }
    if (!JipHiQuery::mayBlock("saveKeyDatums")) return -6;
    const std::string& domain = me->domainIdStr();
    const std::string hit = to_string(*me->refHITPtr());
    // The private-key datum is readable by anybody: without a passphrase it
    // would hand out the key itself.
    if (!emptyPrivKeyDatum && passphrase.empty()) {
        JLOG_RETURN_ERROR("refusing to publish the private key of %s under an empty passphrase", domain);
        return -5;
    }
    // One pipe serves both puts. Each completion shares ownership of it, so a status that arrives
    // after this method has returned does no harm.
    const auto pipe = StatusPipe::create(status_jdbsave::Ptr());
    if (!pipe) {
        JLOG_RETURN_ERROR("error creating Return Code Pipe: %s", domain);
        return -4;
    }
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();

    // The completion captures this key because a bare status number would not tell which of the
    // two puts it belongs to.
    const status_jdbsave::KeyPtr qDtmKey4PrivKey = JipHostID::getKeyStrQ_4PrivKeyDtm(domain);
    JPR_FA(qDtmKey4PrivKey!=0, "out of memory");
    // With emptyPrivKeyDatum the stored value is an empty string and the passphrase is not used,
    // which is why it may be empty in that case.
    const std::shared_ptr<std::string> privValue =
        emptyPrivKeyDatum ? std::make_shared<std::string>() : me->getPrivKeyStrPtr(passphrase);
    if (!privValue) {
        JLOG_RETURN_ERROR("unable to create one-line Base64 encoded string for private key : domainID=%s, HIT=%s.\n",
                          domain, hit);
        return -20;
    }
    JLOG_DEBUG("saving private key for %s (%s)...", domain, hit);
    const auto onPrivSaved = JdbStatusCB::create(
        thread, [qDtmKey4PrivKey, pipe](int status) { done_SaveDatum(status, qDtmKey4PrivKey, pipe); });
    // Nonce 0 and TTL 0 are what isKeyDatum in JipHiQuery.cpp demands, and the putter has to be
    // the identity's own HIT. A datum put with other values would be skipped by the look-ups.
    int rc = onPrivSaved ? dht.put(me->refHITPtr(), *qDtmKey4PrivKey, *privValue, std::string(), 0, 0, onPrivSaved)
                         : -101;
    // Nothing has been posted yet at this point, so there is nothing to take back.
    if (rc < 0) {
        JLOG_RETURN_ERROR("error posting datum save for key: %s", *qDtmKey4PrivKey);
        return -11;
    }

    const std::shared_ptr<std::string> qDtmKey4PubKey = JipHostID::getKeyStrQ_4PubKeyDtm(*me->refHITPtr());
    JPR_FA(qDtmKey4PubKey!=0, "out of memory");
    const status_jdbsave::KeyPtr pubKey = qDtmKey4PubKey;
    const std::shared_ptr<std::string> pubValue = me->getPubKeyStrPtr();
    if (!pubValue) {
        JLOG_RETURN_ERROR("unable to create one-line Base64 string for public key :  domainID=%s, HIT=%s.\n", domain,
                          hit);
        return -10;
    }
    JLOG_DEBUG("saving public key for %s (%s)...", domain, hit);
    const auto onPubSaved =
        JdbStatusCB::create(thread, [pubKey, pipe](int status) { done_SaveDatum(status, pubKey, pipe); });
    // The annex carries the name, since the key of this datum holds just the HIT; getDomainStrPtr
    // reads it from there.
    rc = onPubSaved ? dht.put(me->refHITPtr(), *pubKey, *pubValue, domain, 0, 0, onPubSaved) : -101;
    if (rc < 0) {
        JLOG_WARNING("error saving public key datum: '%s'; transaction rollback", *pubKey);
        // The put of the private key is already under way, so its removal is posted and awaited.
        // The outcome is only logged, and the result is -21 either way.
        const auto rollback = IntPipe::create(kRollbackNoAnswer);
        const int posted = post2RemoveDatum(me, qDtmKey4PrivKey, *privValue, std::string(), rollback, dht);
        // When the removal could not be posted no completion will fill the pipe, so the read is
        // left out.
        const int status = posted < 0 ? kRollbackNoAnswer : rollback->read(kRollbackWaitSec);
        JLOG_DEBUG("rollback status for privkey datum '%s' : %d", *qDtmKey4PrivKey, status);
        return -21;
    }

    bool pubSaved = false;
    bool privSaved = false;
    // Two rounds for two puts, in whatever order they finish. Each round has its own waitSec, so
    // with waitSec 10 this can take 20 seconds.
    for (int i = 0; i < 2; ++i) {
        JLOG_DEBUG("wait for key saving operation to finish ...(%d,%s,%s)", i, domain, hit);
        readOneStatus(pipe, waitSec, *pubKey, *qDtmKey4PrivKey, "Save", pubSaved, privSaved, true, i, *me);
    }

    // Keep both or neither.
    std::shared_ptr<IntPipe> pubRollback, privRollback;
    // Each test removes the other half: public saved but private not confirmed leaves pubSaved
    // true and privSaved false, so the public datum is removed and the result is -30. With neither
    // confirmed both removals are posted, since a status that did not come does not prove that
    // nothing was stored.
    if (!pubSaved) {
        JLOG_DEBUG("rollback Private Key (%s,%s)", domain, hit);
        privRollback = IntPipe::create(kRollbackNoAnswer);
        // A removal that could not be posted has no completion, so the value is written here and
        // the read further down returns without waiting.
        if (post2RemoveDatum(me, qDtmKey4PrivKey, *privValue, std::string(), privRollback, dht) < 0)
            privRollback->write(kRollbackNoAnswer);
    }
    if (!privSaved) {
        JLOG_DEBUG("rollback Public Key (%s,%s)", domain, hit);
        pubRollback = IntPipe::create(kRollbackNoAnswer);
        // The value and the annex are the same as in the put, here the public text and the name.
        if (post2RemoveDatum(me, pubKey, *pubValue, domain, pubRollback, dht) < 0)
            pubRollback->write(kRollbackNoAnswer);
    }
    // Read only after both removals are posted, so that they run side by side. The waiting is done
    // by the read inside the log call, and dropping that line would drop the wait too.
    if (pubRollback) {
        JLOG_DEBUG("rollback status for PubKey datum '%s' : %d", *pubKey, pubRollback->read(kRollbackWaitSec));
    }
    if (privRollback) {
        JLOG_DEBUG("rollback status for PrivKey datum '%s' : %d", *qDtmKey4PrivKey,
                   privRollback->read(kRollbackWaitSec));
    }
    return pubSaved && privSaved ? 0 : -30;
}

// ---- removing both ----------------------------------------------------------------------

int JipMyKeyDatums::removeKeyDatums(const JipMyHostID::ConstPtr& me, int waitSec, JipKeyDatumsDht& dht) {
    // Follows the course of saveKeyDatums but takes nothing back: when just one datum goes, it
    // stays gone and the result is -30. As in saving, -10 concerns the public key and -20 the
    // private key.
    if (!me) {
        JLOG_RETURN_ERROR("error creating Return Code Pipe: %s", "NULL MyHI");
        return -4;
    }
    if (!JipHiQuery::mayBlock("removeKeyDatums")) return -6;
    const std::string& domain = me->domainIdStr();
    const auto pipe = StatusPipe::create(status_jdbsave::Ptr());
    if (!pipe) {
        JLOG_RETURN_ERROR("error creating Return Code Pipe: %s", domain);
        return -4;
    }
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    const status_jdbsave::KeyPtr qDtmKey4PubKey = JipHostID::getKeyStrQ_4PubKeyDtm(*me->refHITPtr());
    JPR_FA(qDtmKey4PubKey!=0, "out of memory");
    const auto onPub = JdbStatusCB::create(
        thread, [qDtmKey4PubKey, pipe](int status) { done_RemoveGotDatums(status, qDtmKey4PubKey, pipe); });
    // This removal goes by putter and key, so neither the stored value nor a passphrase is needed,
    // unlike in post2RemoveDatum.
    int rc = onPub ? dht.removeAllGotBySelf(me->refHITPtr(), *qDtmKey4PubKey, kKeyDatumsRemovalAnnex,
                                            kKeyDatumRemovalTtlSec, onPub)
                   : -101;
    if (rc < 0) {
        JLOG_RETURN_ERROR("cannot remove Public key datum: %s", *qDtmKey4PubKey);
        return -10;
    }
    const status_jdbsave::KeyPtr qDtmKey4PrivKey = JipHostID::getKeyStrQ_4PrivKeyDtm(domain);
    JPR_FA(qDtmKey4PrivKey!=0, "out of memory");
    const auto onPriv = JdbStatusCB::create(
        thread, [qDtmKey4PrivKey, pipe](int status) { done_RemoveGotDatums(status, qDtmKey4PrivKey, pipe); });
    rc = onPriv ? dht.removeAllGotBySelf(me->refHITPtr(), *qDtmKey4PrivKey, kKeyDatumsRemovalAnnex,
                                         kKeyDatumRemovalTtlSec, onPriv)
                : -101;
    // The removal of the public key is already posted and goes on. Its status then lands in a pipe
    // nobody reads, kept alive by the completion.
    if (rc < 0) {
        JLOG_RETURN_ERROR("cannot remove Private key datum: %s", *qDtmKey4PrivKey);
        return -20;
    }
    bool pubRemoved = false;
    bool privRemoved = false;
    // Again one status in each round, each with its own waitSec. The false argument leaves out the
    // log lines for success, which speak of saving.
    for (int i = 0; i < 2; ++i) {
        readOneStatus(pipe, waitSec, *qDtmKey4PubKey, *qDtmKey4PrivKey, "Remove", pubRemoved, privRemoved, false, i,
                      *me);
    }
    return pubRemoved && privRemoved ? 0 : -30;
}

// ---- single datums, blocking ------------------------------------------------------------------

int JipMyKeyDatums::updatePrivKeyDatum(const JipMyHostID::ConstPtr& me, const std::string& passphrase,
                                       int waitSec) {
    // Null identity, refused thread, missing text and a failed put all give -1, so only the log
    // tells them apart. The null test has to stay first, as the lines below dereference me.
    if (!me || !JipHiQuery::mayBlock("updatePrivKeyDatum")) return -1;
    const std::string& domain = me->domainIdStr();
    const std::string hit = to_string(*me->refHITPtr());
    // There is no switch for an empty datum here as in saveKeyDatums, so an empty passphrase is
    // refused in each case.
    if (passphrase.empty()) {
        JLOG_RETURN_ERROR("refusing to publish the private key of %s under an empty passphrase", domain);
        return -1;
    }
    const std::shared_ptr<std::string> value = me->getPrivKeyStrPtr(passphrase);
    if (!value) {
        JLOG_WARNING("unable to create one-line Base64 encoded string for private key : domainID=%s, HIT=%s.\n",
                     domain, hit);
        return -1;
    }
    const std::shared_ptr<std::string> qDtmKey4PrivKey = JipHostID::getKeyStrQ_4PrivKeyDtm(domain);
    JPR_FA(qDtmKey4PrivKey!=0, "out of memory");
    JLOG_DEBUG("updating encrypted privkey: %s (%s)", domain, hit);
    // Same key, empty annex, nonce 0 and TTL 0 as in saveKeyDatums, so the look-ups accept the new
    // text as a key datum.
    const int r = JfsDhtCmd::waitedPut(me->refHITPtr(), *qDtmKey4PrivKey, *value, std::string(), 0, 0, waitSec);
    JLOG_DEBUG("done update encrypted privkey: %d (%s, %s)", r, domain, hit);
    // Only status 1 is success; 0 or a negative code from the DHT becomes -1.
    return r == 1 ? 0 : -1;
}

int JipMyKeyDatums::updatePubKeyDatum(const JipMyHostID::ConstPtr& me, int waitSec) {
    if (!me || !JipHiQuery::mayBlock("updatePubKeyDatum")) return -1;
    const std::shared_ptr<std::string> value = me->getPubKeyStrPtr();
    if (!value) {
        JLOG_WARNING("unable to create one-line Base64 string for public key :  domainID=%s, HIT=%s.\n",
                     me->domainIdStr(), to_string(*me->refHITPtr()));
        return -1;
    }
    const std::shared_ptr<std::string> qDtmKey4PubKey = JipHostID::getKeyStrQ_4PubKeyDtm(*me->refHITPtr());
    JPR_FA(qDtmKey4PubKey!=0, "out of memory");
    // The name has to go along as the annex on each update, because a look-up builds the identity
    // from this annex and would otherwise get an empty name.
    const int r = JfsDhtCmd::waitedPut(me->refHITPtr(), *qDtmKey4PubKey, *value, me->domainIdStr(), 0, 0, waitSec);
    return r == 1 ? 0 : -1;
}

// Touches just the datum under the name. The public-key datum is left alone, so a look-up by HIT
// does not depend on this call.
int JipMyKeyDatums::removePrivKeyDatum(const JipMyHostID::ConstPtr& me, int waitSec) {
    if (!me || !JipHiQuery::mayBlock("removePrivKeyDatum")) return -1;
    const std::shared_ptr<std::string> qStrDtmKey = JipHostID::getKeyStrQ_4PrivKeyDtm(me->domainIdStr());
    JPR_FA(qStrDtmKey!=0, "out of memory");
    // The null pointer stands where removeAllGotBySelf above passes one too, and the TTL is
    // narrowed to a signed number in the same way.
    const int r = JfsDhtCmd::waitedRemoveAllGotBySelf(me->refHITPtr(), *qStrDtmKey, nullptr,
                                                      static_cast<std::int32_t>(kKeyDatumRemovalTtlSec), waitSec);
    return r == 1 ? 0 : -1;
}

// ---- one removal and the completions ------------------------------------------------------------

int JipMyKeyDatums::post2RemoveDatum(const JipMyHostID::ConstPtr& me, const status_jdbsave::KeyPtr& key,
                                     const std::string& value, const std::string& annex,
                                     const std::shared_ptr<IntPipe>& pipe, JipKeyDatumsDht& dht) {
    // A negative result means that done_RemoveDatum will not run, so the caller must either not
    // read the pipe or write to it itself; saveKeyDatums does the first in one place and the
    // second in two.
    if (!me || !key) return -1;
    const auto done =
        JdbStatusCB::create(JfsDhtCmd::sgetWorkThrdPtr(), [key, pipe](int code) { done_RemoveDatum(code, key, pipe); });
    if (!done) return -101;
    // Nonce 0 repeats the nonce of the puts in saveKeyDatums, which also hands in the value and
    // annex it stored.
    return dht.removeMyDatum(me, *key, value, 0, annex, kKeyDatumRemovalTtlSec, done);
}

namespace {
// line is a format string that has to take the key text first and the number second.
void reportStatus(const char* line, int status, const status_jdbsave::KeyPtr& key,
                  const std::shared_ptr<JipMyKeyDatums::StatusPipe>& pipe) {
    JLOG_DEBUG(line, keyText(key), status);
    if (pipe) {
        // Failures are written as well, so the reader learns of them at once and does not wait out
        // its time. The key travels along for readOneStatus to compare.
        pipe->write(status_jdbsave::create(key, status));
    } else {
        JLOG_WARNING("NULL Status Pipe: %s (%d)", keyText(key), status);
    }
}
}  // namespace

// Runs once for each put, on the command thread, and must not wait there: saveKeyDatums may be
// blocked until this write.
void JipMyKeyDatums::done_SaveDatum(int status, const status_jdbsave::KeyPtr& key,
                                    const std::shared_ptr<StatusPipe>& pipe) {
    reportStatus("done save Datum for %s: return code: %d", status, key, pipe);
}

void JipMyKeyDatums::done_RemoveGotDatums(int status, const status_jdbsave::KeyPtr& key,
                                          const std::shared_ptr<StatusPipe>& pipe) {
    reportStatus("done removing got Datum(s) for %s: return code: %d", status, key, pipe);
}

// Writes the bare number without the key, because each rollback has a pipe of its own and there is
// nothing to tell apart.
void JipMyKeyDatums::done_RemoveDatum(int code, const status_jdbsave::KeyPtr& key,
                                      const std::shared_ptr<IntPipe>& pipe) {
    JLOG_DEBUG("done remove Datum for %s: return code: %d", keyText(key), code);
    if (pipe) pipe->write(code);
}

}  // namespace jelvan
