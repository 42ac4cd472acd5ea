// What only the PostgreSQL store shows: the private cluster the tests run
// on, the connection string and its file, a lost connection and its return,
// schema versions and two nodes that create the schema at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "JprWaitFor.h"
#include "QopPgCluster.h"
#include "QopPgSchema.h"
#include "QopPgStore.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;

namespace {

QopRow pgRow(const std::string& key, int i) {
    QopRow r;
    r.key = key;
    r.fingerprint = key + "/" + std::to_string(i);
    r.fingerprint.resize(20, '-');
    r.putter = std::string(16, 'q');
    r.nonce = i;
    r.ctimeUs = kT0;
    r.ttl = 600;
    r.expiryUs = kT0 + 600000000LL;
    r.datum = "d" + std::to_string(i);
    r.creator = "creator";
    return r;
}

// The id of the one row under key; -1 when there is not exactly one.
std::int64_t idOf(QopStore& s, const std::string& key) {
    std::vector<QopRow> rows;
    EXPECT_TRUE(s.loadKey(key, rows));
    return rows.size() == 1 ? rows[0].id : -1;
}

QopChange insertPg(const QopRow& r) {
    QopChange c;
    c.insert = r;
    return c;
}

// The state changes a store reported, in order.
struct Events {
    std::vector<std::pair<bool, std::string>> seen;
    QopStateHook hook() {
        return [this](bool up, const std::string& text) { seen.emplace_back(up, text); };
    }
};

}  // namespace

TEST(QopPgCluster, RunsAsAnotherUserAndAsksForThePassword) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, who;
    ASSERT_TRUE(pg.exec("postgres", "SELECT current_user", &who, err)) << err;
    EXPECT_EQ(who, pg.user());
    std::string owner;
    ASSERT_TRUE(pg.exec("postgres", "SELECT pg_catalog.current_setting('data_directory')", &owner, err)) << err;
    struct stat st {};
    ASSERT_EQ(::stat(owner.c_str(), &st), 0) << owner;
    if (::geteuid() == 0) {
        EXPECT_NE(st.st_uid, 0u) << "the server must not run as root";
    }
    EXPECT_EQ(st.st_mode & 077, 0u) << "the data directory is the server's alone";
    // A wrong password is refused over TCP and the Unix socket alike.
    const Ran tcp = runShell("PGPASSWORD=wrong psql -w -h 127.0.0.1 -p " + std::to_string(pg.port()) + " -U " +
                             pg.user() + " -d postgres -c 'SELECT 1'");
    EXPECT_NE(tcp.status, 0) << tcp.out;
    EXPECT_NE(tcp.out.find("password authentication failed"), std::string::npos) << tcp.out;
    const Ran sock = runShell("psql -w -h '" + pg.dir() + "' -p " + std::to_string(pg.port()) + " -U " + pg.user() +
                              " -d postgres -c 'SELECT 1'");
    EXPECT_NE(sock.status, 0) << sock.out;
}

TEST(QopPgCluster, RemovesItsDirectoryAndServer) {
    if (QopPgCluster::binDir().empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    std::string dir;
    int port = 0;
    {
        QopPgCluster pg(QopPgCluster::Options{false});
        ASSERT_TRUE(pg.ok()) << pg.why();
        dir = pg.dir();
        port = pg.port();
        std::string err, conninfo;
        ASSERT_TRUE(pg.createDatabase("scratch", conninfo, err)) << err;
        EXPECT_TRUE(pg.exec("scratch", "CREATE TABLE t(x int)", nullptr, err)) << err;
    }
    struct stat st {};
    EXPECT_NE(::stat(dir.c_str(), &st), 0) << dir << " is left behind";
    const Ran probe = runShell("pg_isready -h 127.0.0.1 -p " + std::to_string(port));
    EXPECT_NE(probe.status, 0) << probe.out;
}

// Test programs that start at once race to make the one data directory the
// clusters copy: each gets a working cluster of its own, with its own
// password and none of the others' data, and one template is left.
TEST(QopPgCluster, ProgramsThatStartAtOnceShareOneTemplate) {
    if (QopPgCluster::binDir().empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    std::string base = "/tmp/qop-pg-race-XXXXXX";
    ASSERT_NE(::mkdtemp(&base[0]), nullptr);
    ::chmod(base.c_str(), 0711);  // the server's user enters its cluster's directory in here
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", base.c_str(), 1);
    constexpr int kPrograms = 3;
    // answers: each program's line; release: closed once all are read.
    // Close-on-exec, so that no server or watcher holds either open.
    int answers[2], release[2];
    ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answers[0]);
            ::close(release[1]);
            std::string line;
            {
                QopPgCluster pg(QopPgCluster::Options{false});
                std::string err, seen;
                // Each leaves a mark in its own server and must find no other's.
                const bool fresh = pg.ok() &&
                                   pg.exec("postgres", "CREATE TABLE mark(x int)", nullptr, err) &&
                                   pg.exec("postgres", "SELECT count(*) FROM pg_class WHERE relname = 'mark'",
                                           &seen, err) && seen == "1";
                line = (fresh ? "ok " + std::to_string(pg.port()) + " " + pg.password() : "fail " + pg.why() + err) +
                       "\n";
                // Every server stays up until all programs have answered.
                if (::write(answers[1], line.data(), line.size()) < 0) ::_exit(1);
                char c;
                while (::read(release[0], &c, 1) > 0) {
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(answers[1]);
    ::close(release[0]);
    if (oldTmp) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::string text;
    char buf[512];
    for (ssize_t n;
         std::count(text.begin(), text.end(), '\n') < kPrograms && (n = ::read(answers[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(answers[0]);
    ::close(release[1]);
    for (pid_t c : children) ::waitpid(c, nullptr, 0);
    std::istringstream lines(text);
    std::vector<std::pair<int, std::string>> clusters;
    for (std::string word, rest; lines >> word && std::getline(lines, rest);) {
        EXPECT_EQ(word, "ok") << rest;
        std::istringstream r(rest);
        int port = 0;
        std::string password;
        r >> port >> password;
        clusters.emplace_back(port, password);
    }
    ASSERT_EQ(clusters.size(), static_cast<std::size_t>(kPrograms)) << text;
    // Compared without printing: a password never shows in a log.
    EXPECT_TRUE(clusters[0].second != clusters[1].second && clusters[1].second != clusters[2].second &&
                clusters[0].second != clusters[2].second)
        << "two clusters have one password";
    std::vector<std::string> templates;
    const std::string dir = base + "/qbx-pg-templates-" + std::to_string(::geteuid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) templates.push_back(e.path().filename());
    EXPECT_EQ(templates.size(), 1u) << "templates (and half-made ones) in " << dir;
    std::filesystem::remove_all(base, ec);
}

TEST(QopPgStore, MessagesNeverShowThePassword) {
    const std::string secret = "S3cret-Pw_0";
    struct Case {
        const char* name;
        std::string conninfo;
    } cases[] = {
        {"URI", "postgresql://op:" + secret + "@127.0.0.1:1/net"},
        {"URI query", "postgresql://op@127.0.0.1:1/net?password=" + secret},
        {"key=value", "host=127.0.0.1 port=1 user=op password=" + secret + " dbname=net"},
        {"quoted with a space", "host=127.0.0.1 port=1 password='" + secret + " x' dbname=net"},
        {"unreadable", "host=127.0.0.1 password=" + secret + " dbname"},
        {"unreadable URI", "postgresql://op:" + secret + "@[::1"},
    };
    for (const Case& c : cases) {
        const std::string shown = QopPgStore::redact(c.conninfo);
        EXPECT_EQ(shown.find(secret), std::string::npos) << c.name << ": " << shown;
        std::string err;
        EXPECT_FALSE(QopPgStore::open(c.conninfo, true, err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
        EXPECT_EQ(err.find(secret), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(QopPgStore::redact("postgresql://op:" + secret + "@db.example:5433/net"),
              "user=op password=*** dbname=net host=db.example port=5433");
    // A server that refuses the password, and one whose database is missing.
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err;
    EXPECT_FALSE(QopPgStore::open("host=127.0.0.1 port=" + std::to_string(pg.port()) + " user=" + pg.user() +
                                      " password=" + secret + " dbname=postgres",
                                  true, err));
    EXPECT_NE(err.find("password authentication failed"), std::string::npos) << err;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
    err.clear();
    EXPECT_FALSE(QopPgStore::open(pg.uri("no_such_db"), true, err));
    EXPECT_NE(err.find("no_such_db"), std::string::npos) << err;
    EXPECT_EQ(err.find(pg.password()), std::string::npos) << err;
}

TEST(QopPgStore, TheConnectionStringFileIsTheOperatorsAlone) {
    const std::string dir = freshDir("conninfo");
    auto file = [&](const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string good = "# the shared store\n\n  postgresql://op@db.example/net  \nhost=ignored\n";
    ASSERT_EQ(::symlink((dir + "/private").c_str(), (dir + "/link").c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string want;   // the connection string, or
        std::string error;  // a part of the error
    } cases[] = {
        {"mode 0600", file("private", good, 0600), "postgresql://op@db.example/net", ""},
        {"mode 0400", file("readonly", good, 0400), "postgresql://op@db.example/net", ""},
        {"group may read", file("group", good, 0640), "", "may be read or written by others (mode 0640)"},
        {"others may read", file("others", good, 0604), "", "(mode 0604)"},
        {"group may write", file("gwrite", good, 0620), "", "(mode 0620)"},
        {"only comments", file("empty", "# nothing\n\n", 0600), "", "holds no connection string"},
        {"too large", file("large", std::string(70000, 'x'), 0600), "", "larger than"},
        {"a directory", dir, "", "not a regular file"},
        {"a symbolic link", dir + "/link", "", "cannot open"},
        {"missing", dir + "/missing", "", "cannot open"},
    };
    for (const Case& c : cases) {
        std::string conninfo, err;
        const bool ok = QopPgStore::conninfoFromFile(c.path, conninfo, err);
        EXPECT_EQ(ok, c.error.empty()) << c.name << ": " << err;
        if (ok) {
            EXPECT_EQ(conninfo, c.want) << c.name;
        } else {
            EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
        }
    }
}

TEST(QopPgStore, OnlyOurSchemaOfOurVersionOpens) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("schema_versions", conninfo, err)) << err;
    EXPECT_FALSE(QopPgStore::open(conninfo, false, err));
    EXPECT_NE(err.find("not a qubrix-operator database"), std::string::npos) << err;
    {
        auto store = QopPgStore::open(conninfo, true, err);
        ASSERT_TRUE(store) << err;
        ASSERT_TRUE(store->apply(insertPg(pgRow("kept", 1))));
    }
    // Made once: the next open, created or not, finds it and its rows.
    for (bool create : {true, false}) {
        auto store = QopPgStore::open(conninfo, create, err);
        ASSERT_TRUE(store) << err;
        EXPECT_EQ(store->rowCount(), 1);
    }
    std::string version;
    ASSERT_TRUE(pg.exec("schema_versions", "SELECT version FROM qop_meta", &version, err)) << err;
    EXPECT_EQ(version, std::to_string(kPgSchemaVersion));
    // A later version than this program knows is refused, not misread.
    const std::string later = std::to_string(kPgSchemaVersion + 1);
    ASSERT_TRUE(pg.exec("schema_versions", "UPDATE qop_meta SET version = " + later, nullptr, err)) << err;
    EXPECT_FALSE(QopPgStore::open(conninfo, true, err));
    EXPECT_NE(err.find("schema version " + later + ", not " + std::to_string(kPgSchemaVersion)), std::string::npos)
        << err;
    EXPECT_EQ(err.find(pg.password()), std::string::npos) << err;
}

// A database of the first version (the commit sequence in the datum's row)
// opens upgraded: its rows, their feed order and the sequence carry on.
TEST(QopPgStore, AVersionOneDatabaseOpensWithItsRowsAndFeed) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("schema_upgrade", conninfo, err)) << err;
    // Three rows committed out of their id order (a late commit), as the
    // first version stamped them.
    const std::string v1 = std::string(kPgMetaSchema) + kPgSchemaSteps[0] +
                           "UPDATE qop_meta SET version = 1;"
                           "INSERT INTO qop_creator VALUES('\\x71', '\\x63');"
                           "INSERT INTO qop_datum(dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, tlv, cseq)"
                           " SELECT ('k' || i)::bytea, ('fp' || i)::bytea, i, '\\x71', i, 1, 600, 4000000000000000,"
                           " ('d' || i)::bytea, c FROM (VALUES (1, 7), (2, 5), (3, 6)) v(i, c) ORDER BY i;"
                           "SELECT setval('qop_feed_seq', 7);";
    ASSERT_TRUE(pg.exec("schema_upgrade", v1, nullptr, err)) << err;

    auto store = QopPgStore::open(conninfo, false, err);
    ASSERT_TRUE(store) << err;
    std::string version;
    ASSERT_TRUE(pg.exec("schema_upgrade", "SELECT version FROM qop_meta", &version, err)) << err;
    EXPECT_EQ(version, std::to_string(kPgSchemaVersion));
    EXPECT_EQ(store->rowCount(), 3);
    std::vector<QopRow> rows;
    ASSERT_TRUE(store->loadKey("k2", rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].datum, "d2");
    EXPECT_EQ(rows[0].creator, "c");

    auto feedKeys = [&](std::int64_t& cursor) {
        std::vector<QopRow> got;
        EXPECT_TRUE(store->rowsCommittedAfter(cursor, 100, got)) << store->lastError();
        std::string keys;
        for (const QopRow& r : got) keys += r.key + " ";
        return keys;
    };
    std::int64_t cursor = 0;
    EXPECT_EQ(feedKeys(cursor), "k2 k3 k1 ");
    EXPECT_EQ(cursor, 7);
    EXPECT_EQ(store->feedCursorNow(), 7);
    // New saves take the numbers after the old ones; a removed row leaves the feed.
    ASSERT_TRUE(store->apply(insertPg(pgRow("k4", 4)))) << store->lastError();
    QopChange drop;
    drop.remove = {rows[0].id};
    ASSERT_TRUE(store->apply(drop)) << store->lastError();
    EXPECT_EQ(feedKeys(cursor), "k4 ");
    EXPECT_EQ(cursor, 8);
    cursor = 0;
    EXPECT_EQ(feedKeys(cursor), "k3 k1 k4 ");
    // The putter's count, kept since the upgrade, starts from its old rows.
    QopCounts counts;
    ASSERT_TRUE(store->counts("q", "k1", counts)) << store->lastError();
    EXPECT_EQ(counts.byPutter, 2);
    EXPECT_EQ(counts.byKey, 1);
}

// A database of version 3 (leases without their decliner) opens upgraded
// with its leases, and keeps the decliner of a decline from then on.
TEST(QopPgStore, AVersionThreeDatabaseGainsTheDeclinerOfItsLeases) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("schema_decliner", conninfo, err)) << err;
    const std::string v3 = std::string(kPgMetaSchema) + kPgSchemaSteps[0] + kPgSchemaSteps[1] + kPgSchemaSteps[2] +
                           "UPDATE qop_meta SET version = 3;"
                           "INSERT INTO qop_lease(addr, hit, state, expiry) VALUES"
                           " (3405803778, '\\x62', 2, 7), (3405803779, NULL, 3, 8);";
    ASSERT_TRUE(pg.exec("schema_decliner", v3, nullptr, err)) << err;
    auto store = QopPgStore::open(conninfo, false, err);
    ASSERT_TRUE(store) << err;
    const QopLease declinedBy{0xCB007104, "", QopLease::kDeclined, 9, std::string(16, 'c')};
    ASSERT_TRUE(store->putLease(declinedBy)) << store->lastError();
    std::vector<QopLease> rows;
    ASSERT_TRUE(store->loadLeases(rows)) << store->lastError();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(qopSameLease(rows[0], QopLease{0xCB007102, "b", QopLease::kBound, 7}));
    EXPECT_TRUE(qopSameLease(rows[1], QopLease{0xCB007103, "", QopLease::kDeclined, 8}));
    EXPECT_TRUE(qopSameLease(rows[2], declinedBy));
}

// A database of version 5 (every row in the feed) opens upgraded: its rows
// stay in the feed as they were, none names a node that works it out, the
// nodes' handled marks start at 0, and rows saved with a node from then on
// leave the feed.
TEST(QopPgStore, AVersionFiveDatabaseKeepsItsFeedAndGainsTheRowsOfNodes) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("schema_node_rows", conninfo, err)) << err;
    std::string v5 = kPgMetaSchema;
    for (int step = 0; step < 5; ++step) v5 += kPgSchemaSteps[step];
    v5 += "UPDATE qop_meta SET version = 5;"
          "INSERT INTO qop_creator VALUES('\\x71', '\\x63');"
          "INSERT INTO qop_datum(dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, tlv)"
          " SELECT ('k' || i)::bytea, ('fp' || i)::bytea, i, '\\x71', i, 1, 600, 4000000000000000, ('d' || i)::bytea"
          " FROM generate_series(1, 3) i;"
          "INSERT INTO qop_feed(cseq, id) SELECT nextval('qop_feed_seq'), id FROM qop_datum ORDER BY id;"
          "INSERT INTO qop_node(hit, address, udp_port, tcp_port, vip, seen) VALUES('\\x6e', '\\x31', 1, 2, 3, 4);";
    ASSERT_TRUE(pg.exec("schema_node_rows", v5, nullptr, err)) << err;
    auto store = QopPgStore::open(conninfo, false, err);
    ASSERT_TRUE(store) << err;
    std::string version;
    ASSERT_TRUE(pg.exec("schema_node_rows", "SELECT version FROM qop_meta", &version, err)) << err;
    EXPECT_EQ(version, std::to_string(kPgSchemaVersion));
    std::vector<QopNodeEntry> nodes;
    ASSERT_TRUE(store->loadNodes(nodes)) << store->lastError();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].handled, 0);
    std::int64_t cursor = 0;
    std::vector<QopRow> fed;
    ASSERT_TRUE(store->rowsCommittedAfter(cursor, 100, fed)) << store->lastError();
    ASSERT_EQ(fed.size(), 3u) << "the old rows stay in the feed";
    std::vector<QopRow> mine;
    ASSERT_TRUE(store->rowsOfNode("n", 0, 100, mine)) << store->lastError();
    EXPECT_TRUE(mine.empty());
    QopRow r = pgRow("k4", 4);
    r.node = "n";
    ASSERT_TRUE(store->apply(insertPg(r))) << store->lastError();
    ASSERT_TRUE(store->rowsCommittedAfter(cursor, 100, fed));
    EXPECT_EQ(fed.size(), 3u) << "a row saved with a node leaves the feed";
    ASSERT_TRUE(store->rowsOfNode("n", 0, 100, mine));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].key, "k4");
}

// Each putter's count is kept beside its rows, a part per connection: exact
// whichever connection inserted or removed, read inside a batch with the
// batch's own rows, and the same once a sweep folded the parts of ended
// connections into one (dropped when it comes to nothing).
TEST(QopPgStore, APuttersCountIsExactAcrossConnectionsAndAfterTheirEnd) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("putter_rows", conninfo, err)) << err;
    auto a = QopPgStore::open(conninfo, true, err);
    ASSERT_TRUE(a) << err;
    auto b = QopPgStore::open(conninfo, true, err);
    ASSERT_TRUE(b) << err;
    const std::string putter(16, 'q');
    auto count = [&](QopStore& s) {
        QopCounts c;
        EXPECT_TRUE(s.counts(putter, "any", c)) << s.lastError();
        return c.byPutter;
    };
    auto sql = [&](const std::string& query) {
        std::string out;
        EXPECT_TRUE(pg.exec("putter_rows", query, &out, err)) << err;
        return out;
    };
    auto remove = [&](QopStore& s, const std::string& key) {
        QopChange drop;
        drop.remove = {idOf(s, key)};
        EXPECT_TRUE(s.apply(drop)) << s.lastError();
    };
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(a->apply(insertPg(pgRow("k" + std::to_string(i), i))));
    ASSERT_TRUE(b->beginBatch());
    for (int i = 4; i <= 5; ++i) ASSERT_TRUE(b->applyDeferred(insertPg(pgRow("k" + std::to_string(i), i))));
    ASSERT_TRUE(b->commitBatch()) << b->lastError();
    remove(*b, "k1");
    EXPECT_EQ(count(*a), 4);
    EXPECT_EQ(count(*b), 4);
    EXPECT_EQ(sql("SELECT count(*) FROM qop_putter_rows WHERE part <> 0"), "2");

    ASSERT_TRUE(a->beginBatch());
    ASSERT_TRUE(a->apply(insertPg(pgRow("k6", 6))));
    std::vector<QopStore::SaveFound> found;
    ASSERT_TRUE(a->loadForSaves({{"k7", putter, ""}}, found)) << a->lastError();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].counts.byPutter, 5);
    EXPECT_EQ(count(*b), 4) << "the batch's row is not committed";
    ASSERT_TRUE(a->commitBatch()) << a->lastError();
    EXPECT_EQ(count(*b), 5);

    // b's part (+2 -1) goes to part 0 once its connection has ended.
    b.reset();
    // Folded once the server has seen the connection end: only a's part is
    // left beside part 0.
    auto folded = [&] {
        return jelvan::testsupport::waitFor(
            [&] {
                EXPECT_GE(a->sweep(kT0), 0) << a->lastError();
                return sql("SELECT count(*) FROM qop_putter_rows WHERE part <> 0") == "1";
            },
            std::chrono::seconds(10));
    };
    EXPECT_TRUE(folded());
    EXPECT_EQ(sql("SELECT n FROM qop_putter_rows WHERE part = 0"), "1");
    EXPECT_EQ(count(*a), 5);

    // A connection that only removes: its part is negative; folded, part 0
    // comes to nothing and goes.
    auto c = QopPgStore::open(conninfo, false, err);
    ASSERT_TRUE(c) << err;
    remove(*c, "k4");
    EXPECT_EQ(count(*a), 4);
    c.reset();
    EXPECT_TRUE(folded());
    EXPECT_EQ(sql("SELECT count(*) FROM qop_putter_rows WHERE part = 0"), "0");
    EXPECT_EQ(count(*a), 4);
    EXPECT_EQ(sql("SELECT count(*) FROM qop_datum"), "4");
}

// A save outside a batch is written, fed and committed in one round trip:
// its feed row must name its own datum, also beside removals and after a
// save that failed; several inserts at once take their ids from the server.
TEST(QopPgStore, ASaveOutsideABatchFeedsItsOwnRow) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("one_trip_feed", conninfo, err)) << err;
    auto store = QopPgStore::open(conninfo, true, err);
    ASSERT_TRUE(store) << err;
    ASSERT_TRUE(store->apply(insertPg(pgRow("a", 1)))) << store->lastError();
    ASSERT_TRUE(store->applyAll({insertPg(pgRow("b", 2)), insertPg(pgRow("c", 3))})) << store->lastError();
    // The same fingerprint again: refused, nothing of it stored or fed.
    EXPECT_FALSE(store->apply(insertPg(pgRow("a", 1))));
    std::vector<QopRow> a;
    ASSERT_TRUE(store->loadKey("a", a));
    ASSERT_EQ(a.size(), 1u);
    QopChange replace = insertPg(pgRow("d", 4));
    replace.remove = {a[0].id};
    ASSERT_TRUE(store->apply(replace)) << store->lastError();

    std::int64_t cursor = 0;
    std::vector<QopRow> fed;
    ASSERT_TRUE(store->rowsCommittedAfter(cursor, 100, fed)) << store->lastError();
    std::string keys;
    for (const QopRow& r : fed) {
        keys += r.key + " ";
        std::vector<QopRow> own;
        ASSERT_TRUE(store->loadKey(r.key, own));
        ASSERT_EQ(own.size(), 1u) << r.key;
        EXPECT_EQ(own[0].id, r.id) << r.key;
    }
    EXPECT_EQ(keys, "b c d ");
    EXPECT_EQ(store->rowCount(), 3);
}

// A creator whose rows are gone is swept, but not while another node's
// open batch saves a row for it (that row is not yet visible to the sweep).
TEST(QopPgStore, TheSweepKeepsTheCreatorOfASaveInFlight) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("creator_sweep", conninfo, err)) << err;
    auto a = QopPgStore::open(conninfo, true, err);
    ASSERT_TRUE(a) << err;
    auto b = QopPgStore::open(conninfo, true, err);
    ASSERT_TRUE(b) << err;
    auto creators = [&] {
        std::string n;
        EXPECT_TRUE(pg.exec("creator_sweep", "SELECT count(*) FROM qop_creator", &n, err)) << err;
        return n;
    };
    ASSERT_TRUE(a->apply(insertPg(pgRow("first", 1))));
    QopChange drop;
    drop.remove = {idOf(*b, "first")};
    ASSERT_TRUE(b->apply(drop));
    EXPECT_EQ(creators(), "1");

    ASSERT_TRUE(a->beginBatch());
    ASSERT_TRUE(a->apply(insertPg(pgRow("second", 2))));
    EXPECT_EQ(b->sweep(kT0), 0) << b->lastError();
    EXPECT_EQ(creators(), "1");
    ASSERT_TRUE(a->commitBatch()) << a->lastError();
    std::vector<QopRow> rows;
    ASSERT_TRUE(b->loadKey("second", rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].creator, "creator");

    // Nothing in flight: a creator without rows goes.
    drop.remove = {rows[0].id};
    ASSERT_TRUE(b->apply(drop));
    EXPECT_EQ(b->sweep(kT0), 0) << b->lastError();
    EXPECT_EQ(creators(), "0");
}

TEST(QopPgStore, NodesThatCreateTheSchemaAtOnceAllOpenIt) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    for (int round = 0; round < 3; ++round) {
        std::string err, conninfo;
        const std::string db = "first_start_" + std::to_string(round);
        ASSERT_TRUE(pg.createDatabase(db, conninfo, err)) << err;
        constexpr int kNodes = 6;
        std::vector<QopPgStore::Ptr> stores(kNodes);
        std::vector<std::string> errors(kNodes);
        std::atomic<int> ready{0};
        std::vector<std::thread> nodes;
        for (int i = 0; i < kNodes; ++i) {
            nodes.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kNodes) std::this_thread::yield();  // start together
                stores[i] = QopPgStore::open(conninfo, true, errors[i]);
            });
        }
        for (auto& t : nodes) t.join();
        for (int i = 0; i < kNodes; ++i) {
            ASSERT_TRUE(stores[i]) << "node " << i << ": " << errors[i];
            EXPECT_TRUE(stores[i]->apply(insertPg(pgRow("n" + std::to_string(i), i)))) << stores[i]->lastError();
        }
        EXPECT_EQ(stores[0]->rowCount(), kNodes);
    }
}

namespace {

// A store on a cluster of its own, whose clock the case steps.
struct Outage {
    Outage() : pg(QopPgCluster::Options{false}) {
        if (!pg.ok()) return;
        std::string err;
        EXPECT_TRUE(pg.createDatabase("outage", conninfo, err)) << err;
        QopPgStore::Options o;
        o.nowMs = [this] { return nowMs; };
        store = QopPgStore::open(conninfo, true, o, err);
        EXPECT_TRUE(store) << err;
        if (store) store->setStateHook(events.hook());
    }
    QopPgCluster pg;
    std::string conninfo;
    std::int64_t nowMs = 1000;
    Events events;
    QopPgStore::Ptr store;
};

}  // namespace

TEST(QopPgStore, AStoppedServerFailsEveryCallUntilItIsBack) {
    Outage o;
    if (!o.pg.ok()) GTEST_SKIP() << o.pg.why();
    ASSERT_TRUE(o.store);
    QopPgStore& s = *o.store;
    ASSERT_TRUE(s.apply(insertPg(pgRow("before", 1))));
    const int fd = s.notifyFd();
    std::string err;
    ASSERT_TRUE(o.pg.stop(err)) << err;

    // Every kind of call fails, none with stale data or a false success.
    std::vector<QopRow> rows;
    EXPECT_FALSE(s.loadKey("before", rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(s.lastError().rfind("store connection lost: ", 0), 0u) << s.lastError();
    EXPECT_FALSE(s.connected());
    EXPECT_FALSE(s.apply(insertPg(pgRow("during", 2))));
    EXPECT_FALSE(s.beginBatch());
    EXPECT_EQ(s.rowCount(), -1);
    EXPECT_EQ(s.sweep(kT0), -1);
    EXPECT_EQ(s.feedCursorNow(), -1);
    std::vector<QopLease> leases;
    EXPECT_FALSE(s.loadLeases(leases));
    EXPECT_FALSE(s.putNode({std::string(16, 'n'), "198.51.100.1", 1, 2, 3, kT0}));
    // Retries wait for the back-off: 0.5 s, then doubling.
    EXPECT_NE(s.lastError().find("next try in"), std::string::npos) << s.lastError();
    o.nowMs += 500;
    EXPECT_FALSE(s.loadKey("before", rows));  // a retry, refused by the stopped server
    o.nowMs += 999;
    EXPECT_FALSE(s.loadKey("before", rows));
    EXPECT_NE(s.lastError().find("next try in 1 ms"), std::string::npos) << s.lastError();
    // Reported once, however many calls failed.
    ASSERT_EQ(o.events.seen.size(), 1u);
    EXPECT_FALSE(o.events.seen[0].first);
    EXPECT_EQ(o.events.seen[0].second.rfind("store connection lost: ", 0), 0u) << o.events.seen[0].second;
    EXPECT_EQ(o.events.seen[0].second.find(o.pg.password()), std::string::npos);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the notify descriptor is quiet while the database is away";

    ASSERT_TRUE(o.pg.start(err)) << err;
    EXPECT_FALSE(s.loadKey("before", rows)) << "not before the back-off ends";
    o.nowMs += 1;
    ASSERT_TRUE(s.loadKey("before", rows)) << s.lastError();
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(s.connected());
    ASSERT_EQ(o.events.seen.size(), 2u);
    EXPECT_TRUE(o.events.seen[1].first);
    EXPECT_EQ(o.events.seen[1].second, "store connection restored");
    // Everything works again, the notifications on the same descriptor.
    EXPECT_EQ(s.notifyFd(), fd);
    std::string other;
    auto writer = QopPgStore::open(o.conninfo, false, other);
    ASSERT_TRUE(writer) << other;
    ASSERT_TRUE(writer->apply(insertPg(pgRow("after", 3))));
    EXPECT_EQ(::poll(&p, 1, 30000), 1);
    EXPECT_EQ(s.rowCount(), 2) << "nothing of the failed save";
}

TEST(QopPgStore, ABatchOpenWhenTheConnectionEndsFailsWhole) {
    Outage o;
    if (!o.pg.ok()) GTEST_SKIP() << o.pg.why();
    ASSERT_TRUE(o.store);
    QopPgStore& s = *o.store;
    ASSERT_TRUE(s.beginBatch());
    ASSERT_TRUE(s.apply(insertPg(pgRow("b", 1))));
    std::string err;
    ASSERT_TRUE(o.pg.terminateConnections(err)) << err;
    EXPECT_FALSE(s.apply(insertPg(pgRow("b", 2))));
    // The server is up at once, but the batch is gone: no reconnect inside it.
    EXPECT_FALSE(s.apply(insertPg(pgRow("b", 3))));
    std::vector<QopRow> rows;
    EXPECT_FALSE(s.loadKey("b", rows));
    EXPECT_TRUE(s.inBatch());
    EXPECT_FALSE(s.commitBatch());
    EXPECT_FALSE(s.inBatch());
    EXPECT_NE(s.lastError().find("nothing of the batch was stored"), std::string::npos) << s.lastError();
    // The next call reconnects at once; nothing of the batch is there.
    ASSERT_TRUE(s.loadKey("b", rows)) << s.lastError();
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(s.beginBatch());
    ASSERT_TRUE(s.apply(insertPg(pgRow("b", 4))));
    ASSERT_TRUE(s.commitBatch()) << s.lastError();
    EXPECT_EQ(s.rowCount(), 1);
    ASSERT_EQ(o.events.seen.size(), 2u);
    EXPECT_FALSE(o.events.seen[0].first);
    EXPECT_TRUE(o.events.seen[1].first);
}

// Deferred changes not yet sent when the connection ends: the commit
// reports the batch lost, and none of them is stored.
TEST(QopPgStore, DeferredChangesOfABatchWhoseConnectionEndsAreNotStored) {
    Outage o;
    if (!o.pg.ok()) GTEST_SKIP() << o.pg.why();
    ASSERT_TRUE(o.store);
    QopPgStore& s = *o.store;
    ASSERT_TRUE(s.beginBatch());
    ASSERT_TRUE(s.applyDeferred(insertPg(pgRow("d", 1))));
    std::vector<QopRow> rows;
    ASSERT_TRUE(s.loadKey("d", rows)) << s.lastError();
    EXPECT_EQ(rows.size(), 1u) << "the batch reads its deferred change";
    ASSERT_TRUE(s.applyDeferred(insertPg(pgRow("d", 2))));
    std::string err;
    ASSERT_TRUE(o.pg.terminateConnections(err)) << err;
    EXPECT_FALSE(s.commitBatch());
    EXPECT_NE(s.lastError().find("nothing of the batch was stored"), std::string::npos) << s.lastError();
    rows.clear();
    ASSERT_TRUE(s.loadKey("d", rows)) << s.lastError();
    EXPECT_TRUE(rows.empty());
}

// A commit sent and not waited for, held up by a row another node's batch
// has locked: it stays in flight (the caller goes on, a batch opens) until
// that batch ends, then gives its outcome once. Should its connection end
// meanwhile, nothing of it is reported stored nor is stored.
TEST(QopPgStore, ACommitInFlightEndsWithItsOutcomeWhileTheCallerGoesOn) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "its connection ended" : "the row let go");
        Outage o;
        if (!o.pg.ok()) GTEST_SKIP() << o.pg.why();
        ASSERT_TRUE(o.store);
        QopPgStore& s = *o.store;
        ASSERT_TRUE(s.apply(insertPg(pgRow("x", 1))));
        std::vector<QopRow> rows;
        ASSERT_TRUE(s.loadKey("x", rows));
        ASSERT_EQ(rows.size(), 1u);
        std::string err;
        const auto other = QopPgStore::open(o.conninfo, false, err);
        ASSERT_TRUE(other) << err;
        ASSERT_TRUE(other->beginBatch());
        QopChange hide;
        hide.hide.push_back(rows[0].id);
        ASSERT_TRUE(other->applyDeferred(hide));
        std::vector<QopRow> seen;
        ASSERT_TRUE(other->loadKey("x", seen)) << other->lastError();  // the hide sent: the row locked
        ASSERT_TRUE(s.beginBatch());
        QopChange replace = insertPg(pgRow("x", 2));
        replace.remove.push_back(rows[0].id);
        ASSERT_TRUE(s.applyDeferred(replace));
        ASSERT_FALSE(s.startCommit().has_value()) << "sent, not waited for";
        EXPECT_FALSE(s.inBatch());
        ASSERT_GE(s.commitFd(), 0);
        pollfd p{s.commitFd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        EXPECT_FALSE(s.commitOutcome(false).has_value()) << "it waits for the row";
        ASSERT_TRUE(s.beginBatch()) << "a batch opens meanwhile";
        EXPECT_FALSE(s.batchStarted());
        const int pid = s.backendPid();
        if (cut) {
            ASSERT_TRUE(o.pg.exec("outage", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")", nullptr, err))
                << err;
        } else {
            ASSERT_TRUE(other->commitBatch()) << other->lastError();
        }
        std::optional<bool> outcome;
        for (int i = 0; i < 3000 && !outcome; ++i) {
            pollfd q{s.commitFd(), POLLIN, 0};
            ::poll(&q, 1, 10);
            outcome = s.commitOutcome(false);
        }
        ASSERT_TRUE(outcome.has_value()) << "never ended";
        EXPECT_EQ(*outcome, !cut) << s.lastError();
        EXPECT_EQ(s.commitOutcome(false), std::optional<bool>(true)) << "given once";
        if (cut) {
            EXPECT_NE(s.lastError().find("nothing of the batch was stored"), std::string::npos) << s.lastError();
            EXPECT_FALSE(s.applyDeferred(insertPg(pgRow("y", 3)))) << "the batch opened meanwhile went with the connection";
            EXPECT_TRUE(s.commitBatch()) << "nothing in it to lose: " << s.lastError();
            ASSERT_TRUE(other->commitBatch()) << other->lastError();
        } else {
            // The feed is read beside the batch that has sent nothing.
            std::int64_t cursor = 0;
            std::vector<QopRow> fed;
            ASSERT_TRUE(s.rowsCommittedAfter(cursor, 100, fed)) << s.lastError();
            ASSERT_TRUE(s.applyDeferred(insertPg(pgRow("y", 3))));
            ASSERT_TRUE(s.commitBatch()) << s.lastError();
        }
        rows.clear();
        ASSERT_TRUE(s.loadKey("x", rows)) << s.lastError();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].nonce, cut ? 1 : 2) << "the row replaced only by a commit that stood";
        EXPECT_EQ(rows[0].hidden, cut) << "the other batch's hide stood";
        EXPECT_EQ(s.rowCount(), cut ? 1 : 2);
    }
}

TEST(QopPgStore, PollNoticesAnIdleConnectionEndedAndRestoresIt) {
    Outage o;
    if (!o.pg.ok()) GTEST_SKIP() << o.pg.why();
    ASSERT_TRUE(o.store);
    QopPgStore& s = *o.store;
    const int pid = s.backendPid();
    ASSERT_GT(pid, 0);
    std::string err;
    ASSERT_TRUE(o.pg.exec("outage", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")", nullptr, err)) << err;
    // The server's farewell arrives on its own time: poll until it is read.
    for (int i = 0; i < 3000 && s.connected(); ++i) {
        s.poll();
        if (s.connected()) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 10);
        }
    }
    ASSERT_FALSE(s.connected()) << "an ended connection went unnoticed";
    ASSERT_EQ(o.events.seen.size(), 1u);
    EXPECT_NE(o.events.seen[0].second.find("store connection lost"), std::string::npos);
    s.poll();  // due at once
    EXPECT_TRUE(s.connected()) << s.lastError();
    EXPECT_NE(s.backendPid(), pid);
    ASSERT_EQ(o.events.seen.size(), 2u);
    EXPECT_EQ(o.events.seen[1].second, "store connection restored");
}

TEST(QopPgCluster, TheClusterOfAKilledProgramIsStoppedAndRemoved) {
    if (QopPgCluster::binDir().empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        QopPgCluster pg(QopPgCluster::Options{false});
        const std::string line = (pg.ok() ? pg.dir() + " " + std::to_string(pg.port()) : std::string("-")) + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    char buf[512] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(n, 1);
    std::string dir;
    int port = 0;
    std::istringstream(buf) >> dir >> port;
    ASSERT_NE(dir, "-") << "the child's cluster did not start";
    struct stat st {};
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {  // up to a minute
        gone = ::stat(dir.c_str(), &st) != 0;
        if (!gone) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 100);
        }
    }
    EXPECT_TRUE(gone) << dir << " outlived its program";
    const Ran probe = runShell("pg_isready -h 127.0.0.1 -p " + std::to_string(port));
    EXPECT_NE(probe.status, 0) << "the server outlived its program: " << probe.out;
}

// Two nodes that each hold one key and want the other's: neither waits (a
// wait would close a cycle the server breaks by failing one batch's save);
// each is told the key is busy, with no store error, and both batches
// commit what they stored. Once they ended, the key is free for a new batch.
TEST(QopPgStore, BatchesHoldingKeysAreToldAKeyIsBusyInsteadOfWaiting) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    std::string err, conninfo;
    ASSERT_TRUE(pg.createDatabase("deadlock", conninfo, err)) << err;
    QopPgStore::Ptr a = QopPgStore::open(conninfo, true, err), b = QopPgStore::open(conninfo, true, err);
    ASSERT_TRUE(a && b) << err;
    std::vector<QopRow> rows;
    ASSERT_TRUE(a->beginBatch() && b->beginBatch());
    ASSERT_TRUE(a->loadKeyForSave("k1", rows));
    ASSERT_TRUE(b->loadKeyForSave("k2", rows));
    EXPECT_FALSE(a->loadKeyForSave("k2", rows));
    EXPECT_TRUE(a->keyBusy()) << a->lastError();
    EXPECT_FALSE(b->loadKeyForSave("k1", rows));
    EXPECT_TRUE(b->keyBusy()) << b->lastError();
    EXPECT_EQ((a->lastError() + b->lastError()).find("deadlock"), std::string::npos);
    // (One creator: the second insert waits for the first batch's row of it.)
    EXPECT_TRUE(a->apply(insertPg(pgRow("a", 1)))) << a->lastError();
    EXPECT_TRUE(a->commitBatch()) << a->lastError();
    EXPECT_TRUE(b->apply(insertPg(pgRow("b", 2)))) << b->lastError();
    EXPECT_TRUE(b->commitBatch()) << b->lastError();
    EXPECT_EQ(a->rowCount(), 2);
    // A new batch takes the key the other one held.
    ASSERT_TRUE(a->beginBatch());
    EXPECT_TRUE(a->loadKeyForSave("k2", rows)) << a->lastError();
    EXPECT_FALSE(a->keyBusy());
    EXPECT_TRUE(a->commitBatch());
    a.reset();
    b.reset();
    pg.exec("postgres", "DROP DATABASE IF EXISTS deadlock WITH (FORCE)", nullptr, err);
}

// The password may stay out of the connection string: libpq's password
// file (PGPASSFILE, or ~/.pgpass) gives it.
TEST(QopPgStore, ThePasswordMayComeFromAPasswordFile) {
    QopPgCluster& pg = QopPgCluster::shared();
    if (!pg.ok()) GTEST_SKIP() << pg.why();
    const std::string file = freshDir("pgpass") + "/pgpass";
    std::ofstream(file) << "127.0.0.1:" << pg.port() << ":*:" << pg.user() << ":" << pg.password() << "\n";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string conninfo = "postgresql://" + pg.user() + "@127.0.0.1:" + std::to_string(pg.port()) + "/postgres";
    std::string err;
    ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    EXPECT_FALSE(QopPgStore::open(conninfo, true, err)) << "no password anywhere";
    ::setenv("PGPASSFILE", file.c_str(), 1);
    auto store = QopPgStore::open(conninfo, true, err);
    ::unsetenv("PGPASSFILE");
    ASSERT_TRUE(store) << err;
    EXPECT_GE(store->rowCount(), 0) << store->lastError();
}
