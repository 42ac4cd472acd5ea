#pragma once
// The shared store's catalogue of SQL: every statement by name (prepared at
// each connection, or sent with its text where a kept plan went bad), the
// session's settings, the advisory locks of keys and new creators, how a
// change or a group of keys becomes calls, and how the rows, leases and
// nodes the statements select are read back. No connection, no rule of the
// store: what to send when is QopPgStore's.
#include <cstdint>
#include <string>
#include <vector>

#include "QopStore.h"
#include "QopPgWire.h"

namespace qbxop {

struct QopPgStatement {
    const char* name;
    std::string sql;
    // Planned at each run, never from a kept plan: see qopPgTextOf.
    bool fresh = false;
};

// Every statement of the store.
const std::vector<QopPgStatement>& qopPgStatements();

// The text of a statement planned at each run, else null (the statement is
// prepared). A prepared statement keeps, after a few runs, a plan made for
// no values in particular, from the table's size at the time: made while a
// new store's datum table was small, the commit's feed stamp scanned the
// whole table for its ids at every commit, still after thousands of rows.
const std::string* qopPgTextOf(const char* name);

// Each session's settings, and the session's table of the rows its open
// transaction inserted (see the feed_stamp_tx statement).
std::string qopPgSessionSql();
// The schema's creation and upgrade lock, taken in a transaction.
std::string qopPgSchemaLockSql();

// The 64-bit advisory lock of a key (FNV-1a of its bytes).
std::int64_t qopPgKeyLock(const std::string& key);
// The second key of a new creator's two-key lock: 32 bits of the same hash
// of its HIT.
std::int64_t qopPgCreatorLock(const std::string& hit);

// The columns of the statements that select rows (the last one the feed's
// commit sequence, 0 outside the feed), and of those that select leases.
constexpr int kPgRowColumnCount = 13;
constexpr int kPgLeaseColumnCount = 5;
constexpr int kPgNodeColumnCount = 7;
// read_pushes and load_owed: a row's columns (its twelfth the push's id,
// 0 for an owed one), then the push's target, packet type and whether its
// machine was unlinked.
constexpr int kPgPushColumnCount = 16;

// The rows of a statement that selects rows, appended to rows; false (rows
// untouched) with the reason when the answer has another shape or a value
// of unexpected size. r must be ok().
bool qopPgReadRows(QopPgResult& r, std::vector<QopRow>& rows, std::string& error);
// The row in the first columns of row i (r.bad() when a value does not fit).
QopRow qopPgRowAt(QopPgResult& r, int i);
// The lease or node in row i (r.bad() when it does not fit).
QopLease qopPgLeaseAt(QopPgResult& r, int i);
QopNodeEntry qopPgNodeAt(QopPgResult& r, int i);

// The writes of a change: its deletes, hides and insert (with the creator
// guard the insert holds to the transaction's end).
void qopPgChangeCalls(const QopChange& change, std::vector<QopPgCall>& calls);
// One insert of the rows (a statement of arrays for several); nothing for none.
void qopPgInsertCall(const std::vector<QopRow>& rows, std::vector<QopPgCall>& calls);
// The calls that read several keys' rows in one statement; returns the
// index of the call whose answer holds them.
std::size_t qopPgLoadKeysCalls(const std::vector<std::string>& keys, std::vector<QopPgCall>& calls);

}  // namespace qbxop
