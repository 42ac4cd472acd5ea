#pragma once
// A private PostgreSQL cluster for a test network's nodes: a copy of the
// data directory initdb made once (QopPgTemplate.h), run with pg_ctl as an unprivileged system user ("postgres", else
// "nobody") in a directory of its own, in a namespace of its own on the
// network's bridge (host kHost), so the nodes reach it over TCP as they
// would a database server. Only the bridge's subnet may log in, with a
// password (SCRAM); the password lives in two files readable by root only
// (the nodes' connection string, and a pgpass file for psql), never on a
// command line. remove() stops it and deletes its directory.
// Single-threaded, like the rest of the tool.
#include <string>
#include <vector>

#include "QtnLab.h"

namespace qtn {

class QtnPgCluster {
public:
    static constexpr int kHost = 250;
    static constexpr int kPort = 5432;
    static constexpr const char* kDatabase = "qubrix";
    static constexpr const char* kRole = "qubrix";

    // lab: the network's wires (opened); secretsDir: a root-only directory
    // for the connection string and the pgpass file.
    QtnPgCluster(QtnLab& lab, const std::string& secretsDir);
    ~QtnPgCluster() { remove(); }
    QtnPgCluster(const QtnPgCluster&) = delete;
    QtnPgCluster& operator=(const QtnPgCluster&) = delete;

    // The directory of PostgreSQL's programs (QTN_PG_BINDIR, else Debian's
    // 15); empty when initdb or pg_ctl is not there.
    static std::string binDir();
    // Empty when a cluster can be made here, else what is missing.
    static std::string missing();

    // Namespace, directory, initdb, configuration, start, role and database.
    bool create();
    // pg_ctl start (waits until it accepts connections) and stop (fast: the
    // sessions are ended, what was committed stays). QTN_PG_OPTIONS adds
    // server options ("-c name=value ...") for a measurement.
    bool start();
    bool stop();
    bool running() const { return mRunning; }
    // The server's postmaster (its backends and workers are its children);
    // -1 when it does not run.
    int serverPid() const;
    // Stops it and removes its directory; idempotent. True when no file and
    // no process of it is left.
    bool remove();

    std::string address() const { return QtnLab::addressOf(kHost); }
    const std::string& ns() const { return mNs; }
    // libpq's "host=ADDRESS port=PORT user=qubrix password=... dbname=qubrix"
    // in a 0600 file (what `init --store-file` reads).
    const std::string& connectionFile() const { return mConnectionFile; }
    // host:port:database:user:password, for psql's PGPASSFILE.
    const std::string& passFile() const { return mPassFile; }
    const std::string& dir() const { return mDir; }
    const std::string& why() const { return mWhy; }
    const std::string& user() const { return mUser; }

private:
    // argv as the cluster's user (runuser), in its namespace when inNs.
    bool asOwner(const std::vector<std::string>& argv, const std::string& input, bool inNs, int deadlineMs,
                 const std::string& what);

    QtnLab& mLab;
    std::string mSecretsDir, mConnectionFile, mPassFile;
    std::string mNs, mDir, mUser, mBin, mWhy;
    bool mRunning = false;
};

}  // namespace qtn
