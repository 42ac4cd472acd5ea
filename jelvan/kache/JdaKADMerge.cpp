// How a datum enters a followed key's files (expiry, a permanent put and its
// removal, uniqueness by birthmark), the intake of written-through datums,
// and the sync check after a load with its save-backs.
#include <cstring>
#include <vector>

#include "JdaKAD.h"
#include "JdbUtils.h"
#include "JdcUtils.h"
#include "JfsDhtCmd.h"
#include "JprLog.h"

namespace jelvan {

namespace {

std::string putterText(const JtvVal_DHT_DATUM& d) { return to_string(JipHIT(d.getPutterHITBytes())); }

// Gives a printable text even without a creator or its HIT, because verifyDatum also logs through
// it when the creator is null.
std::string mergeHitText(const JipHostID::ConstPtr& hi) {
    return hi && hi->refHITPtr() ? to_string(*hi->refHITPtr()) : std::string("NULL Ptr");
}

// Compares the raw HIT bytes of the datum's putter with those of the creator. A creator without a
// HIT matches nobody, so such a datum is refused.
bool samePutter(const JtvVal_DHT_DATUM& d, const JipHostID& creator) {
    return creator.refHITPtr() &&
           std::memcmp(creator.refHITPtr()->data(), d.getPutterHITBytes(), JipHIT::kBytes) == 0;
}

// The key's first four bytes read as a number, the first byte least significant.
std::uint32_t prefixWord(const std::string& key) {
    std::uint32_t v = 0;
    // A key that starts with the bytes 01 02 03 04 gives 0x04030201, and a key shorter than four
    // bytes leaves the upper bytes zero. The cast through unsigned char keeps bytes from 0x80 up
    // from being sign-extended over the others.
    for (std::size_t i = 0; i < 4 && i < key.size(); ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])) << (8 * i);
    return v;
}

}  // namespace

// Checks identity before signature: the signature is tested against the creator, so it says
// something about the putter only once the two are known to be the same. The null test must stay
// first, since the later steps dereference the creator.
bool JdaKAD::verifyDatum(const JtvVal_DHT_DATUM& datum, const JipHostID::ConstPtr& creator, const char* where) const {
    if (!creator || !samePutter(datum, *creator)) {
        JLOG_WARNING("Kached Datum refused (%s): putter %s is not its creator %s (%s)", where, putterText(datum),
                     mergeHitText(creator), mKey);
        return false;
    }
    if (!datum.isSIGValid(*creator)) {
        JLOG_WARNING("Kached Datum refused (%s): bad signature of %s (%s)", where, putterText(datum), mKey);
        return false;
    }
    return true;
}

// The removal carries its token as its value, and the token is tested against the put's own datum
// and the put's creator, not the removal's. A creator that cannot be parsed counts as no match.
bool JdaKAD::tokenRemoves(const JdaDtmFile& removal, const JdaDtmFile& put) {
    const JipHostID::ConstPtr& creator = put.refCreatorPtr()->refParse();
    return creator && JdbUtils::isRemLicValid(removal.refDatumPtr()->getValue(), *put.refDatumPtr(), *creator);
}

// Looks for one held put with the removal's PNVK hash that the token really removes. The result is
// false only when such puts are held and the token fits none of them; with no put under the hash
// the removal is let in, and addDtmFile tests it when a put arrives.
bool JdaKAD::removalMatchesHeldPuts(const JtvVal_DHT_DATUM& removal) const {
    const std::uint32_t h = removal.calcHash4PNVK();
    const std::string token = removal.getValue();
    bool heldPut = false;
    auto range = mFiles.get<PNVK>().equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
        const JdaDtmFile& e = **it;
        // A put and its removal share the hash, so removals turn up in this range too and must not
        // count as a put to check against.
        if (e.isRemoval()) continue;
        heldPut = true;
        const JipHostID::ConstPtr& creator = e.refCreatorPtr()->refParse();
        if (creator && JdbUtils::isRemLicValid(token, *e.refDatumPtr(), *creator)) return true;
    }
    if (heldPut) {
        JLOG_WARNING("Kached Datum refused: removal token of %s removes no cached put (%s)", putterText(removal), mKey);
        return false;
    }
    // Nothing to check it against yet: a put it names is checked when it comes.
    return true;
}

// Erasing invalidates the iterator at this entry, so callers do it outside a walk over the table.
// They pass a pointer of their own, which keeps the file object alive after the table drops it.
void JdaKAD::eraseFile(const JdaDtmFile::Ptr& file) {
    file->removeFromDisk();
    mFiles.get<BMARK>().erase(file->refBMarkStr());
}

// Takes in a file object in four steps: expiry, the removal's token, pairing with held files of
// the same hash, then the insertion. The early refusals delete the disk file as well, so that a
// later load does not find it again. The pairing works in whichever order a put and its removal
// arrive.
int JdaKAD::addDtmFile(const JdaDtmFile::Ptr& file) {
    const JtvVal_DHT_DATUM& datum = *file->refDatumPtr();
    if (datum.isExpired(mqClock->epochUs())) {
        JLOG_DEBUG("Datum File '%s' is expired; remove from DISK", file->getPath());
        file->removeFromDisk();
        return ADD_EXPIRED;
    }
    if (file->isRemoval() && !removalMatchesHeldPuts(datum)) {
        file->removeFromDisk();
        return ADD_BAD_TOKEN;
    }
    int rc = ADD_OK;
    // Bad removals are gathered here and erased after the loop, because erasing inside it would
    // invalidate the iterator the loop is standing on.
    std::vector<JdaDtmFile::Ptr> forged;
    auto range = mFiles.get<PNVK>().equal_range(file->getHash4PNVK());
    for (auto it = range.first; it != range.second; ++it) {
        const JdaDtmFile::Ptr& e = *it;
        if (e->isPermanentPut() && file->isRemoval()) {
            if (!tokenRemoves(*file, *e)) continue;
            rc = ADD_REMOVAL_OF_PUT;
            // The flag is written to disk only when it changes, so a second removal of the same
            // put causes no rewrite. The walk goes on afterwards, as one token may be tested
            // against several puts under the hash.
            if (!e->isPPDwRD()) {
                e->setPPDwRD(true);
                e->export_2Disk();
            }
        } else if (e->isRemoval() && file->isPermanentPut()) {
            if (!tokenRemoves(*e, *file)) {
                // The cached removal names this put but its token does not
                // remove it: it was never the putter's.
                JLOG_WARNING("cached removal %s refused: its token does not remove %s (%s)", e->getPath(),
                             file->getPath(), mKey);
                forged.push_back(e);
                continue;
            }
            rc = ADD_PUT_OF_REMOVAL;
            if (!file->isPPDwRD()) {
                file->setPPDwRD(true);
                file->export_2Disk();
            }
        }
    }
    for (const JdaDtmFile::Ptr& e : forged) eraseFile(e);
    // The table refuses a second file with a birthmark it already holds. Unlike the refusals
    // above, this one leaves the disk alone.
    if (!mFiles.insert(file).second) {
        JLOG_RETURN_ERROR("DtmFile already exists (at least on Disk): %s (%s)", file->getPath(), file->getDtmKeyStr());
        return ADD_HELD;
    }
    return rc;
}

// Takes a datum the store has written and runs the cheap checks before the signature, and the
// checks before a file is created. A negative result means refused or failed; 0 is also returned
// when the record is gone or the datum is already held. Otherwise the result is that of
// addDtmFile.
int JdaKAD::writtenThru_OfNewDatum(const WPtr& self, const std::shared_ptr<JtvVal_DHT_DATUM>& datum,
                                   const std::shared_ptr<JtvVal_HOST_ID>& creatorTlv) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return 0;
    }
    if (!datum || !creatorTlv) return -12;
    const std::string key = datum->getKey();
    const bool isPut = datum->getNonce() != -1;
    // Keys with the observe prefix are refused outright, while those with the follow prefix are
    // refused only as puts; their removals (nonce -1) pass on.
    if (key.compare(0, 4, kJdbKeyPrefixObserve) == 0 || (key.compare(0, 4, kJdbKeyPrefixFollow) == 0 && isPut)) {
        JLOG_ERROR("JdbStore should have filtered this out: %d (%s, %d)", static_cast<std::int32_t>(prefixWord(key)),
                   key, datum->getNonce());
        return -10;
    }
    if (JipHIT::isSameAsKeyZero(datum->getPutterHITBytes())) {
        JLOG_WARNING("malformed Datum TLV: %s", key);
        return -12;
    }
    const JipHostID::ConstPtr creator = creatorTlv->refParse();
    if (!creator) {
        JLOG_ERROR("cannot restore CreatorHI for WriteThru: %s", key);
        return -13;
    }
    if (!samePutter(*datum, *creator)) {
        JLOG_ERROR("inconsistency between Kached Datum & its CreatorHI:  key=%s, HIT=%s/%s", key, putterText(*datum),
                   mergeHitText(creator));
        return -14;
    }
    if (!datum->isSIGValid(*creator)) {
        JLOG_ERROR("Kached Datum refused (write-through): bad signature of %s (%s)", putterText(*datum), key);
        return -15;
    }
    // Only puts need an enlisted writer. A removal is judged by its token further down.
    if (isPut && !kad->isEnlisted(creator)) {
        JLOG_ERROR("Creator of Put-Datum not enlisted as Writer: %s (%s)\nIs mWriterHIQs out of sync w/ "
                   "Observer-Operation???",
                   putterText(*datum), key);
        return -11;
    }
    // Looking up the birthmark before the file object is created spares a known datum any work on
    // disk.
    const auto bm = datum->getBirthmarkPtr();
    if (bm && kad->mFiles.get<BMARK>().count(*bm) > 0) {
        JLOG_DEBUG("skip saving New JDB Datum already on DISK: %s (%s)", kad->mKey, putterText(*datum));
        return 0;
    }
    // addDtmFile repeats this test, but by then the file has been created; refusing here means
    // there is nothing to clean up.
    if (!isPut && !kad->removalMatchesHeldPuts(*datum)) return -16;
    JdaDtmFile::Ptr file = JdaDtmFile::create(datum, creatorTlv, false, true, kad->mDir);
    if (!file) {
        JLOG_RETURN_ERROR("error creating Datum File: %s (%s)", JdaDtmFile::getDtmFilePath(*datum, kad->mDir),
                          kad->mKey);
        return -1;
    }
    return kad->addDtmFile(file);
}

// Walks the loaded files and either erases, skips or saves back each one. Expired files and puts
// of writers no longer enlisted are erased; malformed puts are logged and left; the rest go to the
// store unless their merge status is MERGE_SEEN.
int JdaKAD::check_SyncBits(const WPtr& self) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return 0;
    }
    const std::int64_t now = kad->mqClock->epochUs();
    // A copy in birthmark order: files leave the table on the way.
    const std::vector<JdaDtmFile::Ptr> files(kad->mFiles.begin(), kad->mFiles.end());
    for (const JdaDtmFile::Ptr& f : files) {
        const JtvVal_DHT_DATUM& d = *f->refDatumPtr();
        if (d.isExpired(now)) {
            JLOG_DEBUG("Datum File '%s' is expired; remove from DISK", f->getPath());
            kad->eraseFile(f);
            continue;
        }
        // The writer checks apply to puts only, so removals go straight to the merge status.
        if (!f->isRemoval()) {
            if (JipHIT::isSameAsKeyZero(d.getPutterHITBytes())) {
                JLOG_WARNING("malformed Datum TLV on disk file: %s", f->getPath());
                continue;
            }
            const JipHostID::ConstPtr creator = f->refCreatorPtr()->refParse();
            if (!creator) {
                JLOG_WARNING("cannot restore WriterHI from disk file: %s", f->getPath());
                continue;
            }
            if (!samePutter(d, *creator)) {
                JLOG_WARNING("inconsistency between Disk Datum & its CreatorHI:  HIT=%s/%s, file=%s", putterText(d),
                             mergeHitText(creator), f->getPath());
                continue;
            }
            if (!kad->isEnlisted(creator)) {
                JLOG_DEBUG("Datum File '%s' is no longer followed upon;  remove from DISK (%s)", f->getPath(),
                           putterText(d));
                kad->eraseFile(f);
                continue;
            }
            // A put already flagged as removed is not sent back, which would offer the store a
            // datum whose removal is known.
            if (f->isPPDwRD()) continue;
        }
        if (f->getMergeStatus() == JdaDtmFile::MERGE_SEEN) continue;
        // The callback holds the weak pointer, so an outstanding save does not keep the record
        // alive.
        auto onSaved = JprAsFunc1<int>::create(kad->mqThread, [self](int status) { done_DtmSave2Jdb(self, status); });
        const int rc = JfsDhtCmd::dtmSave(JdcUtils::tlvBytes(d), JdcUtils::tlvBytes(*f->refCreatorPtr()), onSaved);
        if (rc < 0) {
            JLOG_WARNING("error syncing Datum %s", f->getDtmKeyStr());
            continue;
        }
        // Only saves that dtmSave accepted are counted: with three files and one refused, the
        // count rises by two and two completions bring it back.
        kad->mStatus = KAD_SAVING;
        ++kad->mPendingSaves;
    }
    return 0;
}

// Completion of one save. A failed save is logged but still counted down, otherwise the record
// would stay in KAD_SAVING; the last one sets KAD_IN_STEP.
int JdaKAD::done_DtmSave2Jdb(const WPtr& self, int status) {
    Ptr kad = self.lock();
    if (!kad) {
        JLOG_DEBUG("KAD object is freed");
        return -1;
    }
    if (status != 1) JLOG_WARNING("error saving Jdb Datum: %d (%s)", status, kad->mKey);
    if (--kad->mPendingSaves <= 0) kad->mStatus = KAD_IN_STEP;
    return 0;
}

}  // namespace jelvan
