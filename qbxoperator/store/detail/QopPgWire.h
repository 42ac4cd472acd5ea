#pragma once
// libpq's side of the shared store, knowing no statement and no rule of it:
// - QopPgParam: a parameter as the server reads it (8-byte big-endian
//   integers and raw bytes in binary; arrays of them in text format);
// - QopPgResult: a result in binary format whose readers check the length
//   the server sent and set a sticky failure instead of reading past it;
// - QopPgPipe: named statements sent together in libpq's pipeline mode and
//   answered in one round trip, its answers read with or without waiting.
#include <cstdint>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace qbxop {

// Text without the white space around it (libpq's messages end in a newline).
std::string qopPgTrimmed(std::string s);

// One parameter of a statement.
struct QopPgParam {
    std::string value;
    bool null = false;
    bool text = false;  // sent in text format (arrays)

    static QopPgParam i64(std::int64_t v);
    static QopPgParam bytes(const std::string& b);
    // An int8[] in text format: "{1,2,3}".
    static QopPgParam ids(const std::vector<std::int64_t>& v);
    // A bytea[] in text format: {"\\x6b6579",...} (hex digits only).
    static QopPgParam byteas(const std::vector<std::string>& v);
    static QopPgParam nullBytes();
};

// A result in binary format (owns the libpq result).
class QopPgResult {
public:
    explicit QopPgResult(pg_result* r = nullptr) : mR(r) {}
    ~QopPgResult();
    QopPgResult(QopPgResult&& o) noexcept : mR(o.mR), mBad(o.mBad) { o.mR = nullptr; }
    QopPgResult& operator=(QopPgResult&& o) noexcept;
    QopPgResult(const QopPgResult&) = delete;
    QopPgResult& operator=(const QopPgResult&) = delete;

    // The statement ran (with or without rows).
    bool ok() const;
    std::string message() const;
    std::string sqlState() const;
    int rows() const;
    int cols() const;
    // The rows a write changed, as the server's command tag says.
    std::int64_t affected() const;
    // A read went past the result or met a value of unexpected size.
    bool bad() const { return mBad; }

    // The value's bytes; NULL reads as empty.
    std::string bytes(int row, int col);
    // int8, int4, int2 or bool, by the length sent; NULL reads as 0.
    std::int64_t i64(int row, int col);

private:
    bool valid(int row, int col);
    pg_result* mR;
    bool mBad = false;
};

// A statement by name, with its parameters. returnsId: an insert whose
// rows' ids (its first column) are collected.
struct QopPgCall {
    const char* name;
    bool returnsId;
    std::vector<QopPgParam> params;
};

// The text of a statement sent with its text (planned at each run), or null
// for a statement prepared under its name.
using QopPgTextOf = const std::string* (*)(const char* name);

// One statement, waited for: prepared, or with its text when textOf gives one.
QopPgResult qopPgExec(pg_conn* conn, const char* name, const std::vector<QopPgParam>& params, QopPgTextOf textOf);

// A pipeline sent and the answers read of it so far. The first `owed` calls
// are another caller's (a batch's writes sent ahead of the next statements):
// their results are not kept, their ids go to txIds and their first error
// to deferredError.
struct QopPgPipe {
    const char* what = "";
    std::vector<bool> returnsId;  // of every call sent
    std::size_t owed = 0;
    std::size_t next = 0;         // the call whose answers are read now
    bool inCall = false;          // its first answer was read
    bool sent = true;             // false: the connection failed under it
    bool ok = true;
    bool done = false;            // its sync point was read
    std::vector<QopPgResult> results;      // of the calls after owed
    std::vector<std::int64_t> ids, txIds;  // inserted by those calls, by the owed ones
    std::string firstError, deferredError;  // as the server wrote them

    // Pipeline mode, entered before send: false when it cannot be.
    static bool enter(pg_conn* conn);
    // Sends every call and the sync point (the connection blocks until all
    // of it is sent); a failure shows as !sent when the answers are read.
    void send(pg_conn* conn, const std::vector<QopPgCall>& calls, QopPgTextOf textOf);
    // Reads answers up to the sync point; without wait, only what has come:
    // false while answers are still due. A statement's error makes the
    // server skip the rest (their answers are empty); the first is kept.
    bool read(pg_conn* conn, bool wait);
    // Leaves pipeline mode: false when the connection broke under the pipe.
    bool leave(pg_conn* conn) const;
};

}  // namespace qbxop
