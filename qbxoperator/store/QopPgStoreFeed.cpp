// QopPgStore: the change feed, each node's own rows and handled mark, and the pushes between nodes.
#include "QopPgStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#include "QopPgSchema.h"
#include "QopStoreConstants.h"
#include "detail/QopPgStatements.h"
#include "detail/QopPgTransaction.h"
#include "detail/QopPgWire.h"

namespace qbxop {

namespace {

// The pushes of a result of kPgPushColumnCount columns (a row's, then the
// push's target, packet type and whether its machine was unlinked), those
// whose row is gone left out; with ids, every push's id (column 12) in
// order, those too. False when a value has an unexpected size.
bool pushesOf(QopPgResult& r, std::vector<QopFeedStore::TakenPush>& out, std::vector<std::int64_t>* ids) {
    // Both vectors are filled aside and appended only once the whole result has proved readable,
    // so a false return leaves out and ids as they were.
    std::vector<QopFeedStore::TakenPush> got;
    std::vector<std::int64_t> read;
    for (int i = 0; i < r.rows(); ++i) {
        QopFeedStore::TakenPush p;
        p.row = qopPgRowAt(r, i);
        p.target = r.bytes(i, 13);
        p.packetType = static_cast<std::uint8_t>(r.i64(i, 14));
        p.unlinked = r.i64(i, 15) != 0;
        // The id is kept even when the row is gone, so the push can still be named for removal.
        // The two vectors may differ in length and must not be paired by index: of three pushes
        // with the second's row gone, ids gains three entries and out gains two.
        read.push_back(r.i64(i, 12));
        if (!p.row.fingerprint.empty()) got.push_back(std::move(p));
    }
    if (r.bad()) return false;
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    if (ids) ids->insert(ids->end(), read.begin(), read.end());
    return true;
}

}  // namespace

// The notifications are freed unread: they only say that something is waiting, and readPushes
// fetches the pushes themselves. PQconsumeInput takes what has arrived without blocking; input
// left unread would keep the socket readable.
void QopPgStore::drainNotifications() {
    if (!mListen) return;
    if (!PQconsumeInput(mListen)) {
        lost(scrub(qopPgTrimmed(PQerrorMessage(mListen))));
        return;
    }
    while (PGnotify* n = PQnotifies(mListen)) PQfreemem(n);
}

// Appends up to limit rows and moves cursor past them, so the next call goes on where this one
// ended. With cursor 40 and three rows whose last column holds 41, 44 and 47, cursor becomes 47.
// It stays unchanged when nothing is found or the read fails.
bool QopPgStore::rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) {
    if (batchStarted()) {
        mError = "no feed read inside a batch";
        return false;
    }
    if (!ready()) return false;
    // Without the clamp a limit of SIZE_MAX would turn into -1 in the cast.
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("feed", {Param::i64(cursor), Param::i64(most)});
    const std::size_t before = rows.size();
    if (!readRows(r, rows)) return false;
    // rows may hold entries from before, so growth is what counts, not emptiness; an empty result
    // has no last row to read a cursor from.
    if (rows.size() > before) cursor = r.i64(r.rows() - 1, kPgRowColumnCount - 1);
    return true;
}

bool QopPgStore::rowsOfNode(const std::string& node, std::int64_t after, std::size_t limit,
                            std::vector<QopRow>& rows) {
    if (batchStarted()) {
        mError = "no read of a node's rows inside a batch";
        return false;
    }
    if (!ready()) return false;
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("rows_of_node", {Param::bytes(node), Param::i64(after), Param::i64(most)});
    const std::size_t before = rows.size();
    if (!readRows(r, rows)) return false;
    // The read leaves node empty, so it is filled in from the argument. Starting at before keeps
    // the caller's earlier rows untouched.
    for (std::size_t i = before; i < rows.size(); ++i) rows[i].node = node;
    return true;
}

// Belongs after movePushes has handed on the pushes of these rows. A mark written first would,
// after a crash in between, count rows as handled whose pushes were never stored.
bool QopPgStore::markHandled(const std::string& node, std::int64_t upTo) {
    return transaction("handled mark", [&] {
        return run("mark_handled", {Param::bytes(node), Param::i64(upTo)}, "write handled mark");
    });
}

// Only reads: the pushes stay stored until their ids come back in the taken list of a movePushes.
// Until then a later call can return them again.
bool QopPgStore::readPushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                            std::vector<std::int64_t>& ids) {
    if (batchStarted()) {
        mError = "no pushes read inside a batch";
        return false;
    }
    if (!ready()) return false;
    // Listening comes before the read, so a push committed in between is either in this result or
    // announced by a notification. The other way round it could be missed by both.
    if (!listenForPushes(node)) return false;
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("read_pushes", {Param::bytes(node), Param::i64(most)});
    // pushesOf reads by fixed column numbers, so the width is checked first.
    if (!r.ok() || r.cols() != kPgPushColumnCount) return fail("read pushes", &r);
    return pushesOf(r, pushes, &ids) || fail("read pushes: a value of unexpected size");
}

namespace {

// One array per column, where position i of all five describes the same push: two pushes give five
// arrays of two. A single statement thus carries any number of them. drop_owed and put_owed both
// take this parameter order.
std::vector<QopPgParam> owedParams(const std::vector<QopOwedPush>& owed) {
    std::vector<std::string> nodes, targets, idents, fps;
    std::vector<std::int64_t> types;
    for (const QopOwedPush& o : owed) {
        nodes.push_back(o.node);
        targets.push_back(o.target);
        types.push_back(o.packetType);
        idents.push_back(o.identity);
        fps.push_back(o.fingerprint);
    }
    return {QopPgParam::byteas(nodes), QopPgParam::byteas(targets), QopPgParam::ids(types),
            QopPgParam::byteas(idents), QopPgParam::byteas(fps)};
}

}  // namespace

// Applies all parts of the move or none, in one pipelined transaction. An empty move succeeds
// without touching the connection.
bool QopPgStore::movePushes(const QopPushMove& move) {
    if (batchStarted()) {
        mError = "no pushes moved inside a batch";
        return false;
    }
    if (move.empty()) return true;
    if (!ready()) return false;
    // A transaction of its own, before the batch's BEGIN: reads, as the
    // pipeline counts them, so the unstarted batch stays so. Pushes only
    // handed on are not flushed at their commit: the node's handled mark,
    // written later and flushed, takes them with it, and a crash before
    // that leaves the rows to be worked out again. A move that removes or
    // keeps anything is flushed as every other write.
    std::vector<Call> calls{{"begin", false, {}}};
    // True only when handOn is the sole content: the calls are then begin, commit_lazily,
    // put_pushes, push_notify, commit. One entry in any other list brings back the flushed commit.
    if (move.owe.empty() && move.settle.empty() && move.taken.empty()) calls.push_back({"commit_lazily", false, {}});
    // Settled pushes are dropped before owed ones are put, so a push named in both lists ends up
    // owed.
    if (!move.settle.empty()) calls.push_back({"drop_owed", false, owedParams(move.settle)});
    if (!move.owe.empty()) calls.push_back({"put_owed", false, owedParams(move.owe)});
    if (!move.handOn.empty()) {
        std::vector<std::string> nodes, targets, fps;
        std::vector<std::int64_t> types, unlinked;
        for (const QopPushRow& p : move.handOn) {
            nodes.push_back(p.node);
            targets.push_back(p.target);
            types.push_back(p.packetType);
            fps.push_back(p.fingerprint);
            unlinked.push_back(p.unlinked ? 1 : 0);
        }
        calls.push_back({"put_pushes", false, {Param::byteas(nodes), Param::byteas(targets), Param::ids(types),
                                               Param::byteas(fps), Param::ids(unlinked)}});
        // Sent within the transaction because Postgres delivers notifications at commit: a node
        // woken by one finds the pushes already there.
        calls.push_back({"push_notify", false, {Param::byteas(nodes)}});
    }
    if (!move.taken.empty()) calls.push_back({"drop_pushes", false, {Param::ids(move.taken)}});
    calls.push_back({"commit", false, {}});
    if (pipeline(calls, "move pushes", nullptr, nullptr, true)) return true;
    // The reason for the failure is put back after the rollback, so the caller sees why the move
    // failed. The rollback's own result is dropped, and without a live connection none is sent, as
    // the server ends the transaction itself.
    const std::string keep = mError;
    if (mUp) PQclear(PQexec(mConn, "ROLLBACK"));
    mError = keep;
    return false;
}

bool QopPgStore::loadOwed(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes) {
    if (batchStarted()) {
        mError = "no owed pushes loaded inside a batch";
        return false;
    }
    // Pruning comes first, so the load and its limit see the table as pruned. If it fails, nothing
    // is loaded.
    if (!ready() || !run("prune_owed", {Param::bytes(node)}, "load owed pushes")) return false;
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("load_owed", {Param::bytes(node), Param::i64(most)});
    if (!r.ok() || r.cols() != kPgPushColumnCount) return fail("load owed pushes", &r);
    // No ids are asked for: an owed push is settled by its node, target, type, identity and
    // fingerprint, as owedParams passes them, not by an id.
    return pushesOf(r, pushes, nullptr) || fail("load owed pushes: a value of unexpected size");
}

// Repeated calls for the same node cost nothing once the LISTEN has succeeded. The node is noted
// and the flag cleared before the attempt, so a failed one is tried again at the next call.
bool QopPgStore::listenForPushes(const std::string& node) {
    if (mPushNode == node && mPushListening) return true;
    mPushNode = node;
    mPushListening = false;
    if (!mListen) return true;  // listened to at the next connection
    Result r(PQexec(mListen, pushListenSql().c_str()));
    if (!r.ok()) return fail("listen for pushes", &r);
    mPushListening = true;
    return true;
}

// A channel name is an identifier and cannot be bound as a parameter, so the node's bytes go in as
// hex, which holds no quote that could end the name. Bytes 0x0a 0xff become "0aff"; a 16-byte HIT
// gives 32 digits.
std::string QopPgStore::pushListenSql() const {
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    // Unsigned, since a signed char of 0x80 or more would give a negative index into kHex.
    for (unsigned char c : mPushNode) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return "LISTEN \"" + std::string(kPgPushChannelPrefix) + hex + "\"";
}

// Returns -1 for failure, so the result must be tested before it serves as a cursor.
std::int64_t QopPgStore::feedCursorNow() {
    if (batchStarted()) {
        mError = "no feed cursor inside a batch";
        return -1;
    }
    if (!ready()) return -1;
    Result r = exec("feed_now", {});
    // The comma drops the false of fail, which is called for the error text, and yields -1.
    if (!r.ok() || r.rows() != 1) return fail("read feed cursor", &r), -1;
    const std::int64_t v = r.i64(0, 0);
    return r.bad() ? -1 : v;
}

}  // namespace qbxop
