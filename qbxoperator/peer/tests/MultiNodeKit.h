#pragma once
// The back ends several nodes share in tests: n connections to one fresh
// store. A SQLite file opened n times (the nodes on one host), and a
// PostgreSQL database of the program's private cluster (skipped when the
// server binaries are missing).
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "QopPgCluster.h"
#include "QopPgStore.h"
#include "QopSqliteStore.h"
#include "QopStore.h"
#include "QopTestKit.h"

namespace mnkit {

struct Backend {
    std::string name;
    // n stores on one fresh database named after the case; empty with the
    // reason to skip.
    std::function<std::vector<qbxop::QopStore::Ptr>(const std::string& name, int n, std::string& skip)> open;
};

// Case names say the back end, not the object's bytes.
inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// where: set to what a child program opens the store by (the file, the
// connection string).
inline std::vector<qbxop::QopStore::Ptr> openSqlite(const std::string& name, int n, std::string& skip,
                                                    std::string* where = nullptr) {
    std::vector<qbxop::QopStore::Ptr> out;
    const std::string file = qoptest::freshDir("mn-" + name) + "/store.db";
    if (where) *where = file;
    for (int i = 0; i < n; ++i) {
        std::string err;
        auto s = qbxop::QopSqliteStore::open(file, i == 0, err);
        if (!s) {
            skip = "cannot open " + file + ": " + err;
            return {};
        }
        out.push_back(s);
    }
    return out;
}

// One database per case in the program's private cluster, n connections.
inline std::vector<qbxop::QopStore::Ptr> openPg(const std::string& name, int n, std::string& skip,
                                                std::string* where = nullptr) {
    qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
    if (!pg.ok()) {
        skip = "no PostgreSQL cluster: " + pg.why();
        return {};
    }
    std::string conninfo, err;
    std::string db = "mn_";
    for (char c : name) db += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    db = db.substr(0, 60);
    if (!pg.createDatabase(db, conninfo, err)) {
        skip = "cannot make database " + db + ": " + err;
        return {};
    }
    if (where) *where = conninfo;
    std::vector<qbxop::QopStore::Ptr> out;
    for (int i = 0; i < n; ++i) {
        auto s = qbxop::QopPgStore::open(conninfo, i == 0, err);
        if (!s) {
            skip = "cannot open database " + db + ": " + err;
            return {};
        }
        out.push_back(s);
    }
    return out;
}

inline std::vector<Backend> backends() {
    return {Backend{"Sqlite", [](const std::string& name, int n, std::string& skip) { return openSqlite(name, n, skip); }},
            Backend{"Postgres", [](const std::string& name, int n, std::string& skip) { return openPg(name, n, skip); }}};
}

}  // namespace mnkit
