// What only the PostgreSQL store shows: the private cluster the tests run
// on, the connection string and its file, a lost connection and its return,
// schema versions and two nodes that create the schema at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "QopPgCluster.h"
#include "QopTestKit.h"

using namespace qoptest;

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
