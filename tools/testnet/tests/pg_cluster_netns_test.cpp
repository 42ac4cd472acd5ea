// The test network's private PostgreSQL cluster: reached from a host of the
// bridge with the password of its connection files only, that password on
// no process's command line, stopped and started again with its data, and
// nothing left once removed. Skipped without root or PostgreSQL's programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "JprSkip.h"
#include "QtnLab.h"
#include "QtnOs.h"
#include "QtnPgCluster.h"

using namespace qtn;

namespace pgcluster {

constexpr int kPsqlMs = 60000;

class PgCluster : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        const std::string missing = QtnPgCluster::missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        secrets = makeTempDir("/tmp/qtn-pgtest.XXXXXX");
        ASSERT_FALSE(secrets.empty());
        lab = std::make_unique<QtnLab>("qp" + std::to_string(::getpid()));
        ASSERT_TRUE(lab->open()) << lab->why();
        client = lab->addHost(1, "node");
        ASSERT_FALSE(client.empty()) << lab->why();
        pg = std::make_unique<QtnPgCluster>(*lab, secrets);
        ASSERT_TRUE(pg->create()) << pg->why();
    }
    void TearDown() override {
        pg.reset();
        lab.reset();
        if (!secrets.empty()) removeTree(secrets);
    }
    // psql in the node's namespace with the password from passFile (never on
    // its command line); its status and output.
    CommandResult psql(const std::string& passFile, const std::string& sql) const {
        return runCommand({"ip", "netns", "exec", client, "sh", "-c",
                           "PGPASSFILE=\"$0\" PGCONNECT_TIMEOUT=10 exec \"$1\" -h \"$2\" -p \"$3\" -U qubrix -d "
                           "qubrix -w -Atc \"$4\"",
                           passFile, QtnPgCluster::binDir() + "/psql", pg->address(),
                           std::to_string(QtnPgCluster::kPort), sql},
                          "", kPsqlMs);
    }
    std::string password() const {
        std::string line = readTextFile(pg->passFile());
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line.substr(line.rfind(':') + 1);
    }

    std::string secrets, client;
    std::unique_ptr<QtnLab> lab;
    std::unique_ptr<QtnPgCluster> pg;
};

TEST_F(PgCluster, ANodeLogsInWithThePasswordAndOnlyWithIt) {
    const CommandResult ok = psql(pg->passFile(), "select current_user");
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "qubrix\n");
    // The connection string the nodes get names the same role, host and database.
    const std::string url = readTextFile(pg->connectionFile());
    EXPECT_EQ(url, "host=" + pg->address() + " port=5432 user=qubrix password=" + password() + " dbname=qubrix\n");

    const std::string wrong = secrets + "/wrong-pgpass";
    ASSERT_TRUE(writeTextFile(wrong, pg->address() + ":5432:qubrix:qubrix:not-" + password() + "\n", 0600));
    const CommandResult refused = psql(wrong, "select 1");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("password authentication failed"), std::string::npos) << refused.output;

    EXPECT_TRUE(processesMentioning(password()).empty()) << "the password shows on a command line";
    EXPECT_EQ(readTextFile(pg->dir() + "/server.log").find(password()), std::string::npos);
}

TEST_F(PgCluster, StoppedItRefusesAndStartedAgainItKeepsWhatWasCommitted) {
    ASSERT_EQ(psql(pg->passFile(), "create table kept (v text); insert into kept values ('before')").status, 0);
    ASSERT_TRUE(pg->stop()) << pg->why();
    EXPECT_NE(psql(pg->passFile(), "select 1").status, 0);
    ASSERT_TRUE(pg->start()) << pg->why();
    const CommandResult r = psql(pg->passFile(), "select v from kept");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "before\n");
}

TEST_F(PgCluster, RemovedItLeavesNoProcessAndNoFile) {
    const std::string dir = pg->dir();
    ASSERT_FALSE(processesMentioning(dir).empty()) << "the server runs from its directory";
    EXPECT_TRUE(pg->remove());
    EXPECT_TRUE(processesMentioning(dir).empty());
    EXPECT_FALSE(isExecutableFile(dir + "/data/PG_VERSION"));
    EXPECT_TRUE(readTextFile(dir + "/data/PG_VERSION").empty());
    EXPECT_TRUE(pg->remove());  // again: nothing to do
}

}  // namespace pgcluster
