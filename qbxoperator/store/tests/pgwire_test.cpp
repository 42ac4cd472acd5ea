// The shared store's libpq binding alone: parameters as the server reads
// them, binary results read with their lengths checked (results built in
// memory, no server), and a pipeline's answers, errors and ids on a private
// cluster (skipped where PostgreSQL 15 is not installed).
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <limits>
#include <optional>

#include "QopPgCluster.h"
#include "StoreTestRows.h"
#include "detail/QopPgWire.h"

using namespace qbxop;
using namespace qoptest;

namespace {

// Taking unsigned char lets values such as 0xff be written without a narrowing error, and building
// from the iterator range keeps zero bytes that a C string would stop at.
std::string be(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

}  // namespace

// Integers go as eight bytes, most significant first, so -2 becomes seven ff bytes and fe. Arrays
// go as text literals: a bytea element is quoted hex with its backslash doubled, because the array
// parser removes one and bytea input must still see \x. The bytes k, 0, ff, quote, backslash,
// comma, brace thus become 6b00ff225c2c7b, with nothing left in them that array syntax could
// misread.
TEST(QopPgWire, ParametersAreTheBytesTheServerReads) {
    struct Case {
        const char* name;
        QopPgParam param;
        std::string value;
        // True when the value is sent in text format, as the arrays are; false for binary.
        bool text;
    } cases[] = {
        {"int8 zero", QopPgParam::i64(0), std::string(8, '\0'), false},
        {"int8 big-endian", QopPgParam::i64(0x0102030405060708LL), be({1, 2, 3, 4, 5, 6, 7, 8}), false},
        {"int8 negative", QopPgParam::i64(-2), be({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}), false},
        {"int8 smallest", QopPgParam::i64(std::numeric_limits<std::int64_t>::min()), be({0x80, 0, 0, 0, 0, 0, 0, 0}),
         false},
        {"bytes as they are", QopPgParam::bytes(std::string("a\0b", 3)), std::string("a\0b", 3), false},
        {"no ids", QopPgParam::ids({}), "{}", true},
        {"ids", QopPgParam::ids({1, -2, std::numeric_limits<std::int64_t>::min()}), "{1,-2,-9223372036854775808}",
         true},
        {"no byteas", QopPgParam::byteas({}), "{}", true},
        {"byteas in hex only", QopPgParam::byteas({"", std::string("k\0\xff\"\\,{", 7)}),
         "{\"\\\\x\",\"\\\\x6b00ff225c2c7b\"}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.param.value, c.value);
        EXPECT_EQ(c.param.text, c.text);
        EXPECT_FALSE(c.param.null);
    }
    // Null is a flag of its own, which keeps a NULL apart from a value of length zero.
    EXPECT_TRUE(QopPgParam::nullBytes().null);
}

// The cell's length picks the type: 8, 4 and 2 bytes are sign-extended, so ff ff ff fe gives -2,
// while a single byte is unsigned, so 80 gives 128. NULL reads as 0 and leaves the result good; an
// empty cell is not NULL and, like three or nine bytes, has no integer type, so it reads as 0 and
// marks the result bad.
TEST(QopPgWire, IntegersAreReadByTheirLengthAndOthersMarkTheResultBad) {
    struct Case {
        const char* name;
        PgCell cell;
        std::int64_t value;
        bool bad;
    } cases[] = {
        {"int8", be({0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), std::numeric_limits<std::int64_t>::max(), false},
        {"negative int8", be({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}), -2, false},
        {"negative int4", be({0xff, 0xff, 0xff, 0xfe}), -2, false},
        {"int4", be({0x00, 0x01, 0x00, 0x00}), 65536, false},
        {"negative int2", be({0x80, 0x00}), -32768, false},
        {"bool true", be({0x01}), 1, false},
        {"a byte is not signed", be({0x80}), 128, false},
        {"NULL", std::nullopt, 0, false},
        {"three bytes", be({1, 2, 3}), 0, true},
        {"empty", std::string(), 0, true},
        {"nine bytes", std::string(9, '\x01'), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QopPgResult r = binaryResult(1, {{c.cell}});
        ASSERT_TRUE(r.ok());
        // The read has to come before the check of bad(), since it is the read that sets the mark.
        EXPECT_EQ(r.i64(0, 0), c.value);
        EXPECT_EQ(r.bad(), c.bad);
    }
}

TEST(QopPgWire, ReadsPastTheResultAreRefusedAndTheFailureSticks) {
    QopPgResult r = binaryResult(2, {{be({0, 0, 0, 0, 0, 0, 0, 7}), std::string("x\0y", 3)}, {std::nullopt, std::nullopt}});
    EXPECT_EQ(r.rows(), 2);
    EXPECT_EQ(r.cols(), 2);
    EXPECT_EQ(r.bytes(0, 1), std::string("x\0y", 3)) << "bytes with a zero among them";
    EXPECT_EQ(r.bytes(1, 1), "") << "NULL";
    // Neither the embedded zero nor the NULL counts as a failed read.
    EXPECT_FALSE(r.bad());
    struct Case {
        const char* name;
        int row, col;
    } outside[] = {{"row past the end", 2, 0}, {"negative row", -1, 0}, {"column past the end", 0, 2},
                   {"negative column", 0, -1}};
    for (const Case& c : outside) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh result, because one refused read spoils the result for good.
        // Cell (0, 0) holds 7, so a 0 read from it afterwards can only come from the mark.
        QopPgResult one = binaryResult(2, {{be({0, 0, 0, 0, 0, 0, 0, 7}), std::string("x")}});
        EXPECT_EQ(one.i64(c.row, c.col), 0);
        EXPECT_TRUE(one.bad());
        // Sticky: what follows reads nothing either.
        EXPECT_EQ(one.i64(0, 0), 0);
        EXPECT_EQ(one.bytes(0, 1), "");
        EXPECT_TRUE(one.bad());
    }
    // A default-built result has no rows, so even cell (0, 0) lies outside it and reading it marks
    // it bad.
    QopPgResult none;
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.message(), "no result");
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(none.i64(0, 0), 0);
    EXPECT_TRUE(none.bad());
}

namespace {

// Statements named by their own text: sent unprepared.
const std::string* asText(const char* name) {
    // One buffer per thread backs the returned pointer, and the next call overwrites it. A caller
    // must therefore hand one statement's text to libpq before asking for the next.
    static thread_local std::string text;
    text = name;
    return &text;
}

class PgWireServer : public ::testing::Test {
protected:
    void SetUp() override {
        QopPgCluster& pg = QopPgCluster::shared();
        // Skipping here returns before a connection is made, and the test body does not run.
        if (!pg.ok()) GTEST_SKIP() << pg.why();
        std::string err;
        ASSERT_TRUE(pg.createDatabase("pgwire", mConninfo, err)) << err;
        mConn = PQconnectdb(mConninfo.c_str());
        ASSERT_EQ(PQstatus(mConn), CONNECTION_OK) << PQerrorMessage(mConn);
    }
    // Runs after a skipped SetUp too; mConn is then still null, which PQfinish accepts.
    void TearDown() override { PQfinish(mConn); }
    // Sends the calls (the first `owed` of them another caller's) and reads
    // every answer.
    QopPgPipe run(const std::vector<QopPgCall>& calls, std::size_t owed = 0) {
        QopPgPipe p;
        // Has to be set before the answers are read, since it decides which of them count as the
        // other caller's.
        p.owed = owed;
        EXPECT_TRUE(QopPgPipe::enter(mConn));
        p.send(mConn, calls, asText);
        // True means that the answers are all in, not that the calls succeeded: a pipeline with a
        // failed call also ends this way, and p.ok tells the two apart.
        EXPECT_TRUE(p.read(mConn, true));
        // libpq refuses to leave pipeline mode while results are still unread, so this follows the
        // full read.
        EXPECT_TRUE(p.leave(mConn));
        return p;
    }
    std::string mConninfo;
    PGconn* mConn = nullptr;
};

}  // namespace

TEST_F(PgWireServer, ArraysOfAnyBytesAndIntegersComeBackAsSent) {
    const std::vector<std::string> bytes{"", std::string("\0", 1), "\"\\,{} NULL", std::string("\xff\x80\x7f", 3)};
    const std::vector<std::int64_t> ints{0, -1, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max()};
    // The second call is flagged as inserting, so its rows are also gathered in p.ids. The IS NULL
    // column comes back as a one-byte bool, which i64 reads as 1.
    QopPgPipe p = run({{"SELECT unnest($1::bytea[])", false, {QopPgParam::byteas(bytes)}},
                       {"SELECT unnest($1::int8[])", true, {QopPgParam::ids(ints)}},
                       {"SELECT $1::int8, $2::bytea, $3::bytea IS NULL", false,
                        {QopPgParam::i64(-5), QopPgParam::bytes(std::string("\0a", 2)), QopPgParam::nullBytes()}}});
    ASSERT_TRUE(p.ok) << p.firstError;
    ASSERT_EQ(p.results.size(), 3u);
    ASSERT_EQ(p.results[0].rows(), static_cast<int>(bytes.size()));
    for (int i = 0; i < p.results[0].rows(); ++i) EXPECT_EQ(p.results[0].bytes(i, 0), bytes[i]) << i;
    EXPECT_EQ(p.ids, ints) << "an inserting call's ids are collected";
    EXPECT_EQ(p.results[2].i64(0, 0), -5);
    EXPECT_EQ(p.results[2].bytes(0, 1), std::string("\0a", 2));
    EXPECT_EQ(p.results[2].i64(0, 2), 1);
    EXPECT_FALSE(p.results[0].bad() || p.results[2].bad());
}

// With one call owed, its ids go to txIds and it gets no entry in results, so three calls leave
// two results. Calls after a failure are not run but keep their entries: in the second case both
// the failed call and the skipped one are counted. When the owed call itself fails, ok is false as
// well and deferredError is set.
TEST_F(PgWireServer, TheFirstErrorIsKeptAndTheOwedCallsAreToldApart) {
    struct Case {
        const char* name;
        std::vector<QopPgCall> calls;
        std::size_t owed;
        bool ok;
        std::string first;     // in the first error
        bool deferred;         // the error was an owed call's
        std::vector<std::int64_t> ids, txIds;
        std::size_t results;
    } cases[] = {
        {"every call runs",
         {{"SELECT unnest('{7,8}'::int8[])", true, {}}, {"SELECT 1", false, {}}, {"SELECT unnest('{9}'::int8[])", true, {}}},
         1, true, "", false, {9}, {7, 8}, 2},
        {"a later call fails, the rest do not run",
         {{"SELECT unnest('{7}'::int8[])", true, {}}, {"SELECT 1/0", false, {}}, {"SELECT 2/0::int8", false, {}}},
         1, false, "division by zero", false, {}, {7}, 2},
        {"an owed call fails",
         {{"SELECT 1/0", false, {}}, {"SELECT unnest('{9}'::int8[])", true, {}}}, 1, false, "division by zero", true,
         {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QopPgPipe p = run(c.calls, c.owed);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_NE(p.firstError.find(c.first), std::string::npos) << p.firstError;
        // Searching for an empty text succeeds in any string, so this check is what catches an
        // unexpected error in a case that expects none.
        EXPECT_EQ(p.firstError.empty(), c.first.empty());
        EXPECT_EQ(!p.deferredError.empty(), c.deferred) << p.deferredError;
        EXPECT_EQ(p.ids, c.ids);
        EXPECT_EQ(p.txIds, c.txIds);
        EXPECT_EQ(p.results.size(), c.results);
        // The connection is usable after it.
        QopPgResult r(PQexecParams(mConn, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 1));
        // PQexecParams fails in pipeline mode, so a good answer also shows that the mode was
        // really left.
        EXPECT_TRUE(r.ok()) << r.message();
    }
}

TEST_F(PgWireServer, AnswersNotYetThereAreReadLaterWithoutWaiting) {
    // Another connection holds the lock the pipeline's call waits for.
    PGconn* holder = PQconnectdb(mConninfo.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    // Advisory locks belong to a session, which could take its own lock again at once; only a
    // second connection makes the pipeline wait.
    PQclear(PQexec(holder, "SELECT pg_advisory_lock(4242)"));
    QopPgPipe p;
    ASSERT_TRUE(QopPgPipe::enter(mConn));
    p.send(mConn, {{"SELECT pg_advisory_lock(4242)", false, {}}, {"SELECT 5::int8", false, {}}}, asText);
    EXPECT_FALSE(p.read(mConn, false)) << "the lock is held: no answer yet";
    EXPECT_FALSE(p.done);
    PQclear(PQexec(holder, "SELECT pg_advisory_unlock(4242)"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool over = false;
    // Readable data may be only part of the answers, so read is repeated until it reports the end.
    // The deadline turns a lost answer into a failure instead of a hang.
    while (!over && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{PQsocket(mConn), POLLIN, 0};
        ::poll(&fd, 1, 1000);
        over = p.read(mConn, false);
    }
    ASSERT_TRUE(over);
    EXPECT_TRUE(p.leave(mConn));
    ASSERT_TRUE(p.ok) << p.firstError;
    ASSERT_EQ(p.results.size(), 2u);
    // Entry 0 is the lock call's own answer, so the 5 is in entry 1.
    EXPECT_EQ(p.results[1].i64(0, 0), 5);
    PQfinish(holder);
}

TEST_F(PgWireServer, OneStatementRunsPreparedOrWithItsText) {
    QopPgResult text = qopPgExec(mConn, "SELECT $1::int8 + 1", {QopPgParam::i64(41)}, asText);
    ASSERT_TRUE(text.ok()) << text.message();
    EXPECT_EQ(text.i64(0, 0), 42);
    // Without a text function the name must be that of a statement prepared on this connection;
    // SQLSTATE 26000 is the server's answer to an unknown one.
    QopPgResult unknown = qopPgExec(mConn, "never_prepared", {}, nullptr);
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.sqlState(), "26000") << unknown.message();
    QopPgResult prepared(PQprepare(mConn, "plus_one", "SELECT $1::int8 + 1", 0, nullptr));
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    QopPgResult run = qopPgExec(mConn, "plus_one", {QopPgParam::i64(-1)}, nullptr);
    ASSERT_TRUE(run.ok()) << run.message();
    EXPECT_EQ(run.i64(0, 0), 0);
    // Needed beside the value check: -1 + 1 is 0, which is also what a refused read returns.
    EXPECT_FALSE(run.bad());
}
