#pragma once
// A private PostgreSQL 15 cluster for tests and benchmarks: initdb and pg_ctl
// from /usr/lib/postgresql/15/bin into a fresh directory under TMPDIR (or
// /tmp), listening on a Unix socket in that directory and on 127.0.0.1 at a
// free port, password authentication (SCRAM) over TCP for the role
// "qop_test" with a random password. Run as root, the server runs as the user
// "postgres" (the directory is chowned to it). The password reaches initdb
// through a file of mode 0600, never a command line. The destructor (and a
// failed start) stops the server and removes the directory.
//
//   QopPgCluster& pg = QopPgCluster::shared();   // one per program
//   if (!pg.ok()) GTEST_SKIP() << pg.why();
//   std::string conninfo;
//   ASSERT_TRUE(pg.createDatabase("case1", conninfo, err));
#include <string>
#include <vector>

namespace qoptest {

class QopPgCluster {
public:
    struct Options {
        bool fsync = true;  // off only where durability is not what is measured
    };
    QopPgCluster() : QopPgCluster(Options()) {}
    explicit QopPgCluster(const Options& options);
    ~QopPgCluster();
    QopPgCluster(const QopPgCluster&) = delete;
    QopPgCluster& operator=(const QopPgCluster&) = delete;

    // The cluster of this program, started at its first use, removed at exit.
    static QopPgCluster& shared();
    // Where the server binaries are expected; empty when they are missing.
    static std::string binDir();

    bool ok() const { return mOk; }
    // Why the cluster is not running (binaries missing, initdb or start failed).
    const std::string& why() const { return mWhy; }
    const std::string& dir() const { return mDir; }
    int port() const { return mPort; }
    const std::string& user() const { return mUser; }
    const std::string& password() const { return mPassword; }
    // A libpq key=value string over TCP for database db.
    std::string conninfo(const std::string& db) const;
    // The same as a postgresql:// URI.
    std::string uri(const std::string& db) const;

    // Makes database name (letters, digits, '_'; dropped first if it exists)
    // and gives its connection string.
    bool createDatabase(const std::string& name, std::string& conninfoOut, std::string& errorText);
    // Runs sql on database db; the first column of the first row (if any)
    // into firstValue.
    bool exec(const std::string& db, const std::string& sql, std::string* firstValue, std::string& errorText);
    // Ends every other connection to the server, as a restart of the
    // server would.
    bool terminateConnections(std::string& errorText);
    // The server stopped (fast shutdown) and started again on the same port.
    bool stop(std::string& errorText);
    bool start(std::string& errorText);
    // The server's log so far (for failure messages).
    std::string log() const;

private:
    // A server program run as the server's user (see qopPgRun).
    bool runAsOwner(const std::vector<std::string>& argv, std::string& output) const;
    // A fresh random password for mUser, set over the Unix socket.
    bool setPassword(std::string& errorText);
    void removeAll();

    bool mOk = false;
    bool mRoot = false;
    bool mRunning = false;
    std::string mWhy, mDir, mUser = "qop_test", mPassword;
    int mPort = 0;
};

}  // namespace qoptest
