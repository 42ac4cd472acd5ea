// A followed key's record: the follow-up, the observation and its renewal,
// and the load. Merging, write-throughs and the sync check: JdaKADMerge.cpp.
#include "JdaKAD.h"

#include <cstring>

#include "JdaConstants.h"
#include "JdcUtils.h"
#include "JfsDhtCmd.h"
#include "JprLog.h"

namespace jelvan {

namespace {

std::string hitText(const JipHostID::ConstPtr& hi) {
    return hi && hi->refHITPtr() ? to_string(*hi->refHITPtr()) : std::string("NULL Ptr");
}

}  // namespace

// Identities compare by HIT bytes and not by pointer, so two objects with the same HIT are one
// writer in the set. That is what lets isEnlisted find a creator parsed from a loaded datum.
bool JdaKAD::less4TPtr::operator()(const JipHostID::ConstPtr& a, const JipHostID::ConstPtr& b) const {
    // Testing a first makes two empty pointers equivalent, as a strict ordering requires.
    if (!a || !a->refHITPtr()) return false;
    if (!b || !b->refHITPtr()) return true;
    return std::memcmp(a->refHITPtr()->data(), b->refHITPtr()->data(), JipHIT::kBytes) < 0;
}

JdaKAD::JdaKAD(const std::string& key, const MyHIPtr& own, const JpsThread::Ptr& thread, const JasClock::Ptr& clock,
               const std::string& dir)
    : mKey(key), mqOwn(own), mqThread(thread), mqClock(clock), mDir(dir) {}

JdaKAD::~JdaKAD() {
    // The pointer is still empty when create gives up on a record for want of a timer.
    if (mqRenewalTimer) mqRenewalTimer->clear();
}

JdaKAD::Ptr JdaKAD::create(const std::string& key, const MyHIPtr& own, const JpsThread::Ptr& thread,
                           const JasClock::Ptr& clock, const std::string& dir) {
    if (!own || !thread || !clock) {
        JLOG_RETURN_ERROR("out of memory");
        return Ptr();
    }
    // The constructor is private, so std::make_shared cannot be used here.
    Ptr kad(new JdaKAD(key, own, thread, clock, dir));
    // The record owns the timer and the timer owns this callback. A strong pointer in it would
    // close a cycle, and the record would never be freed.
    WPtr weak = kad;
    kad->mqRenewalTimer = clock->makeTimer(thread, [weak] { observe_timeout(weak, 0); });
    if (!kad->mqRenewalTimer) {
        JLOG_RETURN_ERROR("error creating timer (%s)", key);
        return Ptr();
    }
    return kad;
}

// ---- follow-up and observation --------------------------------------------------

int JdaKAD::addFollowUp(const WPtr& self, const MyHIPtr& follower, const CallbackPtr& cb) {
    // Locking gives a strong pointer for the length of the call, so the record cannot vanish
    // halfway; the other static functions here do the same.
    Ptr kad = self.lock();
    if (!kad || !follower) return -1;
    // A record takes one follow-up. Once the status has moved past KAD_MADE the call returns -1,
    // and cb is not called.
    if (kad->mStatus != KAD_MADE) {
        JLOG_WARNING("Kache for %s has been started (%d)", kad->mKey, static_cast<int>(kad->mStatus));
        return -1;
    }
    if (kad->isEnlisted(follower)) {
        JLOG_DEBUG("Follow-Datum is already in place: %s (%s)", hitText(follower), kad->mKey);
        if (cb) cb->execute(kJdaStatusAlreadyFollowed);
        return 1;
    }
    // The observation is requested before the follow datum, and so ahead of the load, which starts
    // only when the follow put is answered.
    do_ObserveAllWriters(self, false);
    auto onFollowed = JprAsFunc1<int>::create(kad->mqThread, [self, cb](int status) { done_AddFollower(self, cb, status); });
    const int rc = JfsDhtCmd::post2AddFollower(follower->refHITPtr(), kad->mKey, kad->mqOwn->refHITPtr(),
                                               kJdaFollowTTLSec, onFollowed);
    // Status, counter and writer set are still untouched here, so after a failed post the
    // follow-up can be tried again.
    if (rc < 0) {
        JLOG_WARNING("error posting Follow-Datum: %s", kad->mKey);
        if (cb) cb->execute(kJdaStatusFollowNotPosted);
        return rc;
    }
    ++kad->mPendingFollowPuts;
    kad->mStatus = KAD_FOLLOWING;
    // The follower must be enlisted before the load's answers arrive, because done_DtmLoadFromJdb
    // drops puts of writers that are not in this set.
    const bool isInsertedOk = kad->mWriterHIQs.insert(follower).second;
    JPR_FA(isInsertedOk, "internal error: duplicated Putter-HIT: %s", hitText(follower));
    return 0;
}

int JdaKAD::do_ObserveAllWriters(const WPtr& self, bool force) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return 0;
    }
    // Once the timer has been set, it owns the renewals.
    if (!force && kad->mqRenewalTimer->getWaitMs() != 0) return 0;
    auto onWrittenThru = JdbObserveCB::create(
        kad->mqThread, [self](const std::shared_ptr<JtvVal_DHT_DATUM>& d, const std::shared_ptr<JtvVal_HOST_ID>& h) {
            writtenThru_OfNewDatum(self, d, h);
        });
    // Both callbacks hold the record weakly, so an outstanding request does not keep a dropped
    // record alive.
    auto onPut = JprAsFunc1<int>::create(kad->mqThread, [self](int status) { done_Observe(self, status); });
    const JdbHitCPtr& own = kad->mqOwn->refHITPtr();
    const int rc = JfsDhtCmd::post2Observe(own, kad->mKey, JipHIT::srefKeyZeroPtr(), own, kJdaObserveTTLSec, onPut,
                                           onWrittenThru);
    if (rc < 0) {
        JLOG_WARNING("error posting Observe-Datum: %s (Follower/Observer=%s", kad->mKey, to_string(*own));
        return rc;
    }
    return 0;
}

void JdaKAD::done_Observe(const WPtr& self, int status) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return;
    }
    // Only status 1 counts as success. Either branch arms the timer again, so one failed put does
    // not end the renewals: the next try comes after 60 s instead of 600 s.
    if (status == 1) {
        kad->mqRenewalTimer->set(kJdaObserveRenewMs);
    } else {
        JLOG_WARNING("error adding Observe-Datum: %d (%s)", status, kad->mKey);
        kad->mqRenewalTimer->set(kJdaObserveRetryMs);
    }
}

void JdaKAD::observe_timeout(const WPtr& self, int errorCode) {
    if (!self.lock()) {
        JLOG_DEBUG("KAD object is Freed..");
        return;
    }
    if (errorCode != 0) return;  // cancelled
    // force is needed because getWaitMs still reports the last wait after the timer has fired;
    // without it the call would return early and the observe datum would expire.
    do_ObserveAllWriters(self, true);
}

void JdaKAD::done_AddFollower(const WPtr& self, const CallbackPtr& cb, int status) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return;
    }
    // The caller hears the result of the put before the load starts, so status 1 does not mean
    // that the key's datums are cached yet.
    if (cb) cb->execute(status);
    if (status != 1) JLOG_WARNING("error adding Follow-Datum: %d (DtmKey=%s)", status, kad->mKey);
    // The key is loaded once every follow put is answered, well or not.
    if (--kad->mPendingFollowPuts > 0) return;
    do_DtmLoadFromJdb(self);
}

// ---- the load ---------------------------------------------------------------------

int JdaKAD::do_DtmLoadFromJdb(const WPtr& self) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return -1;
    }
    kad->mStatus = KAD_LOADING;
    // The marks are reset only when no load is running. Resetting them in the middle of one would
    // make datums already returned look missing from the DHT.
    if (kad->mPendingLoads <= 0) {
        for (const JdaDtmFile::Ptr& f : kad->mFiles) f->setMergeStatus(JdaDtmFile::MERGE_NOT_SEEN);
    }
    // Each of the two loads gets its own callback object. Capturing kad by reference is fine here
    // because this lambda is used only within the call; the inner one, which runs later, captures
    // the weak pointer.
    auto onLoaded = [&kad, self]() {
        return JdbDtmLoadCB::create(kad->mqThread, [self](const JabStrList& silos) { done_DtmLoadFromJdb(self, silos); });
    };
    int rc = JfsDhtCmd::dtmLoad(JipHIT::srefKeyZeroPtr(), kad->mKey, onLoaded());
    if (rc < 0) {
        JLOG_WARNING("error posting DtmLoad: %d (%s)", rc, kad->mKey);
        return rc;
    }
    ++kad->mPendingLoads;
    // The follow datums are stored under a key derived from this one, so they take a second
    // request, answered by the same handler.
    rc = JfsDhtCmd::dtmLoad(JipHIT::srefKeyZeroPtr(), JfsDhtCmd::title2FolwDtmKeyStr(kad->mKey), onLoaded());
    if (rc < 0) {
        JLOG_WARNING("error DtmLoad FolwDtm: %d (%s)", rc, kad->mKey);
        return rc;
    }
    ++kad->mPendingLoads;
    return 0;
}

int JdaKAD::done_DtmLoadFromJdb(const WPtr& self, const JabStrList& silos) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return -1;
    }
    // A datum that fails a check is skipped on its own, and the rest of the list is still
    // processed.
    for (const std::shared_ptr<std::string>& silo : silos) {
        JtvVal_DHT_DATUM::Ptr datum;
        JtvVal_HOST_ID::Ptr creatorTlv;
        // A null entry gets -1 and so takes the same path as a string that cannot be parsed.
        const int rc = silo ? JdcUtils::readDatumFromStr(*silo, datum, creatorTlv) : -1;
        if (rc < 0 || !datum || !creatorTlv) {
            JLOG_WARNING("DatumSilo string in bad format: %d (%s)", rc, kad->mKey);
            continue;
        }
        const std::string key = datum->getKey();
        if (key.compare(0, 4, kJdbKeyPrefixObserve) == 0) {
            JLOG_ERROR("No Jdb-Get for '%%BZ$*' is issued: %s", key);
            continue;
        }
        const JipHostID::ConstPtr creator = creatorTlv->refParse();
        if (!creator) {
            JLOG_ERROR("cannot restore CreatorHI: %s", key);
            continue;
        }
        if (!kad->verifyDatum(*datum, creator, "load")) continue;
        // Nonce -1 marks a removal. Removals are kept whoever wrote them, unless held puts share
        // the PNVK hash and the token removes none of them; any other datum needs an enlisted
        // creator.
        if (datum->getNonce() != -1) {
            if (!kad->isEnlisted(creator)) continue;  // a put of a writer we do not follow
        } else if (!kad->removalMatchesHeldPuts(*datum)) {
            continue;
        }
        // Without a birthmark the lookup finds nothing, and create then refuses the datum.
        const auto bm = datum->getBirthmarkPtr();
        auto& byBmark = kad->mFiles.get<BMARK>();
        auto held = bm ? byBmark.find(*bm) : byBmark.end();
        if (held != byBmark.end()) {
            (*held)->setMergeStatus(JdaDtmFile::MERGE_SEEN);
            // The held object and its file stay as they are; the mark alone tells the sync check
            // that the DHT has this datum.
            continue;
        }
        // merged is true because the datum came from the DHT, so the sync check need not save it
        // back.
        JdaDtmFile::Ptr file = JdaDtmFile::create(datum, creatorTlv, false, true, kad->mDir);
        if (!file) {
            JLOG_WARNING("error creating Datum File:  key=%s", kad->mKey);
            continue;
        }
        kad->addDtmFile(file);
    }
    if (--kad->mPendingLoads > 0) return 0;
    // Reached only with the last answer: with two loads posted the counter goes 2, 1, 0, and the
    // first answer returns above. Checking earlier would treat datums still on their way as
    // missing.
    check_SyncBits(self);
    // When the check leaves saves pending, the record is not in step yet and the status is left
    // alone.
    if (kad->mPendingSaves <= 0) kad->mStatus = KAD_IN_STEP;
    return 0;
}

void JdaKAD::toStream(std::ostream& os) const {
    // The pending counts are follow puts, loads and saves, and the sizes are writers and files.
    // Just after a follow-up is posted, with no file held, this prints 1/0/0 and 1/0.
    os << "KAD key=" << mKey << ", status=" << static_cast<int>(mStatus) << ", Pending-Jdb-Op: " << mPendingFollowPuts
       << "/" << mPendingLoads << "/" << mPendingSaves << ", size=" << mWriterHIQs.size() << "/" << mFiles.size()
       << "\n";
    os << "\tPutter/Follower-HITs: ";
    for (const JipHostID::ConstPtr& w : mWriterHIQs) os << hitText(w) << " ";
    os << "\n\tDatum File List: \n";
    for (const JdaDtmFile::Ptr& f : mFiles) {
        f->toStream(os);
        os << "\n";
    }
    os << "\n";
}

}  // namespace jelvan
