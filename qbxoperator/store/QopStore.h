#pragma once
// The operator node's datum store: one narrow interface, so that a shared
// database server can replace the embedded one when one node is not enough.
//
// Beside the datums the store keeps the DHCP leases of the node's VIP pool
// (QopLease): one row per address, at most one per client HIT.
//
// A row is one stored datum: the DHT_DATUM parameter exactly as received,
// its creator's HOST_ID parameter (kept once per creator HIT), and the
// fields the storing-peer logic selects by. Every call is one transaction;
// apply() commits before it returns (or, inside a batch, commitBatch()
// does), so a save acknowledged after that survives a crash of the process. Time is always passed in (microseconds
// since 1970), never read here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qbxop {

// Keys compare as bytes: the keys that begin with prefix lie before the
// prefix with its last byte raised. Empty: no such end (the prefix is all
// 0xFF bytes), the range goes up to the top.
inline std::string qopPrefixEnd(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

struct QopRow {
    std::int64_t id = 0;          // the store's own row id; later rows have larger ids
    std::string key;              // the datum key
    std::string fingerprint;      // 20 bytes
    std::uint32_t pnvk = 0;       // PNVK hash (of the removed datum for a removal)
    std::string putter;           // 16 bytes: the putter HIT
    std::int32_t nonce = 0;       // negative: a removal
    std::int64_t ctimeUs = 0;
    std::int32_t ttl = 0;         // seconds, 0 never expires
    std::int64_t expiryUs = 0;    // ctime + |ttl| s, INT64_MAX when ttl is 0
    bool hidden = false;          // a put that a checked removal withdrew; kept for its nonce
    std::string datum;            // the whole DHT_DATUM parameter
    std::string creator;          // the whole HOST_ID parameter of the putter
    // The node that works out the row's pushes (16 bytes): the node that
    // saved it, from memory once it is committed, so the row goes to no
    // change feed. Empty: the change feed's, which every node reads (rules
    // of pushes, and saves of programs that are not nodes). Written with
    // the row; reads leave it empty, apart from rowsOfNode.
    std::string node{};

    bool isRemoval() const { return nonce < 0; }
};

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

// One address of the node's VIP pool as the DHCP server last wrote it. The
// state is what the address was given as; the expiry alone decides whether
// it is taken (held while expiryUs > now). A released or expired lease keeps
// its HIT, so the client gets the same address back while nobody else took it.
struct QopLease {
    enum State : int { kOffered = 1, kBound = 2, kDeclined = 3 };
    std::uint32_t addr = 0;     // IPv4 address, host byte order
    std::string hit;            // the client's 16-byte HIT; empty for a declined address
    int state = kOffered;
    std::int64_t expiryUs = 0;  // network time
    // A declined address: the 16-byte HIT of the client that declined it
    // (empty otherwise, and for declines stored before it was kept), so
    // that what one client keeps out of the pool can be bounded.
    std::string decliner{};

    bool heldAt(std::int64_t nowUs) const { return expiryUs > nowUs; }
};

// One operator node of the network as it last reported itself (its
// heartbeat): the nodes of one shared store find each other here.
struct QopNodeEntry {
    std::string hit;              // 16 bytes
    std::string address;          // the node's overlay address, text (IPv4 or IPv6)
    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
    std::uint32_t vip = 0;        // host byte order
    std::int64_t seenUs = 0;      // network time of the last heartbeat
    // The node's own rows (QopRow::node) up to this id had their pushes
    // worked out: a node that takes over a dead one's rows starts above it.
    // Written as the larger of the kept and the given value; kHandledNow:
    // the largest row id given so far (the node has nothing left to work
    // out and no transaction open).
    std::int64_t handled = 0;
};

constexpr std::int64_t kHandledNow = -1;

// A push one node hands to the node that owns its target machine.
struct QopPushRow {
    std::string node;         // 16 bytes: the node that sends it
    std::string target;       // 16 bytes: the machine
    std::uint8_t packetType;  // 73 or 74
    std::string fingerprint;  // 20 bytes: the datum row pushed
    // The machine was linked to no live node as the sender saw it (it may
    // have linked a moment ago): handed to every registered node, of which
    // the one that holds its association pushes, or the XOR-closest live
    // one (which relays).
    bool unlinked = false;
};

// A change of the store's link to its database, reported once per change:
// up false with the reason when it is lost, true when it is back.
using QopStateHook = std::function<void(bool up, const std::string& text)>;

class QopStore {
public:
    using Ptr = std::shared_ptr<QopStore>;
    virtual ~QopStore() = default;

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
    // Every lease row, in address order.
    virtual bool loadLeases(std::vector<QopLease>& leases) = 0;
    // Makes lease the one row of its address and, with a HIT, the one row of
    // that HIT (its other row goes), in one transaction committed before the
    // call returns. Refused inside a batch: an answer given on a lease must
    // not wait for, or fall with, a group of saves.
    virtual bool putLease(const QopLease& lease) = 0;
    virtual const std::string& lastError() const = 0;

    // --- Several nodes over one store ---

    // True when other nodes may write the same store at the same time: saves
    // must then be decided inside a batch with loadKeyForSave.
    virtual bool shared() const = 0;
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

    // Node registry: upsert by HIT (the heartbeat), every node in HIT order,
    // and removal (true also when there was no such node).
    virtual bool putNode(const QopNodeEntry& node) = 0;
    virtual bool loadNodes(std::vector<QopNodeEntry>& nodes) = 0;
    virtual bool removeNode(const std::string& hit) = 0;
    // Which node a machine is linked to, for pushes: putLinks replaces the
    // node's whole set of machines; loadLinks gives the nodes (HIT order) that
    // list the machine. Committed before return, refused inside a batch.
    virtual bool putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) = 0;
    virtual bool loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) = 0;

    // --- Pushes over a shared store ---
    // A node works out the pushes of the rows it saved (QopRow::node) from
    // memory after their commit; those to machines another node owns go to
    // it as push rows. The rows of a node that died before it worked them
    // out are found by rowsOfNode above its handled mark.

    // The rows saved with node (QopRow::node set to it) whose id is above
    // after, in id order, at most limit, node set. Refused inside a started
    // batch.
    virtual bool rowsOfNode(const std::string& node, std::int64_t after, std::size_t limit,
                            std::vector<QopRow>& rows) = 0;
    // Raises node's handled mark in the registry to upTo (a higher one stays).
    virtual bool markHandled(const std::string& node, std::int64_t upTo) = 0;
    // Hands pushes to the nodes named in them, each node told (notifyFd).
    // Committed before return, in a transaction of its own; allowed in a
    // batch that has not started (then before it), otherwise refused.
    virtual bool putPushes(const std::vector<QopPushRow>& pushes) = 0;
    // Takes (removes) up to limit pushes handed to node, oldest first, each
    // with the row it pushes; a push whose row is gone (replaced, removed)
    // is taken and left out. taken: how many were taken, left out or not.
    // From then on notifyFd also wakes for pushes handed to node. Refused
    // inside a started batch.
    struct TakenPush {
        std::string target;
        std::uint8_t packetType = 0;
        bool unlinked = false;
        QopRow row;
    };
    virtual bool takePushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                            std::size_t& taken) = 0;

    // Change feed: up to limit rows inserted by any connection whose
    // transaction committed after cursor, in commit order, each exactly once
    // (rows saved with a node, QopRow::node, are not in it);
    // cursor moves past the rows returned. A row removed since is not
    // returned. Refused inside a batch (it would see its own uncommitted rows).
    virtual bool rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) = 0;
    // A cursor at "now": the feed returns only rows committed later. -1 on a
    // storage error.
    virtual std::int64_t feedCursorNow() = 0;
    // A descriptor that polls readable when a connection committed rows
    // (-1: none, poll the feed). The same number for the store's life, also
    // across reconnects; drainNotifications empties it. Notifications may be
    // lost while the database is away: read the feed after a restore too.
    virtual int notifyFd() = 0;
    virtual void drainNotifications() = 0;

    // Leases written by several nodes: like putLease, but only when the
    // address's row still equals expected (nullopt: no row) and the lease's
    // HIT has no row at another address, or that row equals hitExpected.
    // Otherwise conflict is true, nothing is written and the call returns
    // false. Committed before return, refused inside a batch.
    virtual bool claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                            const std::optional<QopLease>& hitExpected, bool& conflict) = 0;
    bool claimLease(const QopLease& lease, const std::optional<QopLease>& expected, bool& conflict) {
        return claimLease(lease, expected, std::nullopt, conflict);
    }

    // --- The account service, served by every node of the store ---
    // Committed before return, refused inside a batch; time is network time.

    // What a password reset needs of an account: its e-mail address and its
    // key (the private key exported under the built-in passphrase).
    virtual bool putAccountRecord(const std::string& account, const std::string& email, const std::string& key) = 0;
    // found false when the account has no record.
    virtual bool loadAccountRecord(const std::string& account, std::string& email, std::string& key,
                                   bool& found) = 0;
    // Makes digest (of a new token) the account's one reset token, valid
    // until expiresUs, unless its token still lives, unused, and was issued
    // less than gapUs before nowUs: issued false then, nothing written.
    // Tokens expired at nowUs go.
    virtual bool issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                 std::int64_t expiresUs, std::int64_t gapUs, bool& issued) = 0;
    // Uses up the account's token: redeemed true when digest is its token,
    // unused and not expired at nowUs. One statement decides and marks it,
    // so of two nodes given the same token at once one redeems it.
    virtual bool redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                  bool& redeemed) = 0;
    // Counts one account made from client: admitted false when client made
    // perWindow in its window (windowUs from its first), or is new while
    // maxClients other clients have a window open. Windows over at nowUs go.
    virtual bool admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                             int maxClients, bool& admitted) = 0;

    // The link to the database: a store whose database went away fails every
    // call (never stale data) and reconnects, with a back-off, when a call or
    // poll() finds it due. hook is told each change once. The embedded store
    // is never away.
    virtual void setStateHook(QopStateHook hook) { (void)hook; }
    virtual bool connected() const { return true; }
    // Lets a store that lost its database retry when the back-off allows;
    // cheap otherwise. Call it from a timer (about once a second).
    virtual void poll() {}
};

// Two leases are the same row.
inline bool qopSameLease(const QopLease& a, const QopLease& b) {
    return a.addr == b.addr && a.hit == b.hit && a.state == b.state && a.expiryUs == b.expiryUs &&
           a.decliner == b.decliner;
}

// The rule of claimLease: the rows found now at the lease's address and of
// its HIT are the ones the caller read (the HIT's row at the address itself
// is judged as the address's).
inline bool qopClaimHolds(const QopLease& lease, const std::optional<QopLease>& atAddr,
                          std::optional<QopLease> ofHit, const std::optional<QopLease>& expected,
                          const std::optional<QopLease>& hitExpected) {
    if (ofHit && ofHit->addr == lease.addr) ofHit.reset();
    auto same = [](const std::optional<QopLease>& a, const std::optional<QopLease>& b) {
        return a.has_value() == b.has_value() && (!a || qopSameLease(*a, *b));
    };
    return same(atAddr, expected) && same(ofHit, hitExpected);
}

}  // namespace qbxop
