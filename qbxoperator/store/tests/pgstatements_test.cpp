// The shared store's catalogue of statements alone: the advisory locks of
// keys and new creators, which statements are planned at each run, how rows
// and changes become calls and how selected rows are read back (results
// built in memory), and, on a private cluster, that every statement
// prepares over the schema and takes the parameters its calls give.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <map>
#include <set>

#include "QopPgCluster.h"
#include "QopPgStore.h"
#include "QopTestKit.h"
#include "StoreTestRows.h"
#include "detail/QopPgStatements.h"

using namespace qbxop;
using namespace qoptest;

namespace {

// Expected and forged values go through the store's own encoder, so the tests check which value
// lands in which place, not the encoding itself.
std::string be64(std::int64_t v) { return QopPgParam::i64(v).value; }

// A result of the row statements' columns made in memory; cols and idBytes
// (the id's width, 8) forge answers of another shape.
QopPgResult rowResult(const QopRow& r, std::int64_t cseq, int cols = kPgRowColumnCount, int idBytes = 8) {
    // The order is that of the columns read back, id first and the feed's sequence last. An id of
    // n bytes keeps the last n of the eight: for 3, substr(5) drops the five high bytes.
    const std::string values[] = {be64(r.id).substr(8 - idBytes), r.key, r.fingerprint, be64(r.pnvk), r.putter,
                                  be64(r.nonce), be64(r.ctimeUs), be64(r.ttl), be64(r.expiryUs),
                                  std::string(1, r.hidden ? '\1' : '\0'), r.datum, r.creator, be64(cseq)};
    // A smaller cols cuts from the end, so one column short loses the sequence. It must not exceed
    // the length of values.
    return binaryResult(cols, {std::vector<PgCell>(values, values + cols)});
}

QopRow sampleRow(int i) {
    QopRow r;
    r.id = 40 + i;
    // The explicit length keeps the zero byte, where a plain C string would end; row 1's key is
    // thus five bytes long.
    r.key = std::string("key\0", 4) + std::to_string(i);
    r.fingerprint = std::string(20, static_cast<char>('f' + i));
    // This is 4294967280, above the signed 32-bit range: passed through an int32 it would come
    // back as -16.
    r.pnvk = 0xfffffff0u;
    // The byte 0xfe occurs in no valid UTF-8, so a putter handled as text instead of bytes would
    // not pass.
    r.putter = std::string(16, '\xfe');
    r.nonce = -1;
    r.ctimeUs = kT0;
    r.ttl = 600;
    // 600 seconds in microseconds, to agree with the ttl above.
    r.expiryUs = kT0 + 600000000LL;
    r.hidden = i % 2 == 1;
    r.datum = "datum " + std::to_string(i);
    r.creator = "host id";
    if (i == 1) r.node = std::string(16, '\x0d');
    return r;
}

}  // namespace

TEST(QopPgStatements, KeyAndCreatorLocksAreTheFnv1aHashOfTheBytes) {
    // The empty input leaves the hash at its starting value, the FNV-1a offset basis.
    struct Case {
        std::string bytes;
        std::uint64_t fnv;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(static_cast<std::uint64_t>(qopPgKeyLock(c.bytes)), c.fnv);
        // For "a" the low half is 0x8601ec8c, whose top bit is set, so the expected lock is
        // negative: -2046694260.
        EXPECT_EQ(qopPgCreatorLock(c.bytes), static_cast<std::int32_t>(static_cast<std::uint32_t>(c.fnv)))
            << "the creator's lock is the low 32 bits, signed as the server's int4";
    }
    EXPECT_NE(qopPgKeyLock(std::string("a\0", 2)), qopPgKeyLock("a")) << "every byte counts, zeros too";
}

TEST(QopPgStatements, NamesAreUniqueAndOnlyTheFeedStampsAndANodesRowsArePlannedAtEachRun) {
    std::set<std::string> names, fresh;
    for (const QopPgStatement& s : qopPgStatements()) {
        // A session refuses to prepare a second statement under a name already in use.
        EXPECT_TRUE(names.insert(s.name).second) << "twice: " << s.name;
        // The lookup gives SQL text for a statement marked fresh and null for the others, so the
        // flag and the lookup must agree in both directions.
        const std::string* text = qopPgTextOf(s.name);
        EXPECT_EQ(text != nullptr, s.fresh) << s.name;
        if (text) {
            EXPECT_EQ(*text, s.sql);
            fresh.insert(s.name);
        }
    }
    // The whole set is compared, so marking another statement fresh, or unmarking one of these,
    // means changing this list too.
    EXPECT_EQ(fresh, (std::set<std::string>{"feed_stamp", "feed_stamp_tx", "rows_of_node", "load_owed"}));
    EXPECT_EQ(qopPgTextOf("no such statement"), nullptr);
}

TEST(QopPgStatements, RowsAreReadBackAsWrittenAndOtherShapesAreRefused) {
    const QopRow want = sampleRow(1);
    {
        QopPgResult r = rowResult(want, 77);
        std::vector<QopRow> rows;
        std::string error;
        ASSERT_TRUE(qopPgReadRows(r, rows, error)) << error;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, want.id);
        expectSameRow(rows[0], want);
        EXPECT_EQ(r.i64(0, kPgRowColumnCount - 1), 77) << "the feed's sequence in the last column";
    }
    struct Case {
        const char* name;
        int cols, idBytes;
        const char* error;
    } bad[] = {
        {"a column short", kPgRowColumnCount - 1, 8, "read: unexpected columns from the server"},
        {"an id of three bytes", kPgRowColumnCount, 3, "read: a value of unexpected size from the server"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        QopPgResult r = rowResult(want, 1, c.cols, c.idBytes);
        // The list already holds a row: after a refusal it must still have one, neither emptied
        // nor added to.
        std::vector<QopRow> rows{sampleRow(0)};
        std::string error;
        EXPECT_FALSE(qopPgReadRows(r, rows, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(rows.size(), 1u) << "nothing of a bad answer is kept";
    }
}

TEST(QopPgStatements, AChangeIsItsDeletesHidesAndOneGuardedInsert) {
    QopChange change;
    change.remove = {3, 4};
    change.hide = {5};
    change.insert = sampleRow(2);
    std::vector<QopPgCall> calls;
    qopPgChangeCalls(change, calls);
    std::vector<std::string> names;
    for (const QopPgCall& c : calls) names.push_back(c.name);
    // Each removed id gets a delete of its own, in list order, so the hide is at index 2 and the
    // insert comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"delete", "delete", "hide", "creator_guard", "insert"}));
    EXPECT_EQ(calls[0].params[0].value, be64(3));
    EXPECT_EQ(calls[2].params[0].value, be64(5));
    const QopPgCall& ins = calls.back();
    EXPECT_TRUE(ins.returnsId);
    ASSERT_EQ(ins.params.size(), 12u);
    const QopRow& r = *change.insert;
    // The row's id (42 here) is not among the parameters; the call is marked as returning one
    // instead. Row 2 is even, hence not hidden, which gives the 0 in ninth place.
    const std::string want[] = {r.key,        r.fingerprint, be64(r.pnvk), r.putter,  be64(r.nonce), be64(r.ctimeUs),
                                be64(r.ttl), be64(r.expiryUs), be64(0),    r.datum,   r.creator,     r.node};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(ins.params[i].value, want[i]) << "$" << i + 1;
        EXPECT_FALSE(ins.params[i].text);
    }

    // The builders append to the list, so it is emptied between cases. No rows must give no call
    // at all.
    calls.clear();
    qopPgInsertCall({}, calls);
    EXPECT_TRUE(calls.empty());
    // Two rows still make one call: each of the twelve parameters is an array in text form with
    // one element per row, where the single insert sends binary values.
    qopPgInsertCall({sampleRow(0), sampleRow(1)}, calls);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].name, "insert_many");
    ASSERT_EQ(calls[0].params.size(), 12u);
    for (const QopPgParam& p : calls[0].params) EXPECT_TRUE(p.text);
    EXPECT_EQ(calls[0].params[0].value, QopPgParam::byteas({sampleRow(0).key, sampleRow(1).key}).value);
    EXPECT_EQ(calls[0].params[2].value, "{4294967280,4294967280}") << "pnvk unsigned";
    EXPECT_EQ(calls[0].params[8].value, "{0,1}") << "hidden";
    EXPECT_EQ(calls[0].params[11].value, QopPgParam::byteas({"", sampleRow(1).node}).value)
        << "the node of each row, empty for the feed's";

    calls.clear();
    // The returned index tells which call is the load itself; with the two seqscan calls around
    // it, that is 1.
    const std::size_t at = qopPgLoadKeysCalls({"a", "b"}, calls);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_STREQ(calls[at].name, "load_keys");
    EXPECT_STREQ(calls.front().name, "seqscan_off");
    EXPECT_STREQ(calls.back().name, "seqscan_on");
}

// Every statement prepares over the current schema, and the calls built
// for it give it as many parameters as it takes.
TEST(QopPgStatements, EveryStatementPreparesAndTakesTheParametersItsCallsGive) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("catalogue", conninfo, err)) << err;
    // Opened just to create the schema; the store is dropped at once, and the test goes on over a
    // plain libpq connection.
    ASSERT_TRUE(QopPgStore::open(conninfo, true, err)) << err;
    PGconn* c = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    PQclear(PQexec(c, qopPgSessionSql().c_str()));
    std::map<std::string, int> takes;
    for (const QopPgStatement& s : qopPgStatements()) {
        // No parameter types are given, so the server infers them from the SQL and the schema.
        QopPgResult p(PQprepare(c, s.name, s.sql.c_str(), 0, nullptr));
        ASSERT_TRUE(p.ok()) << s.name << ": " << p.message();
        PGresult* described = PQdescribePrepared(c, s.name);
        // The count is the server's own, taken from the prepared statement rather than from the
        // catalogue.
        takes[s.name] = PQnparams(described);
        PQclear(described);
    }
    QopChange change;
    change.remove = {1};
    change.hide = {2};
    change.insert = sampleRow(0);
    std::vector<QopPgCall> calls;
    qopPgChangeCalls(change, calls);
    qopPgInsertCall({sampleRow(0), sampleRow(1)}, calls);
    qopPgLoadKeysCalls({"k"}, calls);
    for (const QopPgCall& call : calls) {
        // Checked before the lookup below, because operator[] would add an unknown name with 0,
        // and a call without parameters would then match.
        ASSERT_EQ(takes.count(call.name), 1u) << call.name;
        EXPECT_EQ(static_cast<int>(call.params.size()), takes[call.name]) << call.name;
    }
    PQfinish(c);
}
