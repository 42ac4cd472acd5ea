/*
 * Turns values into the parameters libpq takes, runs statements singly or as a pipeline, and reads
 * binary results back. A pipeline goes through enter, send, read until it returns true, then
 * leave. Between calls, read keeps its place in next and inCall, so a caller that polls can come
 * back when more has arrived. Each result owns its PGresult and remembers a bad read in a flag, to
 * be looked at once the values are taken.
 */
#include "QopPgWire.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <utility>

namespace qbxop {

std::string qopPgTrimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    // A text of nothing but white space is already empty here, so only leading spaces and tabs
    // remain to be skipped.
    std::size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    return s.substr(b);
}

QopPgParam QopPgParam::i64(std::int64_t v) {
    QopPgParam p;
    p.value.resize(8);
    // The highest byte goes first: i = 0 shifts by 56, i = 7 by 0. The shift is done unsigned, so
    // -1 becomes eight 0xFF bytes.
    for (int i = 0; i < 8; ++i) p.value[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (56 - 8 * i));
    return p;
}

QopPgParam QopPgParam::bytes(const std::string& b) {
    QopPgParam p;
    p.value = b;
    return p;
}

QopPgParam QopPgParam::ids(const std::vector<std::int64_t>& v) {
    QopPgParam p;
    p.text = true;
    p.value = "{";
    for (std::size_t i = 0; i < v.size(); ++i) p.value += (i ? "," : "") + std::to_string(v[i]);
    p.value += "}";
    return p;
}

QopPgParam QopPgParam::byteas(const std::vector<std::string>& v) {
    static const char kHex[] = "0123456789abcdef";
    QopPgParam p;
    p.text = true;
    p.value = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The text sent is a quote, two backslashes and x: the array parser turns the two into
        // one, leaving the \x that starts bytea's hex form. Hex digits need no escaping, so any
        // byte may occur, zero included; an empty string becomes an empty bytea.
        p.value += i ? ",\"\\\\x" : "\"\\\\x";
        for (unsigned char c : v[i]) {
            p.value += kHex[c >> 4];
            p.value += kHex[c & 15];
        }
        p.value += '"';
    }
    p.value += "}";
    return p;
}

QopPgParam QopPgParam::nullBytes() {
    QopPgParam p;
    p.null = true;
    return p;
}

QopPgResult::~QopPgResult() { PQclear(mR); }

QopPgResult& QopPgResult::operator=(QopPgResult&& o) noexcept {
    // The old result goes to o, whose destructor clears it. The flag is copied, as it belongs to
    // the result taken over.
    std::swap(mR, o.mR);
    mBad = o.mBad;
    return *this;
}

bool QopPgResult::ok() const {
    // No result at all counts as a fatal error, and so does every status but the two below, such
    // as that of a call skipped in an aborted pipeline.
    const ExecStatusType st = mR ? PQresultStatus(mR) : PGRES_FATAL_ERROR;
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

std::string QopPgResult::message() const {
    return mR ? qopPgTrimmed(PQresultErrorMessage(mR)) : std::string("no result");
}

std::string QopPgResult::sqlState() const {
    const char* s = mR ? PQresultErrorField(mR, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

int QopPgResult::rows() const { return mR ? PQntuples(mR) : 0; }

int QopPgResult::cols() const { return mR ? PQnfields(mR) : 0; }

std::int64_t QopPgResult::affected() const {
    const char* n = mR ? PQcmdTuples(mR) : "";
    // The count comes as text and is empty for commands that have none, which reads as 0.
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

std::string QopPgResult::bytes(int row, int col) {
    if (!valid(row, col) || PQgetisnull(mR, row, col)) return "";
    return std::string(PQgetvalue(mR, row, col), static_cast<std::size_t>(PQgetlength(mR, row, col)));
}

std::int64_t QopPgResult::i64(int row, int col) {
    if (!valid(row, col) || PQgetisnull(mR, row, col)) return 0;
    const int len = PQgetlength(mR, row, col);
    if (len != 8 && len != 4 && len != 2 && len != 1) {
        mBad = true;
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(mR, row, col));
    // Starting from all ones extends the sign: an int2 of FF FE ends as -2. A single byte is a
    // bool and starts from 0; eight bytes push the starting value out entirely.
    std::uint64_t v = (p[0] & 0x80) && len > 1 ? ~0ULL : 0;  // sign of the narrower integers
    for (int i = 0; i < len; ++i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

bool QopPgResult::valid(int row, int col) {
    // Once set, the flag makes every later read give empty or 0, so a caller can read a whole row
    // and ask bad() once at the end.
    if (!mR || row < 0 || row >= PQntuples(mR) || col < 0 || col >= PQnfields(mR)) mBad = true;
    return !mBad;
}

namespace {

// libpq's view of a call's parameters (pointers into the call).
struct Values {
    // The pointers stay valid only while params lives unchanged. A null pointer is SQL NULL;
    // c_str() ends each value with the zero byte that libpq needs for text parameters, whose
    // length it ignores.
    explicit Values(const std::vector<QopPgParam>& params) {
        for (const QopPgParam& p : params) {
            values.push_back(p.null ? nullptr : p.value.c_str());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.text ? 0 : 1);
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

}  // namespace

QopPgResult qopPgExec(pg_conn* conn, const char* name, const std::vector<QopPgParam>& params, QopPgTextOf textOf) {
    const Values v(params);
    const int n = static_cast<int>(params.size());
    const std::string* text = textOf ? textOf(name) : nullptr;
    // The last argument, 1, asks for binary results, which i64() depends on. No parameter types
    // are given with a text, so the server infers them from the statement.
    return QopPgResult(text ? PQexecParams(conn, text->c_str(), n, nullptr, v.values.data(), v.lengths.data(),
                                           v.formats.data(), 1)
                            : PQexecPrepared(conn, name, n, v.values.data(), v.lengths.data(), v.formats.data(), 1));
}

bool QopPgPipe::enter(pg_conn* conn) { return PQenterPipelineMode(conn) == 1; }

void QopPgPipe::send(pg_conn* conn, const std::vector<QopPgCall>& calls, QopPgTextOf textOf) {
    bool all = true;
    for (const QopPgCall& c : calls) {
        returnsId.push_back(c.returnsId);
        const Values v(c.params);
        const int n = static_cast<int>(c.params.size());
        const std::string* text = textOf ? textOf(c.name) : nullptr;
        // After the first failed send no later call is sent, but returnsId still gets an entry for
        // each.
        all = all && (text ? PQsendQueryParams(conn, text->c_str(), n, nullptr, v.values.data(), v.lengths.data(),
                                               v.formats.data(), 1)
                           : PQsendQueryPrepared(conn, c.name, n, v.values.data(), v.lengths.data(),
                                                 v.formats.data(), 1)) == 1;
    }
    sent = ok = all && PQpipelineSync(conn) == 1;
}

bool QopPgPipe::read(pg_conn* conn, bool wait) {
    // Every call's answers up to the null that ends them, then the sync
    // point; the first error is the one to report (the calls after it did
    // not run).
    while (!done) {
        // Nothing more can come from a failed connection, so reading ends here instead of waiting;
        // leave() then returns false.
        if (!sent || !conn) {
            sent = false;
            done = true;
            break;
        }
        if (!wait && PQisBusy(conn)) {
            if (!PQconsumeInput(conn)) {
                sent = false;
                continue;
            }
            // Still busy after taking in what has arrived: PQgetResult would block, so the caller
            // must poll again.
            if (PQisBusy(conn)) return false;
        }
        if (next == returnsId.size()) {
            PQclear(PQgetResult(conn));  // the sync point
            done = true;
            break;
        }
        PGresult* got = PQgetResult(conn);
        // Only a call's first answer is used; further ones are cleared until the null that ends
        // the call.
        if (inCall && got) {
            PQclear(got);
            continue;
        }
        if (!inCall) {
            const bool some = got != nullptr;
            const std::size_t i = next;
            QopPgResult r(got);
            if (!r.ok()) {
                ok = false;
                if (firstError.empty()) firstError = r.message();
                if (i < owed && deferredError.empty()) deferredError = r.message();
            }
            // The index decides whose ids these are. With owed = 2, ids of calls 0 and 1 go to
            // txIds, and call 2's result becomes results[0].
            if (returnsId[i] && r.ok())
                for (int row = 0; row < r.rows(); ++row) (i < owed ? txIds : ids).push_back(r.i64(row, 0));
            if (i >= owed) results.push_back(std::move(r));
            inCall = true;
            // A null in place of a first answer also ends the call: it was recorded as failed
            // above and falls through to the next one.
            if (some) continue;
        }
        inCall = false;
        ++next;
        if (PQstatus(conn) == CONNECTION_BAD) sent = false;
    }
    return true;
}

bool QopPgPipe::leave(pg_conn* conn) const {
    // libpq refuses to leave pipeline mode while answers are unread, so read() must have returned
    // true first.
    return sent && PQexitPipelineMode(conn) == 1 && PQstatus(conn) != CONNECTION_BAD;
}

}  // namespace qbxop
