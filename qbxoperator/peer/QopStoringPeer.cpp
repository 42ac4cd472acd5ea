#include "QopStoringPeer.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_REXMIT.h"
#include "JtvVal_HOST_ID.h"
#include "QopConstants.h"
#include "QopLoad.h"
#include "QopPushRules.h"
#include "QopSaveCheck.h"

namespace qbxop {

using namespace jelvan;

namespace {

// storeChecked's answer for a key another transaction holds while the batch
// holds others: never sent, the save is decided again.
constexpr int kSaveBusy = -1;
constexpr int kSaveRetry = -2;

std::string bytesOf(const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); }

std::string hitBytes(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), JipHIT::kBytes); }

std::string sender(const JipPacket& p) { return p.refSndrHITPtr() ? to_string(*p.refSndrHITPtr()) : "NULL"; }

// Which datum a row is a version of, as the merge tells versions apart (key,
// putter, PNVK hash; puts and removals apart): a target needs only the
// latest version of each.
std::string pushIdentity(const QopRow& r) {
    std::string id = r.putter;
    for (int shift = 24; shift >= 0; shift -= 8) id += static_cast<char>((r.pnvk >> shift) & 0xFF);
    id += r.isRemoval() ? 'R' : 'P';
    return id + r.key;
}

}  // namespace

QopPushLimits QopStoringPeer::defaultPushLimits() {
    return QopPushLimits{kMaxPushesInFlight, kMaxPushesInFlightPerTarget, kMaxPushesWaitingPerTarget,
                         kMaxPushesWaiting, kMaxPushAttempts, kPushRetryMs};
}

QopStoringPeer::QopStoringPeer(const QopStore::Ptr& store, const JipHIT::ConstPtr& ownHit, const QopLimits& limits,
                               const QopPushLimits& pushLimits)
    : mStore(store),
      mOwnHit(ownHit),
      mOwnHitBytes(ownHit ? hitBytes(*ownHit) : std::string(16, '\0')),
      mLimits(limits),
      mPushes(pushLimits) {}

JipPacket::Ptr QopStoringPeer::answer(JipPacket::PacketType type, const JipHIT::ConstPtr& to,
                                      const JtvValueBase::Ptr& param) const {
    JipPacket::Ptr p = JipPacket::createBlank(type, mOwnHit, to);
    if (!p || !param || !p->appendParam(param)) {
        JLOG_WARNING("unable to build JDB answer packet (type %d) for %s", static_cast<int>(type),
                     to ? to_string(*to) : "NULL");
        return {};
    }
    return p;
}

std::string QopStoringPeer::statsText(const Stats& st) {
    const std::pair<const char*, std::uint64_t> fields[] = {
        {"saves", st.saves},       {"refused", st.refused},         {"loads", st.loads},
        {"packets-in", st.packetsIn}, {"bytes-in", st.bytesIn},     {"answers", st.answers},
        {"answer-bytes", st.answerBytes}, {"pushes", st.pushesSent}, {"push-bytes", st.pushBytes},
        {"pushes-acked", st.pushesAcked}, {"pushes-dropped", st.pushesDropped},
        {"pushes-given-up", st.pushesGivenUp}, {"pushes-replaced", st.pushesReplaced},
        {"pushes-waited", st.pushesWaited}, {"pushes-waiting-peak", st.pushesWaitingPeak}};
    std::string text = "stats";
    for (const auto& [name, value] : fields) text += std::string(" ") + name + "=" + std::to_string(value);
    return text;
}

std::vector<JipPacket::Ptr> QopStoringPeer::handleInbound(const JipPacket& packet, std::int64_t nowUs) {
    ++mStats.packetsIn;
    mStats.bytesIn += packet.getPktLen();
    std::vector<JipPacket::Ptr> out = decide(packet, nowUs);
    for (const JipPacket::Ptr& p : out) {
        ++mStats.answers;
        mStats.answerBytes += p->getPktLen();
    }
    return out;
}

std::vector<JipPacket::Ptr> QopStoringPeer::decide(const JipPacket& packet, std::int64_t nowUs) {
    if (!packet.isValid() || !packet.refSndrHITPtr()) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "drop JDB packet: not a valid packet with a sender");
        return {};
    }
    // A machine that reaches this node can be reached again: what it is owed goes.
    if (const std::string from = hitBytes(*packet.refSndrHITPtr()); mPushes.owes(from)) retryOwedTo(from, nowUs);
    switch (packet.getPktType()) {
        case JipPacket::pktype_JDB_SAVE:
            return onSave(packet, nowUs);
        case JipPacket::pktype_JDB_LOAD:
            return onLoad(packet, nowUs);
        case JipPacket::pktype_JDB_EVENT:
        case JipPacket::pktype_JDB_WRITETHRU:
            onPushAck(packet);
            return {};
        default:
            JLOG_DROP(JLL_NOTICE, sender(packet), "drop packet of type %d from %s: not a JDB packet", static_cast<int>(packet.getPktType()),
                        sender(packet));
            return {};
    }
}

int QopStoringPeer::save(const std::string& hostIdTlv, const std::string& datumTlv, std::int64_t nowUs,
                         std::string& fingerprint) {
    // A lone save gets a batch of its own: over a shared store the key's lock
    // lasts as long as a batch; alone, what the save owes its subscribers is
    // written in the transaction that stores it, as for the saves the node
    // receives.
    const bool ownBatch = !mStore->inBatch();
    if (ownBatch && !beginBatch()) {
        ++mStats.saves;
        ++mStats.refused;
        if (const auto datum = JtvVal_DHT_DATUM::create(datumTlv)) {
            if (const auto fp = datum->getFingerprintPtr()) fingerprint = *fp;
        }
        return kAckStoreError;
    }
    int status = decideSave(hostIdTlv, datumTlv, nowUs, fingerprint);
    if (ownBatch && !commitBatch(nowUs) && (status == kAckStored || status == kAckKept)) {
        ++mStats.refused;
        status = kAckStoreError;
    }
    return status;
}

int QopStoringPeer::decideSave(const std::string& hostIdTlv, const std::string& datumTlv, std::int64_t nowUs,
                               std::string& fingerprint) {
    ++mStats.saves;
    QopCheckedDatum d;
    const int checked = checkSave(hostIdTlv, datumTlv, nowUs, d);
    if (checked != kAckStored) {
        if (const auto datum = JtvVal_DHT_DATUM::create(datumTlv)) {
            if (const auto fp = datum->getFingerprintPtr()) fingerprint = *fp;
        }
        ++mStats.refused;
        return checked;
    }
    fingerprint = d.row.fingerprint;
    int status = storeChecked(d, nowUs);
    if (status != kSaveBusy) return status;
    // The open batch holds other keys and another node holds this one:
    // waiting could close a cycle with that node's batch. Commit what the
    // batch has (its saves stand and are answered as usual), then decide
    // this save again in a new batch, waiting for the key holding nothing.
    JLOG_DEBUG("saves committed early: '%s' is busy in another node's batch", d.row.key);
    const bool stored = commitBatch(nowUs);
    mSplitCommit = mSplitCommit.value_or(true) && stored;
    if (!beginBatch()) {
        ++mStats.refused;
        return kAckStoreError;
    }
    status = storeChecked(d, nowUs);
    if (status != kSaveBusy) return status;
    // Not from a store that waits while the batch holds nothing: refused
    // rather than a second round.
    JLOG_DROP(JLL_ERROR, "store", "store error while saving under '%s': %s", d.row.key, mStore->lastError());
    ++mStats.refused;
    return kAckStoreError;
}

namespace {

// The access list a subscription is checked against; empty for other saves.
std::string aclKeyOf(const QopRow& row) {
    if (row.key.compare(0, 4, kTagSubscribe) != 0 || row.isRemoval()) return {};
    return kTagAcl + row.key.substr(4);
}

}  // namespace

int QopStoringPeer::storeChecked(const QopCheckedDatum& d, std::int64_t nowUs) {
    std::vector<QopRow> keyRows;
    QopCounts counts;
    // Locked first (a shared store): what is decided below is what is stored.
    if (!mStore->loadForSave(d.row.key, d.row.putter, keyRows, counts)) {
        if (mStore->keyBusy()) return kSaveBusy;
        JLOG_DROP(JLL_ERROR, "store", "store error while saving under '%s': %s", d.row.key, mStore->lastError());
        ++mStats.refused;
        return kAckStoreError;
    }
    std::vector<QopRow> acl;
    const std::string aclKey = aclKeyOf(d.row);
    if (!aclKey.empty() && !mStore->loadKey(aclKey, acl)) {
        JLOG_DROP(JLL_ERROR, "store", "store error while reading access lists of '%s': %s", d.row.key,
                  mStore->lastError());
        ++mStats.refused;
        return kAckStoreError;
    }
    return decideOn(d, keyRows, acl, counts, nowUs);
}

int QopStoringPeer::decideOn(const QopCheckedDatum& d, const std::vector<QopRow>& keyRows,
                             const std::vector<QopRow>& acl, const QopCounts& counts, std::int64_t nowUs,
                             GroupState* group) {
    if (!aclKeyOf(d.row).empty() && subscriptionDenied(d.row, acl, nowUs)) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: access list denies subscription '%s' of %s", d.row.key,
                    to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(d.row.putter.data()))));
        ++mStats.refused;
        return kAckDenied;
    }
    QopSavePlan plan = planSave(d, keyRows, counts, mLimits, nowUs);
    // Over a shared store this node works out the pushes of what it saves,
    // once committed, from memory: the row names it and goes to no feed.
    // Rules of pushes go to the feed, so that every node learns their keys.
    if (plan.change.insert && mRing && !isRuleKey(plan.change.insert->key)) plan.change.insert->node = mOwnHitBytes;
    if (group) {
        for (const std::vector<std::int64_t>* ids : {&plan.change.remove, &plan.change.hide})
            for (std::int64_t id : *ids)
                if (id < 0) return kSaveRetry;
    }
    if (!plan.change.insert && plan.change.hide.empty() && plan.change.remove.empty()) {
        if (plan.status != kAckStored && plan.status != kAckKept) ++mStats.refused;
        return plan.status;
    }
    // In a batch the write may go with the next save's reads: the
    // acknowledgements wait for the commit, which fails whole should it fail.
    if (!mStore->applyDeferred(plan.change)) {
        JLOG_DROP(JLL_ERROR, "store", "store error while saving under '%s': %s", d.row.key, mStore->lastError());
        ++mStats.refused;
        return kAckStoreError;
    }
    if (group) {
        // The key's rows as this save leaves them, changed in place when
        // they are the group's own already.
        std::vector<QopRow>& rows = group->rows[d.row.key];
        if (&rows != &keyRows) rows = keyRows;
        const auto named = [](const std::vector<std::int64_t>& ids, const QopRow& r) {
            return std::find(ids.begin(), ids.end(), r.id) != ids.end();
        };
        const auto removed = [&](const QopRow& r) { return named(plan.change.remove, r); };
        for (const QopRow& r : rows) {
            if (!removed(r)) continue;
            --group->putterMoved[r.putter];
            --group->keyMoved[d.row.key];
        }
        rows.erase(std::remove_if(rows.begin(), rows.end(), removed), rows.end());
        for (QopRow& r : rows)
            if (named(plan.change.hide, r)) r.hidden = true;
        if (plan.change.insert) {
            ++group->putterMoved[plan.change.insert->putter];
            ++group->keyMoved[d.row.key];
            rows.push_back(*plan.change.insert);
            rows.back().id = group->nextProvisional--;
        }
    }
    if (plan.change.insert) {
        if (mStore->inBatch()) mBatchSaved.push_back(*plan.change.insert);
        else committed(true, std::vector<QopRow>{*plan.change.insert}, nowUs);
    }
    return plan.status;
}

bool QopStoringPeer::beginBatch() {
    if (mStore->beginBatch()) return true;
    JLOG_DROP(JLL_ERROR, "store", "store error while opening a batch of saves: %s", mStore->lastError());
    return false;
}

bool QopStoringPeer::commitBatch(std::int64_t nowUs) { return commitBatch(nowUs, AnswerSink()); }

bool QopStoringPeer::commitBatch(std::int64_t nowUs, const AnswerSink& sink) {
    // The same commit as startCommit's, waited for.
    bool stored = true;
    startCommit(nowUs, sink, [this, &sink, &stored](bool ok, const std::vector<JipPacket::Ptr>& out) {
        stored = ok;
        if (out.empty()) return;
        if (sink) sink(out);
        else mAnswers.insert(mAnswers.end(), out.begin(), out.end());
    });
    finishCommit(true);
    return stored;
}

bool QopStoringPeer::commitStore(std::int64_t nowUs) {
    std::vector<QopRow> saved;
    saved.swap(mBatchSaved);
    return committed(mStore->commitBatch(), saved, nowUs);
}

bool QopStoringPeer::committed(bool stored, const std::vector<QopRow>& saved, std::int64_t nowUs,
                               const std::vector<PlannedPush>* planned) {
    if (!stored) {
        JLOG_DROP(JLL_ERROR, "store", "store error while committing %d saves: %s; none is stored",
                  static_cast<int>(saved.size()), mStore->lastError());
        return false;
    }
    fault(kFaultSavesCommitted);
    if (!mRing) {
        // Owed in the batch's own transaction already, or written now.
        if (planned) {
            for (const PlannedPush& p : *planned) queuePush(p.row, p.target, p.packetType, nowUs, false);
        } else {
            queuePushes(saved, nowUs, nullptr, nullptr);
            flushOwed();
        }
        return true;
    }
    // Worked out at the next read of the feed, after the rules committed
    // before these rows are known (the rows of the feed come back there).
    for (const QopRow& r : saved)
        if (r.node == mOwnHitBytes) mOwnPending.push_back(r);
    return true;
}

bool QopStoringPeer::startCommit(std::int64_t nowUs, const AnswerSink& sink, CommitDone done) {
    // decideQueued ends the commit in flight first.
    decideQueued(nowUs, sink);
    InFlight f;
    f.decided.swap(mDecided);
    f.saved.swap(mBatchSaved);
    f.nowUs = nowUs;
    f.done = std::move(done);
    // Alone on its store: what the batch's saves owe their subscribers is
    // written with them, so no save is acknowledged whose pushes a crash
    // right after could lose.
    if (!mRing && mStore->inBatch() && !f.saved.empty()) {
        std::vector<PlannedPush> planned;
        if (planPushes(f.saved, nowUs, nullptr, planned)) {
            for (const PlannedPush& p : planned) owe(p.target, p.packetType, pushIdentity(p.row), p.row.fingerprint);
            f.owedPut = mOwedPut;
            f.owedDrop = mOwedDrop;
            flushOwed(true);
            f.planned = std::move(planned);
        }
    }
    const std::optional<bool> outcome = mStore->inBatch() ? mStore->startCommit() : std::optional<bool>(true);
    mInFlight = std::move(f);
    if (!outcome) return true;
    completeCommit(*outcome);
    return false;
}

bool QopStoringPeer::finishCommit(bool wait) {
    if (!mInFlight) return true;
    const std::optional<bool> outcome = mStore->commitOutcome(wait);
    if (!outcome) return false;
    completeCommit(*outcome);
    return true;
}

void QopStoringPeer::completeCommit(bool stored) {
    InFlight f = std::move(*mInFlight);
    mInFlight.reset();
    if (!stored && f.planned) {
        // What the failed commit was to write of the owed pushes is written
        // later, unless newer writes took its place.
        for (const auto& [k, o] : f.owedPut)
            if (!mOwedPut.count(k) && !mOwedDrop.count(k)) mOwedPut.emplace(k, o);
        for (const auto& [k, o] : f.owedDrop)
            if (!mOwedPut.count(k) && !mOwedDrop.count(k)) mOwedDrop.emplace(k, o);
    }
    committed(stored, f.saved, f.nowUs, f.planned ? &*f.planned : nullptr);
    std::vector<JipPacket::Ptr> out = answersOf(f.decided, stored);
    if (f.done) f.done(stored, out);
    else mAnswers.insert(mAnswers.end(), out.begin(), out.end());
}

void QopStoringPeer::answerDecided(bool stored, const AnswerSink& sink) {
    std::vector<JipPacket::Ptr> out = answersOf(mDecided, stored);
    mDecided.clear();
    if (out.empty()) return;
    if (sink) sink(out);
    else mAnswers.insert(mAnswers.end(), out.begin(), out.end());
}

std::vector<JipPacket::Ptr> QopStoringPeer::answersOf(std::vector<QueuedSave>& decided, bool stored) {
    std::vector<JipPacket::Ptr> out;
    for (QueuedSave& s : decided) {
        // "Stored" or "kept" only when the batch holding the save was committed.
        if (!stored && (s.status == kAckStored || s.status == kAckKept)) {
            ++mStats.refused;
            s.status = kAckStoreError;
        }
        JLOG_DEBUG("JDB_SAVE '%s' from %s: status %d", s.d.row.key, s.to ? to_string(*s.to) : "NULL", s.status);
        if (auto p = answer(JipPacket::pktype_JDB_SAVE, s.to, JtvVal_DHT_DATUM_ACK::create(s.status, s.d.row.fingerprint))) {
            ++mStats.answers;
            mStats.answerBytes += p->getPktLen();
            out.push_back(p);
        }
    }
    return out;
}

void QopStoringPeer::setCheckWorkers(unsigned workers) {
    takeChecks();
    mChecker = workers > 0 ? std::make_unique<QopSaveChecker>(workers) : nullptr;
}

void QopStoringPeer::takeChecks() {
    std::vector<QueuedSave> kept;
    kept.reserve(mQueued.size());
    for (QueuedSave& s : mQueued) {
        if (!s.check) {
            kept.push_back(std::move(s));
            continue;
        }
        const int checked = mChecker->wait(*s.check);
        if (checked == kAckStored) {
            s.d = std::move(s.check->checked);
            s.check.reset();
            kept.push_back(std::move(s));
            continue;
        }
        ++mStats.refused;
        s.status = checked;
        s.check.reset();
        mDecided.push_back(std::move(s));
    }
    mQueued.swap(kept);
}

void QopStoringPeer::decideQueued(std::int64_t nowUs, const AnswerSink& sink) {
    // The answers of the commit in flight go before any of these.
    finishCommit(true);
    takeChecks();
    // In arrival order; a save leaves when decided or failed.
    std::vector<QueuedSave> q;
    q.swap(mQueued);
    std::vector<bool> gone(q.size(), false);
    auto failOne = [&](std::size_t i) {
        JLOG_DROP(JLL_ERROR, "store", "store error while saving under '%s': %s", q[i].d.row.key, mStore->lastError());
        ++mStats.refused;
        q[i].status = kAckStoreError;
        mDecided.push_back(std::move(q[i]));
        gone[i] = true;
    };
    auto failAll = [&] {
        for (std::size_t i = 0; i < q.size(); ++i)
            if (!gone[i]) failOne(i);
    };
    bool fresh = false;  // the open batch was begun here and has read nothing
    for (;;) {
        std::size_t first = 0;
        while (first < q.size() && gone[first]) ++first;
        if (first == q.size()) break;
        if (!mStore->inBatch()) {
            if (!beginBatch()) {
                failAll();
                break;
            }
            fresh = true;
        }
        // A group, in arrival order: saves of one key are decided one after
        // the other on the rows the earlier ones left; a subscription whose
        // access list the group writes, and every later save that must stay
        // behind one left out, wait for the next group.
        std::vector<std::size_t> members;
        std::vector<QopStore::SaveRead> reads;
        std::set<std::string> written, heldWrites, heldReads;
        for (std::size_t i = first; i < q.size() && reads.size() < kSavesPerGroup; ++i) {
            if (gone[i]) continue;
            const QopRow& r = q[i].d.row;
            std::string acl = aclKeyOf(r);
            if (heldWrites.count(r.key) || heldReads.count(r.key) ||
                (!acl.empty() && (written.count(acl) || heldWrites.count(acl)))) {
                heldWrites.insert(r.key);
                if (!acl.empty()) heldReads.insert(acl);
                continue;
            }
            written.insert(r.key);
            members.push_back(i);
            reads.push_back({r.key, r.putter, std::move(acl)});
        }
        std::vector<QopStore::SaveFound> found;
        const bool ok = mStore->loadForSaves(reads, found);
        // Counts are read before the group's own writes: each later save's
        // counts move with them.
        GroupState group;
        std::set<std::string> retryWrites, retryReads;
        std::size_t i = 0;
        for (; i < found.size() && !found[i].busy; ++i) {
            QueuedSave& s = q[members[i]];
            const std::string& key = s.d.row.key;
            const std::string acl = aclKeyOf(s.d.row);
            if (retryWrites.count(key) || retryReads.count(key) || (!acl.empty() && retryWrites.count(acl))) {
                retryWrites.insert(key);
                if (!acl.empty()) retryReads.insert(acl);
                continue;
            }
            // The key's rows: those the group's earlier saves left, else as
            // read (given once per key, with its first read).
            auto seen = group.rows.find(key);
            if (seen == group.rows.end()) {
                const int src = found[i].sameAs;
                std::vector<QopRow> read = src >= 0 && static_cast<std::size_t>(src) < found.size()
                                               ? found[static_cast<std::size_t>(src)].rows
                                               : std::move(found[i].rows);
                seen = group.rows.emplace(key, std::move(read)).first;
            }
            const std::vector<QopRow>& rows = seen->second;
            QopCounts counts = found[i].counts;
            counts.byPutter += group.putterMoved[s.d.row.putter];
            counts.byKey += group.keyMoved[key];
            const int status = decideOn(s.d, rows, found[i].acl, counts, nowUs, &group);
            if (status == kSaveRetry) {
                retryWrites.insert(key);
                if (!acl.empty()) retryReads.insert(acl);
                continue;
            }
            s.status = status;
            mDecided.push_back(std::move(s));
            gone[members[i]] = true;
        }
        if (i < found.size()) {
            if (fresh && i == 0) {
                // Not from a store that waits while the batch holds nothing:
                // refused rather than another round.
                failOne(members[0]);
                continue;
            }
            // Another node's batch holds this key while ours holds others:
            // what is decided is committed and answered before this key is
            // waited for in a new batch (no two batches wait for each other).
            JLOG_DEBUG("saves committed early: '%s' is busy in another node's batch", q[members[i]].d.row.key);
            answerDecided(commitStore(nowUs), sink);
            continue;
        }
        fresh = false;
        if (!ok || found.empty()) {
            // The first save not read fails alone; a store that went away
            // fails the rest too, without a round trip each.
            failOne(members[0]);
            if (!mStore->connected()) failAll();
        }
    }
}

bool QopStoringPeer::queuePushes(const std::vector<QopRow>& saved, std::int64_t nowUs,
                                 const std::set<std::string>* ruleKeys, std::vector<QopPushRow>* others) {
    std::vector<PlannedPush> planned;
    if (!planPushes(saved, nowUs, ruleKeys, planned)) return false;
    bool ok = true;
    for (const PlannedPush& p : planned) {
        if (mRing && !routePush(p.row, p.target, p.packetType, nowUs, others)) {
            JLOG_DROP(JLL_ERROR, "store", "store error while finding the node that pushes '%s': %s", p.row.key,
                      mStore->lastError());
            ok = false;
        } else if (!mRing) {
            queuePush(p.row, p.target, p.packetType, nowUs);
        }
    }
    return ok;
}

bool QopStoringPeer::planPushes(const std::vector<QopRow>& saved, std::int64_t nowUs,
                                const std::set<std::string>* ruleKeys, std::vector<PlannedPush>& out) {
    if (saved.empty()) return true;
    std::vector<std::string> keys;
    for (const QopRow& r : saved) {
        const QopRuleKeys k = ruleKeysFor(r.key, r.isRemoval());
        for (const std::string* key : {&k.subscriptions, &k.acl, &k.observers, &k.followers})
            if (!key->empty() && (!ruleKeys || ruleKeys->count(*key)) &&
                std::find(keys.begin(), keys.end(), *key) == keys.end())
                keys.push_back(*key);
    }
    std::vector<std::vector<QopRow>> got;
    if (!mStore->loadKeys(keys, got)) {
        JLOG_DROP(JLL_ERROR, "store", "store error while finding pushes for '%s'%s: %s", saved.front().key,
                  saved.size() > 1 ? " and other saved rows" : "", mStore->lastError());
        return false;
    }
    std::map<std::string, std::vector<QopRow>> rules;
    for (std::size_t i = 0; i < keys.size(); ++i) rules[keys[i]] = std::move(got.at(i));
    for (const QopRow& r : saved) planPushes(r, rules, nowUs, out);
    return true;
}

void QopStoringPeer::planPushes(const QopRow& saved, const std::map<std::string, std::vector<QopRow>>& rules,
                                std::int64_t nowUs, std::vector<PlannedPush>& out) {
    const QopRuleKeys k = ruleKeysFor(saved.key, saved.isRemoval());
    static const std::vector<QopRow> kNone;
    auto rowsOf = [&](const std::string& key) -> const std::vector<QopRow>& {
        const auto it = rules.find(key);
        return key.empty() || it == rules.end() ? kNone : it->second;
    };
    const std::vector<QopRow>& subs = rowsOf(k.subscriptions);
    const std::vector<QopRow>& acl = rowsOf(k.acl);
    const std::vector<QopRow>& obs = rowsOf(k.observers);
    const std::vector<QopRow>& fol = rowsOf(k.followers);
    for (const QopPushTarget& t : pushTargets(saved, subs, acl, obs, fol, mOwnHitBytes, nowUs))
        out.push_back(PlannedPush{saved, t.hit, t.packetType});
}

bool QopStoringPeer::routePush(const QopRow& row, const std::string& target, std::uint8_t packetType,
                               std::int64_t nowUs, std::vector<QopPushRow>* others) {
    bool storeError = false, linked = true;
    const std::string owner = ownerOf(target, storeError, &linked);
    if (storeError) return false;
    if (owner == mOwnHitBytes) queuePush(row, target, packetType, nowUs);
    // The feed's rows: every node reads them and pushes to its own.
    if (!others) return true;
    if (linked) {
        if (owner != mOwnHitBytes) others->push_back(QopPushRow{owner, target, packetType, row.fingerprint});
        return true;
    }
    // No node this one knows alive has published a link to the machine (it
    // may have linked a moment ago, or its node may have started after this
    // one last read the registry): each other registered node is told, and
    // the one that holds its association pushes too, as does the
    // XOR-closest live one (which relays). A dead one's are taken over.
    for (const QopNodeEntry& n : mRing->registered())
        if (n.hit != mOwnHitBytes) others->push_back(QopPushRow{n.hit, target, packetType, row.fingerprint, true});
    return true;
}

void QopStoringPeer::queuePush(const QopRow& row, const std::string& target, std::uint8_t packetType,
                               std::int64_t nowUs, bool record) {
    const std::size_t waitingBefore = mPushes.waiting();
    const std::string identity = pushIdentity(row);
    const QopPushQueue::Added added =
        mPushes.add(target, packetType, identity, row.fingerprint, row.datum, nowUs / 1000, row.expiryUs / 1000);
    if (record && added != QopPushQueue::Added::kRefused) owe(target, packetType, identity, row.fingerprint);
    switch (added) {
        case QopPushQueue::Added::kRefused:
            ++mStats.pushesDropped;
            JLOG_WARNING("push of '%s' to %s dropped: %d pushes wait already", row.key,
                         to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(target.data()))),
                         static_cast<int>(mPushes.waiting()));
            break;
        case QopPushQueue::Added::kReplaced:
            ++mStats.pushesReplaced;
            break;
        case QopPushQueue::Added::kQueued:
            if (mPushes.waiting() > waitingBefore) ++mStats.pushesWaited;
            break;
        case QopPushQueue::Added::kUnchanged:
            break;
    }
    mStats.pushesWaitingPeak = std::max<std::uint64_t>(mStats.pushesWaitingPeak, mPushes.waiting());
}

std::vector<JipPacket::Ptr> QopStoringPeer::onSave(const JipPacket& packet, std::int64_t nowUs) {
    const auto hostId = packet.getParam(JtvTypes::HOST_ID);
    const auto datum = packet.getParam(JtvTypes::DHT_DATUM);
    if (!datum) {
        JLOG_DROP(JLL_NOTICE, sender(packet), "drop JDB_SAVE from %s: no DHT_DATUM", sender(packet));
        return {};
    }
    if (hostId && queuing()) {
        ++mStats.saves;
        QueuedSave s;
        s.to = packet.refSndrHITPtr();
        if (mChecker) {
            s.d.row.key = datum->getKey();
            if (const auto f = datum->getFingerprintPtr()) s.d.row.fingerprint = *f;
            s.check = mChecker->submit(bytesOf(*hostId), bytesOf(*datum), nowUs);
            mQueued.push_back(std::move(s));
            return {};
        }
        const int checked = checkSave(bytesOf(*hostId), bytesOf(*datum), nowUs, s.d);
        if (checked == kAckStored) {
            // Decided with the others at the batch's commit, answered then.
            mQueued.push_back(std::move(s));
            return {};
        }
        ++mStats.refused;
        std::vector<JipPacket::Ptr> out;
        const auto f = datum->getFingerprintPtr();
        if (auto p = answer(JipPacket::pktype_JDB_SAVE, packet.refSndrHITPtr(),
                            JtvVal_DHT_DATUM_ACK::create(checked, f ? *f : std::string())))
            out.push_back(p);
        return out;
    }
    std::string fp;
    const int status = hostId ? save(bytesOf(*hostId), bytesOf(*datum), nowUs, fp) : kAckBadHostId;
    if (fp.empty()) {
        if (const auto f = datum->getFingerprintPtr()) fp = *f;
    }
    JLOG_DEBUG("JDB_SAVE '%s' from %s: status %d", datum->getKey(), sender(packet), status);
    const auto ack = JtvVal_DHT_DATUM_ACK::create(status, fp);
    std::vector<JipPacket::Ptr> out;
    if (auto p = answer(JipPacket::pktype_JDB_SAVE, packet.refSndrHITPtr(), ack)) out.push_back(p);
    return out;
}

std::vector<JipPacket::Ptr> QopStoringPeer::onLoad(const JipPacket& packet, std::int64_t nowUs) {
    QopLoadAnswer a;
    if (const auto req = packet.getParam(JtvTypes::DHT_GET_REQUEST)) {
        std::string tag, key;
        JipHIT::Ptr putter;
        if (!req->read(tag, putter, key)) {
            JLOG_DROP(JLL_NOTICE, sender(packet), "drop JDB_LOAD from %s: DHT_GET_REQUEST shorter than its fields", sender(packet));
            return {};
        }
        std::vector<QopRow> rows;
        if (!mStore->loadKey(key, rows)) {
            JLOG_DROP(JLL_ERROR, "store", "store error while loading '%s': %s", key, mStore->lastError());
            return {};
        }
        a = mRing ? answerGet(tag, hitBytes(*putter), rows, mRing->liveHits(), nowUs)
                  : answerGet(tag, hitBytes(*putter), rows, mOwnHitBytes, nowUs);
        JLOG_DEBUG("JDB_LOAD '%s' from %s: %d datums", key, sender(packet), static_cast<int>(a.datums));
    } else if (const auto rx = packet.getParam(JtvTypes::DHT_GET_REXMIT)) {
        std::string tag;
        std::set<std::string> fps;
        if (!rx->read(tag, fps)) {
            JLOG_DROP(JLL_NOTICE, sender(packet), "drop JDB_LOAD from %s: DHT_GET_REXMIT of broken length", sender(packet));
            return {};
        }
        std::vector<QopRow> rows;
        if (!mStore->findFingerprints(fps, rows)) {
            JLOG_DROP(JLL_ERROR, "store", "store error while answering a re-send: %s", mStore->lastError());
            return {};
        }
        a = answerRexmit(tag, fps, rows, nowUs);
    } else {
        JLOG_DROP(JLL_NOTICE, sender(packet), "drop JDB_LOAD from %s: neither DHT_GET_REQUEST nor DHT_GET_REXMIT", sender(packet));
        return {};
    }
    ++mStats.loads;
    std::vector<JipPacket::Ptr> out;
    for (const auto& param : a.params)
        if (auto p = answer(JipPacket::pktype_JDB_LOAD, packet.refSndrHITPtr(), param)) out.push_back(p);
    return out;
}

void QopStoringPeer::onPushAck(const JipPacket& packet) {
    const auto ack = packet.getParam(JtvTypes::DHT_DATUM_ACK);
    const auto fp = ack ? ack->getFingerprintPtr() : std::shared_ptr<std::string>();
    if (!fp) {
        JLOG_DROP(JLL_NOTICE, sender(packet), "drop packet of type %d from %s: no DHT_DATUM_ACK", static_cast<int>(packet.getPktType()),
                    sender(packet));
        return;
    }
    const std::string from = hitBytes(*packet.refSndrHITPtr());
    std::string identity;
    if (mPushes.ack(from, packet.getPktType(), *fp, &identity)) {
        settle(from, packet.getPktType(), identity, *fp);
        ++mStats.pushesAcked;
        if (ack->getStatus() != 1) {
            JLOG_DROP(JLL_NOTICE, sender(packet), "push of type %d acknowledged by %s with status %d", static_cast<int>(packet.getPktType()),
                        sender(packet), ack->getStatus());
        } else {
            JLOG_DEBUG("push of type %d acknowledged by %s with status 1", static_cast<int>(packet.getPktType()),
                       sender(packet));
        }
    }
}

std::vector<JipPacket::Ptr> QopStoringPeer::duePushes(std::int64_t nowUs) {
    // Alone on its store: what an earlier run owed goes out first. Over a
    // shared store followFeed does so, once it knows who owns which machine.
    if (!mRing && !mOwedResumed && !mStore->inBatch()) mOwedResumed = resumeOwed(mOwnHitBytes, nowUs, nullptr);
    std::vector<QopPushJob> gaveUp, dropped;
    std::vector<JipPacket::Ptr> out;
    for (const QopPushJob& j : mPushes.due(nowUs / 1000, &gaveUp, &dropped)) {
        const auto datum = JtvVal_DHT_DATUM::create(j.datum);
        const auto to = JipHIT::create(reinterpret_cast<const std::uint8_t*>(j.target.data()));
        if (auto p = answer(static_cast<JipPacket::PacketType>(j.packetType), to, datum)) {
            ++mStats.pushesSent;
            mStats.pushBytes += p->getPktLen();
            out.push_back(p);
        }
    }
    for (const QopPushJob& j : gaveUp) {
        ++mStats.pushesDropped;
        ++mStats.pushesGivenUp;
        JLOG_NOTICE("push of type %d to %s not acknowledged after %d sends; given up", static_cast<int>(j.packetType),
                    to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(j.target.data()))), j.sends);
        if (mRing && mPushes.owes(j.target) && mGivenUp.size() < kMaxPushesOwed) mGivenUp.push_back(j);
    }
    for (const QopPushJob& j : dropped) {
        JLOG_DROP(JLL_WARNING, "owed", "push of type %d to %s dropped: %d pushes are owed already",
                  static_cast<int>(j.packetType), to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(j.target.data()))),
                  static_cast<int>(mPushes.owed()));
        settle(j.target, j.packetType, j.identity, j.fingerprint);
    }
    flushOwed();
    return out;
}

void QopStoringPeer::retryOwedTo(const std::string& target, std::int64_t nowUs) {
    std::vector<QopPushJob> expired;
    const std::size_t n = mPushes.retryOwed(target, nowUs / 1000, &expired);
    for (const QopPushJob& j : expired) settle(j.target, j.packetType, j.identity, j.fingerprint);
    if (n > 0)
        JLOG_INFO("%d pushes owed to %s sent again", static_cast<int>(n),
                  to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(target.data()))));
}

void QopStoringPeer::owe(const std::string& target, std::uint8_t packetType, const std::string& identity,
                         const std::string& fingerprint) {
    const OwedKey k{target, packetType, identity};
    mOwedDrop.erase(k);
    mOwedPut[k] = QopOwedPush{mOwnHitBytes, target, packetType, identity, fingerprint};
}

void QopStoringPeer::settle(const std::string& target, std::uint8_t packetType, const std::string& identity,
                            const std::string& fingerprint) {
    const OwedKey k{target, packetType, identity};
    if (const auto p = mOwedPut.find(k); p != mOwedPut.end()) {
        if (p->second.fingerprint != fingerprint) return;  // a newer version is owed
        mOwedPut.erase(p);
    }
    mOwedDrop[k] = QopOwedPush{mOwnHitBytes, target, packetType, identity, fingerprint};
}

void QopStoringPeer::handOn(const std::vector<QopPushRow>& pushes) {
    for (const QopPushRow& p : pushes) mHandOn.emplace(std::make_tuple(p.node, p.target, p.packetType, p.fingerprint), p.unlinked);
}

bool QopStoringPeer::flushOwed(bool intoBatch, const std::vector<std::int64_t>& taken) {
    if (mOwedPut.empty() && mOwedDrop.empty() && mHandOn.empty() && mOwedTheirs.empty() && taken.empty()) return true;
    if (!intoBatch && (mStore->shared() ? mStore->batchStarted() : mStore->inBatch())) return false;
    // Everything waiting goes in one move: a push forgotten here (settled
    // when handed on, or a dead node's taken over) leaves only with the
    // writes that keep it elsewhere.
    QopPushMove move;
    for (const auto& kv : mOwedPut) move.owe.push_back(kv.second);
    for (const auto& kv : mOwedDrop) move.settle.push_back(kv.second);
    move.settle.insert(move.settle.end(), mOwedTheirs.begin(), mOwedTheirs.end());
    for (const auto& [k, unlinked] : mHandOn)
        move.handOn.push_back(QopPushRow{std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), unlinked});
    move.taken = taken;
    if (!mStore->movePushes(move)) {
        JLOG_DROP(JLL_ERROR, "store", "store error while keeping the pushes owed and handed on: %s", mStore->lastError());
        return false;
    }
    mOwedPut.clear();
    mOwedDrop.clear();
    mHandOn.clear();
    mOwedTheirs.clear();
    return true;
}

bool QopStoringPeer::resumeOwed(const std::string& node, std::int64_t nowUs, std::vector<QopPushRow>* others) {
    std::vector<QopStore::TakenPush> got;
    if (!mStore->loadOwed(node, kMaxPushesOwed, got)) {
        JLOG_DROP(JLL_ERROR, "store", "store error while reading the pushes owed: %s", mStore->lastError());
        return false;
    }
    const bool mine = node == mOwnHitBytes;
    std::vector<QopOwedPush> theirs;
    std::size_t queued = 0, handed = 0;
    for (const QopStore::TakenPush& p : got) {
        const std::string identity = pushIdentity(p.row);
        if (!mine) theirs.push_back(QopOwedPush{node, p.target, p.packetType, identity, p.row.fingerprint});
        if (p.row.hidden || p.row.expiryUs <= nowUs) {
            if (mine) settle(p.target, p.packetType, identity, p.row.fingerprint);
            continue;
        }
        bool storeError = false, linked = true;
        const std::string owner = mRing && others ? ownerOf(p.target, storeError, &linked) : mOwnHitBytes;
        if (storeError) return false;
        if (owner == mOwnHitBytes || !linked) {
            // This node's own, or none that a live node reaches: kept here
            // until a way to the machine exists.
            queuePush(p.row, p.target, p.packetType, nowUs, !mine);
            ++queued;
        } else {
            others->push_back(QopPushRow{owner, p.target, p.packetType, p.row.fingerprint});
            if (mine) settle(p.target, p.packetType, identity, p.row.fingerprint);
            ++handed;
        }
    }
    mOwedTheirs.insert(mOwedTheirs.end(), theirs.begin(), theirs.end());
    if (queued + handed > 0)
        JLOG_NOTICE("%d pushes owed by node %s%s: %d sent from here, %d handed to the nodes that reach their machines",
                    static_cast<int>(queued + handed), to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(node.data()))),
                    mine ? " (this node, before it started)" : ", which stopped", static_cast<int>(queued),
                    static_cast<int>(handed));
    return true;
}

void QopStoringPeer::handOverGivenUp(std::vector<QopPushRow>& others, std::int64_t nowUs) {
    std::vector<QopPushJob> given;
    given.swap(mGivenUp);
    // Now and then the machines owed pushes from earlier: one may have
    // linked to another node since, never to this one again.
    if (nowUs >= mNextOwedCheckUs) {
        mNextOwedCheckUs = nowUs + kOwedCheckIntervalUs;
        const std::vector<std::string> targets = mPushes.owedTargets(mOwedCheckedTo, kOwedChecksPerRound);
        if (!targets.empty()) mOwedCheckedTo = targets.back();
        for (const std::string& t : targets)
            for (QopPushJob& j : mPushes.owedTo(t)) given.push_back(std::move(j));
    }
    for (const QopPushJob& j : given) {
        bool storeError = false, linked = true;
        const std::string owner = ownerOf(j.target, storeError, &linked);
        if (storeError) {
            mGivenUp.push_back(j);  // looked at again next time
            continue;
        }
        // Another live node reaches the machine: it pushes instead.
        if (!linked || owner == mOwnHitBytes || !mPushes.forgetOwed(j.target, j.packetType, j.identity)) continue;
        others.push_back(QopPushRow{owner, j.target, j.packetType, j.fingerprint});
        settle(j.target, j.packetType, j.identity, j.fingerprint);
        JLOG_INFO("push of type %d to %s handed to node %s, which reaches it", static_cast<int>(j.packetType),
                  to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(j.target.data()))),
                  to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(owner.data()))));
    }
}

void QopStoringPeer::joinCluster(std::int64_t deadAfterUs) {
    mRing = std::make_unique<QopNodeRing>(mOwnHitBytes, deadAfterUs);
    // Rows of the feed committed before this moment had their pushes from
    // whoever ran then. -1 (the store is away): found at the first read.
    mFeedCursor = mStore->feedCursorNow();
    mRuleKeysRead = false;
    mLinksWritten = false;
    mRingRead = false;
    // What this node saved in an earlier run and had not worked out when it
    // stopped: read from its handled mark on, once the registry is read.
    mCaughtUp = false;
    mTakeOverFrom.clear();
}

bool QopStoringPeer::heartbeat(QopNodeEntry self, std::int64_t nowUs) {
    if (!mRing) return false;
    self.hit = mOwnHitBytes;
    self.seenUs = nowUs;
    // Every row this node committed is worked out, what its pushes owe is
    // in the store, and none is on its way: whoever takes over starts above
    // the largest row id given now.
    const bool owedKept = flushOwed();
    self.handled =
        mCaughtUp && mOwnPending.empty() && owedKept && !mStore->inBatch() && !mInFlight ? kHandledNow : 0;
    std::vector<QopNodeEntry> nodes;
    if (!mStore->putNode(self) || !mStore->loadNodes(nodes)) {
        JLOG_DROP(JLL_ERROR, "registry", "store error while writing the node's heartbeat: %s", mStore->lastError());
        return false;
    }
    mRing->update(nodes, nowUs);
    mRingRead = true;
    mTakeOverDue = true;
    return true;
}

bool QopStoringPeer::publishLinks(std::vector<std::string> machines, std::int64_t nowUs) {
    std::sort(machines.begin(), machines.end());
    // A machine linked again gets what it is owed.
    for (const std::string& m : machines)
        if (mPushes.owes(m) && !std::binary_search(mLinksHere.begin(), mLinksHere.end(), m)) retryOwedTo(m, nowUs);
    mLinksHere = machines;
    if (!mRing) return true;
    if (mLinksWritten && machines == mLinksPublished) return true;
    if (!mStore->putLinks(mOwnHitBytes, machines)) {
        JLOG_DROP(JLL_ERROR, "links", "store error while publishing the node's links: %s", mStore->lastError());
        return false;
    }
    mLinksPublished.swap(machines);
    mLinksWritten = true;
    return true;
}

std::string QopStoringPeer::ownerOf(const std::string& machine, bool& storeError, bool* linked) {
    auto known = mOwnerCache.find(machine);
    if (known == mOwnerCache.end()) {
        std::vector<std::string> nodes;
        if (!mStore->loadLinks(machine, nodes)) {
            storeError = true;
            return std::string();
        }
        const bool here = std::binary_search(mLinksHere.begin(), mLinksHere.end(), machine);
        const bool anyLive = std::any_of(nodes.begin(), nodes.end(), [this](const std::string& n) { return mRing->isLive(n); });
        known = mOwnerCache.emplace(machine, std::make_pair(mRing->ownerOf(machine, nodes, here), anyLive)).first;
    }
    if (linked) *linked = known->second.second;
    return known->second.first;
}

bool QopStoringPeer::readFeed(std::vector<QopRow>& rows, bool& atEnd) {
    const std::int64_t cursorBefore = mFeedCursor;
    atEnd = false;
    for (int round = 0; round < kFeedRoundsPerCall && !atEnd; ++round) {
        std::vector<QopRow> more;
        if (!mStore->rowsCommittedAfter(mFeedCursor, kFeedRowsPerRead, more)) {
            JLOG_DROP(JLL_ERROR, "feed", "store error while reading the change feed: %s", mStore->lastError());
            // Nothing judged: the rows are read again at the next call, and
            // the rule keys, which may have changed while the store was away.
            mFeedCursor = cursorBefore;
            mRuleKeysRead = false;
            return false;
        }
        atEnd = more.size() < kFeedRowsPerRead;
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    for (const QopRow& r : rows)
        if (isRuleKey(r.key)) mRuleKeys.insert(r.key);
    return true;
}

bool QopStoringPeer::takeOver(std::vector<QopRow>& rows, std::vector<std::pair<std::string, std::int64_t>>& marks,
                              std::vector<std::string>& pushesOf) {
    // This node's own rows of an earlier run first, then those of the dead
    // nodes this one takes over (each dead node's by one live node).
    std::vector<std::string> nodes;
    if (!mCaughtUp) nodes.push_back(mOwnHitBytes);
    if (mTakeOverDue) {
        for (const QopNodeEntry& n : mRing->registered())
            if (n.hit != mOwnHitBytes && !mRing->isLive(n.hit) && mRing->adopterOf(n.hit) == mOwnHitBytes)
                nodes.push_back(n.hit);
    }
    // This run's own rows come by memory, not again by the scan.
    std::set<std::string> pending = mJudgedThisRun;
    for (const QopRow& r : mOwnPending) pending.insert(r.fingerprint);
    const std::size_t most = kFeedRowsPerRead * kFeedRoundsPerCall;
    for (const std::string& node : nodes) {
        std::int64_t from = 0;
        for (const QopNodeEntry& n : mRing->registered())
            if (n.hit == node) from = n.handled;
        if (const auto it = mTakeOverFrom.find(node); it != mTakeOverFrom.end()) from = std::max(from, it->second);
        std::vector<QopRow> got;
        if (!mStore->rowsOfNode(node, from, most, got)) {
            JLOG_DROP(JLL_ERROR, "feed", "store error while reading the rows of node %s: %s",
                      to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(node.data()))), mStore->lastError());
            return false;
        }
        if (node != mOwnHitBytes) pushesOf.push_back(node);
        const bool all = got.size() < most;
        if (!got.empty()) {
            mTakeOverFrom[node] = got.back().id;
            if (node != mOwnHitBytes) marks.emplace_back(node, got.back().id);
            JLOG_NOTICE("pushes of %d rows saved through node %s%s worked out here", static_cast<int>(got.size()),
                        to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(node.data()))),
                        node == mOwnHitBytes ? " (this node, before it started)" : ", which stopped");
        }
        for (QopRow& r : got)
            if (!pending.count(r.fingerprint)) rows.push_back(std::move(r));
        if (node == mOwnHitBytes && all) {
            mCaughtUp = true;
            mJudgedThisRun.clear();
        }
    }
    mTakeOverDue = false;
    return true;
}

std::int64_t QopStoringPeer::takePushes(const std::string& node, std::int64_t nowUs) {
    std::int64_t n = 0;
    for (int round = 0; round < kFeedRoundsPerCall; ++round) {
        std::vector<QopStore::TakenPush> got;
        std::vector<std::int64_t> ids;
        if (!mStore->readPushes(node, kFeedRowsPerRead, got, ids)) {
            JLOG_DROP(JLL_ERROR, "feed", "store error while taking the pushes handed to this node: %s",
                      mStore->lastError());
            return -1;
        }
        if (ids.empty()) break;
        // Read, still in the store: killed from here to the move below, the
        // node (or the one that takes it over) reads them again.
        if (node == mOwnHitBytes) fault(kFaultPushesTaken);
        std::vector<QopPushRow> others;
        for (const QopStore::TakenPush& p : got) {
            if (p.row.hidden || p.row.expiryUs <= nowUs) continue;  // withdrawn or expired since
            bool storeError = false, ok = true;
            if (node != mOwnHitBytes) {
                // A push meant for a dead node goes where its machine is now.
                ok = routePush(p.row, p.target, p.packetType, nowUs, &others);
            } else if (!p.unlinked && !std::binary_search(mLinksHere.begin(), mLinksHere.end(), p.target)) {
                // Handed here as the machine's owner, which this node is no
                // longer (it started again and the machine has not linked
                // to it yet): to the node that reaches it now.
                ok = routePush(p.row, p.target, p.packetType, nowUs, &others);
            } else if (!p.unlinked) {
                queuePush(p.row, p.target, p.packetType, nowUs);
            } else if (std::binary_search(mLinksHere.begin(), mLinksHere.end(), p.target) ||
                       ownerOf(p.target, storeError) == mOwnHitBytes) {
                // Sent to every node: this one holds the machine's association,
                // or is its XOR-closest.
                queuePush(p.row, p.target, p.packetType, nowUs);
            }
            if (!ok || storeError) {
                // Left where they are: taken again at the next call.
                JLOG_DROP(JLL_ERROR, "feed", "store error while finding the node that pushes '%s': %s", p.row.key,
                          mStore->lastError());
                return -1;
            }
        }
        // Out of the store only where they are kept owed or handed on.
        handOn(others);
        if (!flushOwed(false, ids)) return -1;
        n += static_cast<std::int64_t>(got.size());
        if (ids.size() < kFeedRowsPerRead) break;
    }
    return n;
}

std::int64_t QopStoringPeer::followFeed(std::int64_t nowUs, bool takeHanded) {
    // Inside a started batch the feed would see the batch's own rows before
    // they are committed: its commit reads the feed instead. Before the
    // first look at the registry every machine would seem this node's: the
    // rows wait (the cursor stays) until it knows the others.
    if (!mRing || !mRingRead || mStore->batchStarted()) return 0;
    // The feed's end could not be read at the start (the store was away):
    // start from its end now rather than from its beginning.
    if (mFeedCursor < 0 && (mFeedCursor = mStore->feedCursorNow()) < 0) {
        JLOG_DROP(JLL_ERROR, "feed", "store error while finding the change feed's end: %s", mStore->lastError());
        return -1;
    }
    if (!mRuleKeysRead || mRuleKeys.size() > 2 * mRuleKeysAtRead + kRuleKeysSlack) {
        std::set<std::string> keys;
        if (!mStore->keysWithPrefixes(ruleKeyTags(), keys)) {
            JLOG_DROP(JLL_ERROR, "feed", "store error while reading the rule keys: %s", mStore->lastError());
            return -1;
        }
        mRuleKeys.swap(keys);
        mRuleKeysRead = true;
        mRuleKeysAtRead = mRuleKeys.size();
    }
    mOwnerCache.clear();
    // The feed first: every rule committed before this node's own rows is
    // in it (it is in commit order), so their keys are known before those
    // rows are judged. The rows are read first and judged together.
    const std::int64_t cursorBefore = mFeedCursor;
    std::vector<QopRow> fed;
    bool atEnd = false;
    if (!readFeed(fed, atEnd)) return -1;
    // Rows of a read that stopped short of the feed's end may need a rule
    // key whose row was replaced by one not read yet: those read every rule key.
    const std::set<std::string>* known = atEnd ? &mRuleKeys : nullptr;
    std::vector<QopRow> mine = mOwnPending;
    std::vector<std::pair<std::string, std::int64_t>> marks;
    std::vector<std::string> pushesOf;
    if (takeHanded) pushesOf.push_back(mOwnHitBytes);
    const std::size_t pendingNow = mOwnPending.size();
    const std::int64_t read = static_cast<std::int64_t>(fed.size());
    // Taken back when what was read cannot be worked out: read again next time.
    const auto from = mTakeOverFrom;
    const bool caughtUp = mCaughtUp, due = mTakeOverDue;
    const auto undo = [&] {
        mTakeOverFrom = from;
        mCaughtUp = caughtUp;
        mTakeOverDue = due;
    };
    if (!takeOver(mine, marks, pushesOf) || !queuePushes(fed, nowUs, known, nullptr)) {
        mFeedCursor = cursorBefore;
        undo();
        return -1;
    }
    // This node's rows and those it takes over: pushes to machines other
    // nodes own are handed to them. What they owe is kept and what they hand
    // on written before a dead node's rows are marked handled.
    std::vector<QopPushRow> others;
    if (!queuePushes(mine, nowUs, known, &others)) {
        undo();
        return -1;
    }
    handOn(others);
    if (!flushOwed()) {
        undo();
        return -1;
    }
    if (!mCaughtUp)
        for (std::size_t i = 0; i < pendingNow; ++i) mJudgedThisRun.insert(mOwnPending[i].fingerprint);
    mOwnPending.erase(mOwnPending.begin(), mOwnPending.begin() + static_cast<std::ptrdiff_t>(pendingNow));
    for (const auto& [node, upTo] : marks) {
        if (!mStore->markHandled(node, upTo))
            JLOG_DROP(JLL_ERROR, "feed", "store error while marking the rows of a stopped node: %s",
                      mStore->lastError());
    }
    // The pushes other nodes handed to this one, and to the dead it takes over.
    std::int64_t taken = 0;
    for (const std::string& node : pushesOf) {
        const std::int64_t n = takePushes(node, nowUs);
        if (n < 0) return -1;
        taken += n;
    }
    // What this node owed when it stopped, and what the dead nodes it takes
    // over owed; what it gave up on here and another live node reaches. The
    // dead nodes' owed pushes are theirs no more, and those handed on this
    // node's no more, in the move that keeps them here or hands them on.
    others.clear();
    if (!mOwedResumed) mOwedResumed = resumeOwed(mOwnHitBytes, nowUs, &others);
    for (const std::string& node : pushesOf)
        if (node != mOwnHitBytes && mOwedTakenOver.insert(node).second && !resumeOwed(node, nowUs, &others))
            mOwedTakenOver.erase(node);
    handOverGivenUp(others, nowUs);
    handOn(others);
    flushOwed();
    return read + static_cast<std::int64_t>(mine.size()) + taken;
}

std::int64_t QopStoringPeer::sweep(std::int64_t nowUs) {
    const std::int64_t n = mStore->sweep(nowUs);
    if (n < 0) JLOG_DROP(JLL_ERROR, "store", "store error while sweeping: %s", mStore->lastError());
    else if (n > 0) JLOG_INFO("swept %lld expired datums", static_cast<long long>(n));
    return n;
}

}  // namespace qbxop
