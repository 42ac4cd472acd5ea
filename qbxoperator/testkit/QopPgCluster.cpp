/*
 * Brings up a throwaway PostgreSQL server in its own temporary directory and tears it down again.
 * The constructor makes the directory, fills the data directory, appends its settings, starts the
 * server, sets the password and leaves a watcher process behind; a failing step records its reason
 * in mWhy and leaves mOk false. Everything later hangs on mDir, mPort and mPassword: the
 * connection strings are built from them, and exec, createDatabase and terminateConnections log in
 * over TCP with those strings. The destructor and the failed steps share removeAll, which stops
 * the server before it deletes the files.
 */
#include "QopPgCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libpq-fe.h>

#include "JprWaitFor.h"
#include "QopPgTemplate.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace qoptest {

namespace {

const char* const kBinDir = "/usr/lib/postgresql/15/bin";
// The account the server runs as when the tests run as root (initdb refuses root).
const char* const kServerUser = "postgres";

// Each byte becomes two digits, high half first: 0xA7 gives "a7", so 16 bytes give 32 characters.
// With hex digits alone the result can stand in a conninfo string or a URI without quoting or
// escaping.
std::string randomHex(std::size_t bytes) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string raw(bytes, '\0');
    in.read(&raw[0], static_cast<std::streamsize>(bytes));
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed before the return so that the server can bind the same number;
// 0 means that a step failed.
int freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Adds the quotes and escapes nothing, so s must hold no single quote.
std::string singleQuoted(const std::string& s) { return "'" + s + "'"; }

struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};

}  // namespace

std::string QopPgCluster::binDir() {
    return ::access((std::string(kBinDir) + "/pg_ctl").c_str(), X_OK) == 0 &&
                   ::access((std::string(kBinDir) + "/initdb").c_str(), X_OK) == 0
               ? kBinDir
               : "";
}

// A failed start is kept as well: the constructor runs once, and later calls return the same
// object with ok() false and the same why().
QopPgCluster& QopPgCluster::shared() {
    static QopPgCluster cluster;
    return cluster;
}

QopPgCluster::QopPgCluster(const Options& options) {
    if (binDir().empty()) {
        mWhy = std::string("PostgreSQL 15 is not installed (no initdb/pg_ctl in ") + kBinDir + ")";
        return;
    }
    mRoot = ::geteuid() == 0;
    const passwd* pw = mRoot ? ::getpwnam(kServerUser) : nullptr;
    if (mRoot && !pw) {
        mWhy = std::string("running as root, but there is no user '") + kServerUser + "' to run the server";
        return;
    }
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the six X's in place and creates the directory with mode
    // 0700.
    std::string tmpl = std::string(base ? base : "/tmp") + "/qop-pg-XXXXXX";
    if (!::mkdtemp(&tmpl[0])) {
        mWhy = "cannot make a directory from " + tmpl;
        return;
    }
    // Set only once the directory exists, so removeAll after an earlier failure has nothing to
    // delete.
    mDir = tmpl;
    // With mode 0700 the server's user could not enter a directory that root still owned.
    if (mRoot && ::chown(mDir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        mWhy = "cannot give " + mDir + " to " + kServerUser;
        removeAll();
        return;
    }
    // The role has no password in the copy, so it cannot log in over TCP
    // until setPassword gives it one; until then the socket (in mDir, which
    // only the server's user and we may enter) trusts, for setting it.
    if (!qopPgFreshData(kBinDir,
                        {"-U", mUser, "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--no-locale"},
                        mRoot ? kServerUser : "", mDir + "/data", mWhy)) {
        removeAll();
        return;
    }
    mPort = freeTcpPort();
    // Appended, because PostgreSQL takes the last value when a setting occurs twice; these lines
    // override what initdb wrote.
    std::ofstream conf(mDir + "/data/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\n"
         << "port = " << mPort << "\n"
         << "unix_socket_directories = " << singleQuoted(mDir) << "\n"
         << "fsync = " << (options.fsync ? "on" : "off") << "\n"
         // Many test cases each open a few connections on one server.
         << "max_connections = 200\n"
         << "shared_buffers = 64MB\n";
    // Closing flushes the file before the server reads it, and lets the test of conf below see a
    // failed write.
    conf.close();
    // start and setPassword give their own reason when they fail, so an empty mWhy here points to
    // the settings file.
    if (!conf || !start(mWhy) || !setPassword(mWhy)) {
        if (mWhy.empty()) mWhy = "cannot write postgresql.conf";
        removeAll();
        return;
    }
    // A test program killed by a time-out runs no destructor, and the
    // server would outlive it: a watcher stops it and removes the directory
    // once this process is gone (nothing is left for it after a clean end).
    const std::string stopCmd = (mRoot ? std::string("runuser -u ") + kServerUser + " -- " : std::string()) + kBinDir +
                                "/pg_ctl -D " + mDir + "/data -m immediate stop";
    // tail waits in one process (no sleep spawned each second).
    const std::string watcher = "cd / && nohup sh -c 'tail --pid=" + std::to_string(::getpid()) +
                                " -f /dev/null; test -d " + mDir + " || exit 0; " + stopCmd +
                                "; rm -rf " + mDir + "' >/dev/null 2>&1 &";
    // The trailing & makes the shell return at once instead of waiting for the watcher. A failure
    // is only reported, since the cluster works without one.
    if (std::system(watcher.c_str()) != 0) std::fprintf(stderr, "QopPgCluster: no watcher for %s\n", mDir.c_str());
    mOk = true;
}

QopPgCluster::~QopPgCluster() { removeAll(); }

// Can be called again without harm, as mRunning and mDir are cleared once handled. The immediate
// mode skips the shutdown checkpoint, which is pointless for data about to be deleted.
void QopPgCluster::removeAll() {
    if (mRunning) {
        std::string out;
        runAsOwner({std::string(kBinDir) + "/pg_ctl", "-D", mDir + "/data", "-m", "immediate", "-w", "stop"}, out);
        mRunning = false;
    }
    if (!mDir.empty()) {
        // With an error code remove_all reports failure without throwing, which matters because
        // the destructor comes through here.
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
        if (ec) std::fprintf(stderr, "QopPgCluster: cannot remove %s\n", mDir.c_str());
        mDir.clear();
    }
    mOk = false;
}

bool QopPgCluster::runAsOwner(const std::vector<std::string>& argv, std::string& output) const {
    output.clear();
    return qopPgRun(argv, mRoot ? kServerUser : "", output);
}

bool QopPgCluster::start(std::string& errorText) {
    std::string out;
    if (!runAsOwner({std::string(kBinDir) + "/pg_ctl", "-D", mDir + "/data", "-l", mDir + "/log", "-w", "-t", "120",
                     "start"},
                    out)) {
        errorText = "pg_ctl start failed: " + out + "\n" + log();
        return false;
    }
    mRunning = true;
    return true;
}

// Leaves mDir, mPort and the data in place, so start can bring the same cluster back. Clearing
// mRunning keeps removeAll from stopping a server that is already down.
bool QopPgCluster::stop(std::string& errorText) {
    std::string out;
    if (!runAsOwner({std::string(kBinDir) + "/pg_ctl", "-D", mDir + "/data", "-m", "fast", "-w", "-t", "120", "stop"},
                    out)) {
        errorText = "pg_ctl stop failed: " + out;
        return false;
    }
    mRunning = false;
    return true;
}

std::string QopPgCluster::log() const {
    std::ifstream in(mDir + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string QopPgCluster::conninfo(const std::string& db) const {
    return "host=127.0.0.1 port=" + std::to_string(mPort) + " user=" + mUser + " password=" + mPassword +
           " dbname=" + db + " connect_timeout=10";
}

std::string QopPgCluster::uri(const std::string& db) const {
    return "postgresql://" + mUser + ":" + mPassword + "@127.0.0.1:" + std::to_string(mPort) + "/" + db;
}

// Opens a new connection for each call, so session settings and temporary tables do not carry
// over. If sql holds several statements, the result is that of the last one. On success firstValue
// becomes empty when there is no row or the value is NULL; on failure it is left untouched.
bool QopPgCluster::exec(const std::string& db, const std::string& sql, std::string* firstValue, std::string& errorText) {
    std::unique_ptr<PGconn, ConnDeleter> c(PQconnectdb(conninfo(db).c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        errorText = std::string("cannot connect: ") + (c ? PQerrorMessage(c.get()) : "out of memory");
        return false;
    }
    PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);  // "does not exist, skipping" and the like
    std::unique_ptr<PGresult, ResultDeleter> r(PQexec(c.get(), sql.c_str()));
    const ExecStatusType st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        errorText = PQerrorMessage(c.get());
        return false;
    }
    if (firstValue) *firstValue = st == PGRES_TUPLES_OK && PQntuples(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : "";
    return true;
}

bool QopPgCluster::createDatabase(const std::string& name, std::string& conninfoOut, std::string& errorText) {
    // The name goes into the SQL unquoted, so other characters are refused before a statement is
    // built.
    for (char ch : name) {
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) {
            errorText = "not a database name: " + name;
            return false;
        }
    }
    // Two calls, because PQexec runs several statements as one transaction and neither DROP
    // DATABASE nor CREATE DATABASE may run inside one. FORCE ends sessions still open on the old
    // database, which would otherwise block the drop.
    if (!exec("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", nullptr, errorText) ||
        !exec("postgres", "CREATE DATABASE " + name, nullptr, errorText))
        return false;
    conninfoOut = conninfo(name);
    return true;
}

// The order matters: the role gets its password while the socket still trusts, and only then is
// pg_hba.conf replaced. The other way round, no login would be left through which to set it.
bool QopPgCluster::setPassword(std::string& errorText) {
    mPassword = randomHex(16);
    std::unique_ptr<PGconn, ConnDeleter> c(PQconnectdb(
        ("host=" + mDir + " port=" + std::to_string(mPort) + " user=" + mUser + " dbname=postgres").c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        errorText = std::string("cannot connect over the socket: ") + (c ? PQerrorMessage(c.get()) : "out of memory");
        return false;
    }
    // Only the SCRAM verifier reaches the server, never the password.
    std::unique_ptr<char, decltype(&PQfreemem)> verifier(
        PQencryptPasswordConn(c.get(), mPassword.c_str(), mUser.c_str(), "scram-sha-256"), &PQfreemem);
    // PQescapeLiteral adds the surrounding quotes itself. A missing verifier passes on as a null
    // literal, so the one check below covers both failures.
    std::unique_ptr<char, decltype(&PQfreemem)> literal(
        verifier ? PQescapeLiteral(c.get(), verifier.get(), std::strlen(verifier.get())) : nullptr, &PQfreemem);
    if (!literal) {
        errorText = std::string("cannot make the password: ") + PQerrorMessage(c.get());
        return false;
    }
    std::unique_ptr<PGresult, ResultDeleter> r(
        PQexec(c.get(), ("ALTER ROLE " + mUser + " PASSWORD " + literal.get()).c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        errorText = std::string("cannot set the password: ") + PQerrorMessage(c.get());
        return false;
    }
    // From now on the socket asks for the password too.
    std::ofstream hba(mDir + "/data/pg_hba.conf", std::ios::trunc);
    hba << "local all all scram-sha-256\n"
        << "host all all 127.0.0.1/32 scram-sha-256\n"
        << "host all all ::1/128 scram-sha-256\n";
    // The file must be complete on disk before the reload makes the server read it.
    hba.close();
    r.reset(PQexec(c.get(), "SELECT pg_reload_conf()"));
    if (!hba || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        errorText = std::string("cannot close the socket's trust: ") + PQerrorMessage(c.get());
        return false;
    }
    c.reset();
    // The server reloads on its own time: the cluster is ready once a
    // login without the password fails.
    const std::string bare = "host=" + mDir + " port=" + std::to_string(mPort) + " user=" + mUser + " dbname=postgres";
    // Authentication happens only at connect time, so each probe needs a new connection; one
    // already open would keep working under the old rules.
    if (!jelvan::testsupport::waitFor(
            [&] {
                std::unique_ptr<PGconn, ConnDeleter> probe(PQconnectdb(bare.c_str()));
                return probe && PQstatus(probe.get()) != CONNECTION_OK;
            },
            std::chrono::seconds(60))) {
        errorText = "the socket still lets in without a password";
        return false;
    }
    return true;
}

// Leaves out its own session, which has to finish the query, and the server's background
// processes. The backends are signalled rather than waited for, so a client may notice the break
// slightly after this returns.
bool QopPgCluster::terminateConnections(std::string& errorText) {
    return exec("postgres",
                "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE pid <> pg_backend_pid()"
                " AND backend_type = 'client backend'",
                nullptr, errorText);
}

}  // namespace qoptest
