#pragma once
// The stored datums: a row per datum (QopRow), saves decided on what a key
// holds, quota counts, group commit, expiry.
//
// apply() commits before it returns (or, inside a batch, commitBatch()
// does), so a save acknowledged after that survives a crash of the process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QopRow.h"
#include "QopStoreLink.h"

namespace qbxop {

// Keys compare as bytes: the keys that begin with prefix lie before the
// prefix with its last byte raised. Empty: no such end (the prefix is all
// 0xFF bytes), the range goes up to the top.
inline std::string qopPrefixEnd(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// One save's effect, written in one transaction.
struct QopChange {
    std::optional<QopRow> insert;        // the new row (its id is ignored)
    std::vector<std::int64_t> remove;    // rows replaced by the new one
    std::vector<std::int64_t> hide;      // puts that the new removal withdraws
};

struct QopCounts {
    std::int64_t byPutter = 0;  // rows put by the putter (all keys)
    std::int64_t byKey = 0;     // rows under the key (all putters)
};

class QopDatumStore : public virtual QopStoreLink {
public:
    // Every row under the key, in row id order. False on a storage error
    // (the error text is then set).
    virtual bool loadKey(const std::string& key, std::vector<QopRow>& rows) = 0;
    // The rows of these fingerprints that exist (any key).
    virtual bool findFingerprints(const std::set<std::string>& fingerprints, std::vector<QopRow>& rows) = 0;
    virtual bool counts(const std::string& putter, const std::string& key, QopCounts& out) = 0;
    virtual bool apply(const QopChange& change) = 0;
    // Several changes in one transaction (bulk import): all or none.
    virtual bool applyAll(const std::vector<QopChange>& changes) = 0;
    // Group commit: from beginBatch to commitBatch every apply joins one
    // transaction that is committed (and synced) once, so a burst of saves
    // pays for one sync; an apply that fails undoes only itself, and reads
    // see the batch's changes. commitBatch false: nothing of the batch is
    // stored. No sweep inside a batch.
    virtual bool beginBatch() = 0;
    // In a batch, like apply, except that the store may send the change with
    // the batch's next statements instead of a round trip of its own: it is
    // seen by every later read of the batch, and if it then fails to be
    // written the whole batch fails (commitBatch false, nothing stored)
    // rather than the change alone. It may also fail at once (false).
    // Outside a batch: apply.
    virtual bool applyDeferred(const QopChange& change) { return apply(change); }
    virtual bool commitBatch() = 0;
    virtual bool inBatch() const = 0;
    // The open batch has sent statements: reads would see its writes, and
    // the feed refuses them. A store that sends a batch's BEGIN with its
    // first statement reads outside the batch before that.
    virtual bool batchStarted() const { return inBatch(); }
    // commitBatch without waiting for the database, so that the caller's
    // thread goes on (a new batch may open meanwhile): the outcome when it
    // is known at once, else nullopt and the commit is in flight until
    // commitOutcome gives it. Any other call that talks to the database
    // first waits for it (keeping the outcome). One at a time: take the
    // outcome before starting another. The embedded store commits here.
    virtual std::optional<bool> startCommit() { return commitBatch(); }
    // The outcome of the commit in flight, once: nullopt while it runs
    // (wait false); with wait, once it is over. false: nothing of its batch
    // was stored, lastError() says why. True when none was started.
    virtual std::optional<bool> commitOutcome(bool wait) {
        (void)wait;
        return true;
    }
    // A descriptor that polls readable when the commit in flight may be
    // over (-1: none in flight).
    virtual int commitFd() const { return -1; }
    // Removes every row expired at nowUs, with the puts that an expired
    // removal had withdrawn (they must not come back); the rows removed.
    virtual std::int64_t sweep(std::int64_t nowUs) = 0;
    virtual std::int64_t rowCount() = 0;
    // The distinct keys that begin with prefix (non-empty) and their rows;
    // false on a storage error.
    virtual bool countPrefix(const std::string& prefix, std::int64_t& keys, std::int64_t& rows) = 0;
    // Every distinct key that begins with one of prefixes (empty ones name
    // nothing), added to keys, in one read; false on a storage error (keys
    // untouched).
    virtual bool keysWithPrefixes(const std::vector<std::string>& prefixes, std::set<std::string>& keys) = 0;

    // Like loadKey; inside a batch of a shared store the key also stays
    // locked against every other connection until the batch ends, so two
    // nodes never merge the same key at once. A failed lock (a deadlock the
    // database broke) returns false and leaves the batch usable. A batch
    // that holds other keys never waits for one: when another connection
    // holds the key, the call returns false with keyBusy() true (no store
    // error) and the caller commits the batch and decides the save again in
    // a new one, where the lock is waited for while nothing else is held.
    // Two batches then never wait for each other in a cycle.
    virtual bool loadKeyForSave(const std::string& key, std::vector<QopRow>& rows) = 0;
    // The last loadKeyForSave (or loadForSave) failed only because the key,
    // or the new creator of the save, was busy.
    virtual bool keyBusy() const { return false; }
    // What a save is decided on, read at once: the key's rows as
    // loadKeyForSave reads and locks them, and the quota counts of putter
    // and key. Over a shared store a putter that has no creator row yet is
    // locked too (as keys are: waited for only by a batch that holds
    // nothing else, keyBusy() otherwise), so two batches never wait for
    // each other's uncommitted first rows of two new creators.
    virtual bool loadForSave(const std::string& key, const std::string& putter, std::vector<QopRow>& rows,
                             QopCounts& out) {
        return loadKeyForSave(key, rows) && counts(putter, key, out);
    }
    // What several saves of a batch are decided on, read together: for each
    // in order what loadForSave reads and locks, and the rows of its access
    // list key when it names one (read, not locked). Reads may name one key
    // more than once (the caller decides the later saves on what the
    // earlier ones left): a store may then give the rows with the first
    // read only, the later ones naming it in sameAs. Stops
    // at the first key (or new creator) busy in another transaction, which
    // is the last entry of found, busy set and nothing else read: the
    // caller commits what it decided and reads that one again in a new
    // batch. Entries before it stand; those after it were not read. False
    // on a store error, found then holding the entries read before it
    // (none over a store that reads them in one go).
    struct SaveRead {
        std::string key, putter;
        std::string aclKey;  // empty: none
    };
    struct SaveFound {
        bool busy = false;
        std::vector<QopRow> rows, acl;
        QopCounts counts;
        int sameAs = -1;  // >= 0: rows are those of found[sameAs] (the same key), not repeated here
    };
    virtual bool loadForSaves(const std::vector<SaveRead>& reads, std::vector<SaveFound>& found) {
        found.clear();
        for (const SaveRead& r : reads) {
            SaveFound f;
            if (!loadForSave(r.key, r.putter, f.rows, f.counts)) {
                if (!keyBusy()) return false;
                f.busy = true;
                found.push_back(std::move(f));
                return true;
            }
            if (!r.aclKey.empty() && !loadKey(r.aclKey, f.acl)) return false;
            found.push_back(std::move(f));
        }
        return true;
    }
    // Every row under each key (rows[i] for keys[i]), as loadKey; all or
    // nothing.
    virtual bool loadKeys(const std::vector<std::string>& keys, std::vector<std::vector<QopRow>>& rows) {
        std::vector<std::vector<QopRow>> got(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!loadKey(keys[i], got[i])) return false;
        rows = std::move(got);
        return true;
    }
};

}  // namespace qbxop
