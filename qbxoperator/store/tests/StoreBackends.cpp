#include "StoreBackends.h"

#include "QopSqliteStore.h"
#include "QopTestKit.h"

std::vector<StoreBackend> allBackends() { return {StoreBackend::kSqlite}; }

std::string backendName(const ::testing::TestParamInfo<StoreBackend>& info) {
    return info.param == StoreBackend::kSqlite ? "Sqlite" : "Postgres";
}

std::string makeDatabase(StoreBackend backend, const std::string& caseName, std::string& why) {
    if (backend == StoreBackend::kSqlite) {
        const std::string dir = qoptest::freshDir("conf-" + caseName);
        if (dir.empty()) why = "cannot make a directory for " + caseName;
        return dir.empty() ? dir : dir + "/store.db";
    }
    why = "no such back end";
    return "";
}

qbxop::QopStore::Ptr openBackend(StoreBackend backend, const std::string& location, bool create, std::string& errorText) {
    if (backend == StoreBackend::kSqlite) return qbxop::QopSqliteStore::open(location, create, errorText);
    errorText = "no such back end";
    return {};
}
