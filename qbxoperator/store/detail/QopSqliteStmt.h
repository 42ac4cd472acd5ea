/*
 * Keeps an SQLite statement prepared for repeated use and runs a caller's steps between the
 * store's begin and commit. Check ok() after construction, bind values by their index from 1, then
 * call run(), or step() for rows followed by reset(). A transaction whose body returns false is
 * rolled back.
 */
#pragma once
// QopSqliteStore's prepared statements and its one-call transaction, shared
// by the files of its concerns.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "QopSqliteStore.h"

namespace qbxop {

// One prepared statement, reset after each use.
class QopSqliteStore::Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &mSt, nullptr) != SQLITE_OK) mSt = nullptr;
    }
    ~Stmt() { sqlite3_finalize(mSt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return mSt != nullptr; }
    void reset() {
        sqlite3_reset(mSt);
        sqlite3_clear_bindings(mSt);
    }
    // SQLITE_TRANSIENT has SQLite copy the bytes, so b may be gone before the step.
    void blob(int i, const std::string& b) { sqlite3_bind_blob(mSt, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT); }
    void i64(int i, std::int64_t v) { sqlite3_bind_int64(mSt, i, v); }
    int step() { return sqlite3_step(mSt); }
    // Runs a statement that returns no rows.
    bool run() {
        const int rc = step();
        // Reset on failure too, so the statement can be bound again and holds no old values.
        reset();
        return rc == SQLITE_DONE;
    }
    std::int64_t colI64(int c) const { return sqlite3_column_int64(mSt, c); }
    std::string colBlob(int c) const {
        // SQLite gives a null pointer for NULL and for a blob of no bytes; both read as empty.
        const void* p = sqlite3_column_blob(mSt, c);
        const int n = sqlite3_column_bytes(mSt, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* mSt = nullptr;
};

template <class Body>
bool QopSqliteStore::transaction(const char* what, Body body) {
    if (mInBatch) {
        mError = std::string("no ") + what + " inside a batch";
        return false;
    }
    if (!mBegin->run()) return fail("begin");
    if (!body()) {
        // The body's error is the one to report, whatever the rollback does to mError.
        const std::string keep = mError;
        mRollback->run();
        mError = keep;
        return false;
    }
    return mCommit->run() || fail("commit");
}

}  // namespace qbxop
