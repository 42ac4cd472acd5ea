#include "QtnPgCluster.h"

#include <cstdlib>
#include <fstream>

#include "QopPgTemplate.h"

#include "QtnOs.h"
#include "QtnTestNet.h"

namespace qtn {

namespace {
// pg_ctl -w waits for the server itself; this bounds pg_ctl.
constexpr int kPgCtlMs = 120000;
constexpr const char* kDefaultBinDir = "/usr/lib/postgresql/15/bin";

bool hasUser(const std::string& name) { return runCommand({"id", "-u", name}, "", 10000).status == 0; }
}  // namespace

QtnPgCluster::QtnPgCluster(QtnLab& lab, const std::string& secretsDir)
    : mLab(lab),
      mSecretsDir(secretsDir),
      mConnectionFile(secretsDir + "/store-connection"),
      mPassFile(secretsDir + "/store-pgpass") {}

std::string QtnPgCluster::binDir() {
    const char* env = std::getenv("QTN_PG_BINDIR");
    const std::string dir = env && *env ? env : kDefaultBinDir;
    return isExecutableFile(dir + "/initdb") && isExecutableFile(dir + "/pg_ctl") && isExecutableFile(dir + "/psql")
               ? dir
               : std::string();
}

std::string QtnPgCluster::missing() {
    if (binDir().empty())
        return std::string("PostgreSQL 15's programs (initdb, pg_ctl, psql) are not in ") + kDefaultBinDir +
               " (Debian package postgresql, or QTN_PG_BINDIR)";
    if (!isExecutableFile("/usr/sbin/runuser") && !isExecutableFile("/sbin/runuser"))
        return "runuser is not installed (Debian package util-linux)";
    return std::string();
}

bool QtnPgCluster::asOwner(const std::vector<std::string>& argv, const std::string& input, bool inNs, int deadlineMs,
                           const std::string& what) {
    std::vector<std::string> all;
    if (inNs) all = {"ip", "netns", "exec", mNs};
    all.insert(all.end(), {"runuser", "-u", mUser, "--"});
    all.insert(all.end(), argv.begin(), argv.end());
    const CommandResult r = runCommand(all, input, deadlineMs);
    if (r.status != 0) mWhy = what + " (status " + std::to_string(r.status) + "): " + r.output;
    return r.status == 0;
}

bool QtnPgCluster::create() {
    mWhy = missing();
    if (!mWhy.empty()) return false;
    mBin = binDir();
    // The Debian package's own user; any unprivileged one would do.
    mUser = hasUser("postgres") ? "postgres" : "nobody";
    mNs = mLab.addHost(kHost, "pg");
    if (mNs.empty()) {
        mWhy = "cannot wire the database's namespace: " + mLab.why();
        return false;
    }
    // Outside the network's work directory, which only root may enter.
    mDir = makeTempDir("/tmp/qubrix-pg.XXXXXX");
    if (mDir.empty() || runCommand({"chown", mUser, mDir}, "", 10000).status != 0) {
        mWhy = "cannot make a directory for the database owned by " + mUser;
        return false;
    }
    const std::string password = randomPassword() + randomPassword();
    const std::string conninfo = "host=" + address() + " port=" + std::to_string(kPort) + " user=" + kRole +
                                 " password=" + password + " dbname=" + kDatabase;
    if (!writeTextFile(mConnectionFile, conninfo + "\n", 0600) ||
        !writeTextFile(mPassFile,
                       address() + ":" + std::to_string(kPort) + ":" + kDatabase + ":" + kRole + ":" + password + "\n",
                       0600)) {
        mWhy = "cannot write the connection files in " + mSecretsDir;
        return false;
    }
    // The owner logs in over the private socket only (its directory is the
    // owner's alone); everyone else over TCP with a password. A copy of a
    // data directory initdb made once: initdb is most of a cluster's cost.
    if (!qoptest::qopPgFreshData(mBin, {"-E", "UTF8", "--auth-local=trust", "--auth-host=scram-sha-256"}, mUser,
                                 mDir + "/data", mWhy)) {
        return false;
    }
    // Appended as root: the file keeps its owner, and no shell is spawned.
    const std::string hba = std::string("host ") + kDatabase + " " + kRole + " 198.51.100.0/24 scram-sha-256\n";
    std::ofstream hbaFile(mDir + "/data/pg_hba.conf", std::ios::app);
    hbaFile << hba;
    hbaFile.close();
    if (!hbaFile) {
        mWhy = "cannot write pg_hba.conf";
        return false;
    }
    if (!start()) {
        return false;
    }
    // The password goes in on standard input: no command line shows it.
    const std::string sql = std::string("CREATE ROLE ") + kRole + " LOGIN PASSWORD '" + password + "';\n" +
                            "CREATE DATABASE " + kDatabase + " OWNER " + kRole + ";\n";
    return asOwner({mBin + "/psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", mDir, "-p", std::to_string(kPort), "-d",
                    "postgres", "-f", "-"},
                   sql, false, kPgCtlMs, "psql (role and database)");
}

bool QtnPgCluster::start() {
    if (mRunning) return true;
    // Synchronous commit (the default, said here on purpose): a commit
    // returns once it is on disk, which is what an acknowledged save means.
    std::string options = "-c listen_addresses=" + address() + " -p " + std::to_string(kPort) + " -k " + mDir +
                          " -c synchronous_commit=on -c fsync=on -c log_statement=none";
    // Extra server settings for a measurement, such as loading
    // pg_stat_statements to see where a bench's statements spend their time.
    const char* extra = std::getenv("QTN_PG_OPTIONS");
    if (extra && *extra) options += std::string(" ") + extra;
    mRunning = asOwner({mBin + "/pg_ctl", "-D", mDir + "/data", "-l", mDir + "/server.log", "-w", "-t", "90", "-o",
                        options, "start"},
                       "", true, kPgCtlMs, "pg_ctl start");
    return mRunning;
}

int QtnPgCluster::serverPid() const {
    if (!mRunning) return -1;
    // The postmaster's pid is the first line of postmaster.pid.
    const long pid = std::atol(readTextFile(mDir + "/data/postmaster.pid").c_str());
    return pid > 0 ? static_cast<int>(pid) : -1;
}

bool QtnPgCluster::stop() {
    if (!mRunning) return true;
    // Outside the namespace: pg_ctl only signals the server, and the
    // network's teardown may have removed the namespace's name already.
    const bool ok = asOwner({mBin + "/pg_ctl", "-D", mDir + "/data", "-m", "fast", "-w", "-t", "60", "stop"}, "", false,
                            kPgCtlMs, "pg_ctl stop");
    mRunning = !ok;
    return ok;
}

bool QtnPgCluster::remove() {
    if (mRunning && !stop()) {
        // A server that will not stop in order: its postmaster's pid is the
        // first line of postmaster.pid.
        const std::string pidText = readTextFile(mDir + "/data/postmaster.pid");
        const long pid = std::atol(pidText.c_str());
        if (pid > 0) stopProcess(static_cast<pid_t>(pid), 5000);
        mRunning = false;
    }
    bool clean = true;
    if (!mDir.empty()) clean = removeTree(mDir) && processesMentioning(mDir).empty();
    mDir.clear();
    return clean;
}

}  // namespace qtn
