/*
 * Gives each test case a database of its own on either back end, opens stores on it and drops it
 * afterwards. For SQLite a location is a file path, for PostgreSQL a connection string. The map
 * from connection string to database name, guarded by its mutex, is what lets dropDatabase find
 * the name again.
 */
#include "StoreBackends.h"

#include <libpq-fe.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include "QopPgCluster.h"
#include "QopPgStore.h"
#include "QopSqliteStore.h"
#include "QopTestKit.h"

std::vector<StoreBackend> allBackends() { return {StoreBackend::kSqlite, StoreBackend::kPostgres}; }

std::string backendName(const ::testing::TestParamInfo<StoreBackend>& info) {
    return info.param == StoreBackend::kSqlite ? "Sqlite" : "Postgres";
}

namespace {
// The database of each connection string made here.
std::map<std::string, std::string>& names() {
    static std::map<std::string, std::string> n;
    return n;
}
std::mutex& namesLock() {
    static std::mutex m;
    return m;
}
}  // namespace

std::string makeDatabase(StoreBackend backend, const std::string& caseName, std::string& why) {
    if (backend == StoreBackend::kSqlite) {
        const std::string dir = qoptest::freshDir("conf-" + caseName);
        // Only the directory is made here; the path returned names the file for the store to open.
        if (dir.empty()) why = "cannot make a directory for " + caseName;
        return dir.empty() ? dir : dir + "/store.db";
    }
    qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
    if (!pg.ok()) {
        why = "no PostgreSQL for this case: " + pg.why();
        return "";
    }
    // Database names: lower case, at most 63 bytes, unique in the program.
    static std::atomic<int> serial{0};
    // A first case "MergeRules" becomes "c1_mergerules". The serial keeps names apart even when
    // long case names are cut to the same letters.
    std::string name = "c" + std::to_string(++serial) + "_";
    for (char c : caseName) {
        // Stopping at 60 stays below the 63-byte limit. Dropping all but letters and digits lets
        // the name stand unquoted in the DROP statement.
        if (name.size() >= 60) break;
        if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string conninfo;
    if (!pg.createDatabase(name, conninfo, why)) return "";
    std::lock_guard<std::mutex> l(namesLock());
    names()[conninfo] = name;
    return conninfo;
}

void dropDatabase(StoreBackend backend, const std::string& location) {
    if (backend == StoreBackend::kSqlite || location.empty()) return;
    std::string name, err;
    {
        std::lock_guard<std::mutex> l(namesLock());
        // An unknown location gets an empty entry here, erased on the next line, so dropping twice
        // does nothing. The lock is released before the slower DROP.
        name = names()[location];
        names().erase(location);
    }
    // Sent through the "postgres" database because a session cannot drop the one it is connected
    // to; FORCE ends connections still open on it. An error is not reported.
    if (!name.empty()) qoptest::QopPgCluster::shared().exec("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", nullptr, err);
}

qbxop::QopStore::Ptr openBackend(StoreBackend backend, const std::string& location, bool create, std::string& errorText) {
    if (backend == StoreBackend::kSqlite) return qbxop::QopSqliteStore::open(location, create, errorText);
    return qbxop::QopPgStore::open(location, create, errorText);
}

int lockWaiters(const std::string& conninfo, bool anyLock) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    // Stays -1 unless the connection and the query both succeed, so an error is never taken for no
    // waiters.
    int n = -1;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, anyLock ? "SELECT count(*) FROM pg_locks WHERE NOT granted"
                                        : "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) n = std::atoi(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    // libpq needs this after a failed connection as well, to free the object.
    PQfinish(c);
    return n;
}
