#pragma once
// The storing peer of the operator node: where the packet router plugs in.
//
//   router, inbound packet addressed to this node (types 70, 71, 73, 74)
//     -> handleInbound(packet, nowUs) -> packets to send (post4statelessSend)
//   a timer of the router's thread, every second or at nextPushDueMs(), and
//   after a push acknowledgement while pushes wait for a slot
//     -> duePushes(nowUs) -> JDB_EVENT / JDB_WRITETHRU packets to send
//   a timer every kSweepIntervalMs -> sweep(nowUs)
//   the operator's own datums (accounts, certificates, news)
//     -> save(hostIdTlv, datumTlv, nowUs): the same checks as a received save
//
// A JDB_SAVE (70) with HOST_ID and DHT_DATUM is checked (QopSaveCheck),
// merged with the key's rows (QopMerge), refused when an access list denies
// it (QopPushRules), written in one transaction and answered with a type-70
// packet carrying DHT_DATUM_ACK (status, the datum's fingerprint); a change
// that was stored queues its pushes. A JDB_LOAD (71) with DHT_GET_REQUEST or
// DHT_GET_REXMIT is answered with type-71 packets (QopLoad), one parameter
// each. A DHT_DATUM_ACK in a type-73/74 packet acknowledges a push. Every
// answer goes from this node's HIT to the packet's sender; anything else is
// dropped with a logged reason. Not thread-safe: it runs on the thread of
// the router that owns it ("PIF Facade").
//
// One of several nodes over a shared store (joinCluster): a save is decided
// inside a batch with its key locked (loadKeyForSave), so saves of one key
// through two nodes merge one after the other (a batch holding keys that
// meets one held elsewhere is committed first, see takeSplitCommit, so two
// nodes' batches never wait for each other). Each committed row is read
// once: the node that saved it works out its pushes from memory at its
// next followFeed, queues those to the machines it owns (QopNodeRing) and
// hands the others to their owners as push rows, which each node takes at
// its followFeed. Rules of pushes (subscriptions, access lists, observe and
// follow datums) and the saves of programs that are not nodes go to the
// store's change feed instead, which every node reads, learning the rule
// keys before it judges its own rows and pushing the feed's rows to its own
// machines. A node that dies before it worked out its rows leaves them
// above its handled mark in the registry: one live node takes them over
// (and the pushes handed to it). The heartbeat writes the node into the
// registry, with its handled mark, and reads the others; publishLinks
// tells them which machines it reaches.
// Alone on its store (the default) none of this runs: pushes are queued at
// the commit, as they always were.
// Either way what a push owes survives the node: a push given up stays owed
// (QopPushQueue) until its machine is reached again, and every push queued
// and not yet acknowledged is kept in the store (QopFeedStore's owed
// pushes), written with the batch that makes it owed when alone, before the
// handled mark passes its row over a shared store; a node started again
// sends what it owed, or hands it to the node that reaches the machine now.
// A push leaves a record of the store (handed to this node, owed by it or by
// a dead node it takes over) only in the transaction that writes it where it
// goes (QopStore::movePushes): killed at any instant, the node leaves each in
// one of them. Store errors are logged as limited drop lines: a database that
// went away fails every request, and the store tells the loss and the return
// once itself.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "JipHIT.h"
#include "JipPacket.h"
#include "QopMerge.h"
#include "QopNodeRing.h"
#include "QopPushQueue.h"
#include "QopSaveCheck.h"
#include "QopSaveChecker.h"
#include "QopStore.h"

namespace qbxop {

class QopStoringPeer {
public:
    using Ptr = std::shared_ptr<QopStoringPeer>;

    // Counts since the start. The byte counts are of whole JDB packets (HIP
    // header and parameters, before the overlay wraps and encrypts them):
    // what a DHT request costs, comparable between runs.
    struct Stats {
        std::uint64_t saves = 0, refused = 0, loads = 0, pushesSent = 0, pushesAcked = 0, pushesDropped = 0;
        // Of pushesDropped those never acknowledged; pushes queued that
        // replaced an older version of their datum for the same target; that
        // waited for a slot; the most waiting at once.
        std::uint64_t pushesGivenUp = 0, pushesReplaced = 0, pushesWaited = 0, pushesWaitingPeak = 0;
        std::uint64_t packetsIn = 0, bytesIn = 0;    // every JDB packet handed to handleInbound
        std::uint64_t answers = 0, answerBytes = 0;  // what handleInbound returned
        std::uint64_t pushBytes = 0;                 // what duePushes returned (re-sends included)
    };

    QopStoringPeer(const QopStore::Ptr& store, const jelvan::JipHIT::ConstPtr& ownHit,
                   const QopLimits& limits = defaultLimits(), const QopPushLimits& pushLimits = defaultPushLimits());
    static QopPushLimits defaultPushLimits();

    std::vector<jelvan::JipPacket::Ptr> handleInbound(const jelvan::JipPacket& packet, std::int64_t nowUs);
    // The acknowledgement status of one save; fingerprint is set when the
    // datum could be read.
    int save(const std::string& hostIdTlv, const std::string& datumTlv, std::int64_t nowUs, std::string& fingerprint);
    // Group commit of a burst of saves (see QopStore): the saves in between
    // are decided as usual but stored only by commitBatch, and their pushes
    // queued only then; a caller acknowledges them only after commitBatch
    // returned true (false: none of them was stored).
    bool beginBatch();
    bool commitBatch(std::int64_t nowUs);
    bool inBatch() const { return mStore->inBatch(); }
    // Over a shared store a save whose key another node holds, met in a
    // batch that holds other keys, commits that batch and opens a new one
    // for itself (no two nodes' batches wait for each other). Set when that
    // happened since the last call: whether the commit stored the saves
    // that came before; their answers are due now (the latest save's
    // belongs to the new batch).
    std::optional<bool> takeSplitCommit() {
        std::optional<bool> s;
        s.swap(mSplitCommit);
        return s;
    }

    // Over a shared store, saves decided together (setQueueSaves(true)): a
    // save received inside a batch is checked at once (a refusal is answered
    // at once) and queued; the batch's commit decides the queued ones in
    // arrival order, the keys of a group of them locked and read in one round
    // trip (a later save of a key is decided on the rows the earlier ones
    // left; a putter's count moves with the group's own writes), writes them
    // with the commit, and only then hands their
    // answers, each with its final status, to the sink. A key busy in
    // another node's batch commits what was decided first, and those answers
    // go to the sink before the busy key is waited for. Without a sink the
    // answers wait for takeAnswers().
    using AnswerSink = std::function<void(const std::vector<jelvan::JipPacket::Ptr>&)>;
    void setQueueSaves(bool on) { mQueueSaves = on; }
    // The checks of queued saves on this many threads of their own (0: on
    // the caller's, at once): the next saves are checked while the database
    // works on the last ones. A refusal is then answered with the batch's
    // answers, in the order the saves came; decisions wait for the checks of
    // the saves before them, so the order of effects stays the same.
    void setCheckWorkers(unsigned workers);
    bool commitBatch(std::int64_t nowUs, const AnswerSink& sink);
    // Decides the queued saves in the open batch without committing it (the
    // node does so while more saves arrive): their answers still wait for
    // the commit, except those of an early commit, which go to sink.
    void decideQueued(std::int64_t nowUs, const AnswerSink& sink);
    // commitBatch without waiting for the store's commit, so that the node
    // checks the next saves meanwhile (a new batch may open): done gets the
    // answers, and whether the batch was stored, once the commit is over;
    // at once, before the call returns, with a store that commits at once.
    // True while it is in flight. One at a time: every other commit first
    // ends the one in flight, as does finishCommit(true).
    using CommitDone = std::function<void(bool stored, const std::vector<jelvan::JipPacket::Ptr>& answers)>;
    bool startCommit(std::int64_t nowUs, const AnswerSink& sink, CommitDone done);
    bool commitInFlight() const { return mInFlight.has_value(); }
    // What polls readable when the commit in flight may be over (-1: none).
    int commitFd() const { return mInFlight ? mStore->commitFd() : -1; }
    // Ends the commit in flight once it is over (wait: waits for it), done
    // called; true when none is left in flight.
    bool finishCommit(bool wait);
    std::size_t savesQueued() const { return mQueued.size(); }
    // Queued or decided saves not yet answered (also after a batch that could not be opened).
    bool savesPending() const { return !mQueued.empty() || !mDecided.empty(); }
    std::vector<jelvan::JipPacket::Ptr> takeAnswers() {
        std::vector<jelvan::JipPacket::Ptr> a;
        a.swap(mAnswers);
        return a;
    }

    // Due pushes. Also: the pushes owed since an earlier run (the store
    // keeps what each node owes until its machine acknowledges it) put back
    // in line once; alone on its store at the first call, over a shared
    // store at the first followFeed (sent by the node that owns the machine
    // now). What was acknowledged or queued is written to the store
    // outside batches.
    std::vector<jelvan::JipPacket::Ptr> duePushes(std::int64_t nowUs);
    // Pushes given up (not acknowledged after their sends) and owed still.
    std::size_t pushesOwed() const { return mPushes.owed(); }
    std::int64_t nextPushDueMs(std::int64_t nowMs) const { return mPushes.nextDueMs(nowMs); }
    // Pushes waiting for a slot: an acknowledgement may let one go at once.
    std::size_t pushesWaiting() const { return mPushes.waiting(); }
    std::int64_t sweep(std::int64_t nowUs);

    // ---- several nodes over one shared store ----
    // From now on pushes come from the change feed (read from the feed's
    // present end on) and go only to owned machines. deadAfterUs: a node
    // whose heartbeat is older counts as dead.
    void joinCluster(std::int64_t deadAfterUs);
    bool clustered() const { return static_cast<bool>(mRing); }
    const QopNodeRing* ring() const { return mRing.get(); }
    // Writes self (its seenUs set to nowUs) into the registry and reads
    // every node back; false on a store error (the last view stays).
    bool heartbeat(QopNodeEntry self, std::int64_t nowUs);
    // The machines (16-byte HITs) this node holds an association with,
    // written when they changed since the last write that succeeded (over a
    // shared store), and kept here: a machine no live node has published yet
    // is pushed by a node linked to it. A machine that was not linked before
    // gets the pushes owed to it again.
    bool publishLinks(std::vector<std::string> machines, std::int64_t nowUs = 0);
    // The pushes of the rows committed since the last call: the feed's
    // rows (every node's) to the machines this node owns, this node's own
    // rows (and those of dead nodes it takes over) to every machine, those
    // owned by other nodes handed to them; then the pushes other nodes
    // handed to this one. The rows and pushes judged, or -1 on a store error
    // (judged again at the next call); nothing is judged before the first
    // heartbeat has read the registry. takeHanded false: the pushes handed
    // to this node wait (none was told of).
    std::int64_t followFeed(std::int64_t nowUs, bool takeHanded = true);
    // Rows this node committed whose pushes followFeed has yet to work out.
    std::size_t rowsPending() const { return mOwnPending.size(); }

    // Called with the name of each fault point the peer passes (see
    // QopConstants.h, kFaultPoint...): how a test stops the node at an exact
    // instant. None by default.
    using FaultHook = std::function<void(const char* point)>;
    void setFaultHook(FaultHook hook) { mFaultHook = std::move(hook); }

    const Stats& stats() const { return mStats; }
    // "stats saves=N refused=N loads=N packets-in=N bytes-in=N answers=N
    // answer-bytes=N pushes=N push-bytes=N pushes-acked=N pushes-dropped=N
    // pushes-given-up=N pushes-replaced=N pushes-waited=N pushes-waiting-peak=N":
    // the line the running node logs on SIGUSR1 (benchmarks read it).
    static std::string statsText(const Stats& st);
    const QopStore::Ptr& store() const { return mStore; }

private:
    std::vector<jelvan::JipPacket::Ptr> decide(const jelvan::JipPacket& packet, std::int64_t nowUs);
    jelvan::JipPacket::Ptr answer(jelvan::JipPacket::PacketType type, const jelvan::JipHIT::ConstPtr& to,
                                  const jelvan::JtvValueBase::Ptr& param) const;
    std::vector<jelvan::JipPacket::Ptr> onSave(const jelvan::JipPacket& packet, std::int64_t nowUs);
    std::vector<jelvan::JipPacket::Ptr> onLoad(const jelvan::JipPacket& packet, std::int64_t nowUs);
    void onPushAck(const jelvan::JipPacket& packet);
    // The pushes of saved rows: the rows of every rule key they depend on
    // read at once (one round trip to a shared store), then each row's.
    // With ruleKeys, only the rule keys in it are read (the others have no
    // rows). Over a shared store only the pushes to machines this node owns
    // are queued; with others, those to other nodes' machines go there.
    // False on a store error (what was queued stays queued).
    bool queuePushes(const std::vector<QopRow>& saved, std::int64_t nowUs, const std::set<std::string>* ruleKeys,
                     std::vector<QopPushRow>* others);
    // record: what it owes goes to the store (false: written already).
    void queuePush(const QopRow& row, const std::string& target, std::uint8_t packetType, std::int64_t nowUs,
                   bool record = true);
    // The pushes of rows, worked out and not yet queued.
    struct PlannedPush {
        QopRow row;
        std::string target;
        std::uint8_t packetType = 0;
    };
    bool planPushes(const std::vector<QopRow>& saved, std::int64_t nowUs, const std::set<std::string>* ruleKeys,
                    std::vector<PlannedPush>& out);
    void planPushes(const QopRow& saved, const std::map<std::string, std::vector<QopRow>>& rules, std::int64_t nowUs,
                    std::vector<PlannedPush>& out);
    // What this node owes, as the store keeps it: writes waiting for a
    // moment outside a batch (or for the commit of the batch that makes
    // them owed), by (target, packet type, identity).
    using OwedKey = std::tuple<std::string, std::uint8_t, std::string>;
    void owe(const std::string& target, std::uint8_t packetType, const std::string& identity,
             const std::string& fingerprint);
    void settle(const std::string& target, std::uint8_t packetType, const std::string& identity,
                const std::string& fingerprint);
    // Hands pushes on: written with the next flushOwed, in the transaction
    // that forgets what they were owed as.
    void handOn(const std::vector<QopPushRow>& pushes);
    // Writes what this node owes, forgets and hands on, and removes the
    // pushes taken (read from those handed to it), in one move.
    // intoBatch: inside the open batch of the embedded store, before its commit.
    bool flushOwed(bool intoBatch = false, const std::vector<std::int64_t>& taken = {});
    void fault(const char* point) const {
        if (mFaultHook) mFaultHook(point);
    }
    // The pushes owed since an earlier run of this node (or of a dead one it
    // took over), put back in line or handed to the node that owns their
    // machine now (through others); false on a store error.
    bool resumeOwed(const std::string& node, std::int64_t nowUs, std::vector<QopPushRow>* others);
    // Given up here and owed: over a shared store handed to the live node
    // that owns the machine now, when that is another (through others).
    // So are, now and then, those owed from earlier to a few machines.
    void handOverGivenUp(std::vector<QopPushRow>& others, std::int64_t nowUs);
    // The pushes owed to target put back in line.
    void retryOwedTo(const std::string& target, std::int64_t nowUs);
    int decideSave(const std::string& hostIdTlv, const std::string& datumTlv, std::int64_t nowUs,
                   std::string& fingerprint);
    // A checked save locked, merged and written; kSaveBusy when its key was busy.
    int storeChecked(const QopCheckedDatum& d, std::int64_t nowUs);
    // What the earlier saves of a group decided, for the later ones: the
    // counts they moved and the rows of their keys as they left them (rows
    // they added carry provisional ids, below zero: not yet written).
    struct GroupState {
        std::map<std::string, std::int64_t> putterMoved, keyMoved;
        std::map<std::string, std::vector<QopRow>> rows;
        std::int64_t nextProvisional = -1;
    };
    // The save decided on what was read for it and its write sent (deferred
    // in a batch), the group's state moved by it. kSaveRetry: it would
    // change a row an earlier save of the group added (id not yet known),
    // so it waits for the next group; nothing was sent.
    int decideOn(const QopCheckedDatum& d, const std::vector<QopRow>& keyRows, const std::vector<QopRow>& acl,
                 const QopCounts& counts, std::int64_t nowUs, GroupState* group = nullptr);
    struct QueuedSave {
        QopCheckedDatum d;  // without a datum while its check is pending (the key and fingerprint set)
        jelvan::JipHIT::ConstPtr to;
        int status = 0;
        QopSaveChecker::Ticket check;  // pending on a worker
    };
    // The outcomes of the queued saves' checks, in arrival order: refusals
    // go to the decided saves (answered with them), the others stay queued.
    void takeChecks();
    bool queuing() const { return mQueueSaves && mStore->shared() && mStore->inBatch(); }
    void answerDecided(bool stored, const AnswerSink& sink);
    std::vector<jelvan::JipPacket::Ptr> answersOf(std::vector<QueuedSave>& decided, bool stored);
    struct InFlight {
        std::vector<QueuedSave> decided;
        std::vector<QopRow> saved;
        // Alone on its store: the pushes of the saved rows, owed in the
        // batch's own transaction (planned), and what else it wrote of the
        // owed pushes (put back should the commit fail).
        std::optional<std::vector<PlannedPush>> planned;
        std::map<OwedKey, QopOwedPush> owedPut, owedDrop;
        std::int64_t nowUs = 0;
        CommitDone done;
    };
    void completeCommit(bool stored);
    bool commitStore(std::int64_t nowUs);
    // After a commit: its failure logged, or the pushes of its rows queued.
    bool committed(bool stored, const std::vector<QopRow>& saved, std::int64_t nowUs,
                   const std::vector<PlannedPush>* planned = nullptr);
    // Over a shared store: the node that pushes to the machine (16 bytes);
    // empty with a store error.
    // linked: whether a live node published a link to it.
    std::string ownerOf(const std::string& machine, bool& storeError, bool* linked = nullptr);
    // A push of row to target queued when this node owns target; with
    // others, handed to the owner otherwise (or, for a machine no live node
    // has published a link to, to every other registered node). False on a
    // store error.
    bool routePush(const QopRow& row, const std::string& target, std::uint8_t packetType, std::int64_t nowUs,
                   std::vector<QopPushRow>* others);
    // The feed's rows after the cursor (rule keys learnt from them); false
    // on a store error, the cursor where it was.
    bool readFeed(std::vector<QopRow>& rows, bool& atEnd);
    // Rows whose node has not worked them out: this node's of an earlier
    // run, and (after a heartbeat) those of the dead nodes it takes over,
    // each with the mark to write once judged; pushesOf gets the dead nodes
    // whose pushes it takes too.
    bool takeOver(std::vector<QopRow>& rows, std::vector<std::pair<std::string, std::int64_t>>& marks,
                  std::vector<std::string>& pushesOf);
    // The pushes handed to node taken and queued (one taken over for a dead
    // node goes to its machine's owner now), each removed in the move that
    // keeps it owed or hands it on; -1 on a store error.
    std::int64_t takePushes(const std::string& node, std::int64_t nowUs);

    QopStore::Ptr mStore;
    jelvan::JipHIT::ConstPtr mOwnHit;
    std::string mOwnHitBytes;
    QopLimits mLimits;
    QopPushQueue mPushes;
    std::optional<bool> mSplitCommit;
    bool mQueueSaves = false;
    std::unique_ptr<QopSaveChecker> mChecker;     // with setCheckWorkers
    std::vector<QueuedSave> mQueued;              // checked (or being checked), not yet decided
    std::vector<QueuedSave> mDecided;             // decided in the open batch, answered at its commit
    std::vector<jelvan::JipPacket::Ptr> mAnswers;  // of queued saves, for takeAnswers
    std::vector<QopRow> mBatchSaved;  // stored in the open batch: their pushes wait for its commit
    std::optional<InFlight> mInFlight;  // the commit sent and not yet over
    // Several nodes: the registry's view, the feed's position, the links
    // last published, and the owners found in the current feed round.
    std::unique_ptr<QopNodeRing> mRing;
    std::int64_t mFeedCursor = 0;
    bool mRingRead = false;  // a heartbeat has read the registry
    std::vector<std::string> mLinksPublished;
    std::vector<std::string> mLinksHere;  // as last told, sorted, written or not
    bool mLinksWritten = false;
    std::map<std::string, std::pair<std::string, bool>> mOwnerCache;  // owner, linked to a live node
    // Rows this node committed, pushes not yet worked out.
    std::vector<QopRow> mOwnPending;
    // Rows saved through this node before it started have been worked out;
    // until then the fingerprints of this run's rows, not to judge twice.
    bool mCaughtUp = false;
    std::set<std::string> mJudgedThisRun;
    // A heartbeat read the registry: dead nodes are looked at again; and
    // how far each node's rows were taken over here.
    bool mTakeOverDue = false;
    std::map<std::string, std::int64_t> mTakeOverFrom;
    // The rule keys known to have rows: read whole before the feed's first
    // read, after a store error and when it grew too far, and between those
    // learnt from the feed's rows. A feed row is judged only on the rule keys
    // in it, so a key must be here before a later row needs it: a read of
    // the feed that reached its end holds every rule key committed before
    // its rows (the feed is in commit order, and a key whose row was replaced
    // since comes back with the new row). Keys whose rows went stay until the
    // next whole read: they cost a read, never a push.
    std::set<std::string> mRuleKeys;
    // Writes of what this node owes, not yet in the store, and the pushes it
    // hands on with them (by node, target, packet type and fingerprint:
    // whether the machine was unlinked); whether the
    // pushes owed since the last run were put back in line; the pushes
    // given up here since followFeed last looked (over a shared store).
    std::map<OwedKey, QopOwedPush> mOwedPut, mOwedDrop;
    std::map<std::tuple<std::string, std::string, std::uint8_t, std::string>, bool> mHandOn;
    bool mOwedResumed = false;
    std::vector<QopPushJob> mGivenUp;
    std::int64_t mNextOwedCheckUs = 0;
    std::string mOwedCheckedTo;  // the last machine looked at
    std::set<std::string> mOwedTakenOver;  // dead nodes whose owed pushes were taken here
    // Theirs in the store until this node keeps or hands them: forgotten in
    // the move that does.
    std::vector<QopOwedPush> mOwedTheirs;
    bool mRuleKeysRead = false;
    std::size_t mRuleKeysAtRead = 0;
    Stats mStats;
    FaultHook mFaultHook;
};

}  // namespace qbxop
