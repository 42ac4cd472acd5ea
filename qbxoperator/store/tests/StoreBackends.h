#pragma once
// The back ends the store's conformance cases run against, and a fresh
// database of each for one case.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QopStore.h"

enum class StoreBackend { kSqlite, kPostgres };

std::vector<StoreBackend> allBackends();
std::string backendName(const ::testing::TestParamInfo<StoreBackend>& info);
// A new empty database named after the case: a file path or a connection
// string. Empty, with the reason, when the back end cannot run here.
std::string makeDatabase(StoreBackend backend, const std::string& caseName, std::string& why);
// Removes what makeDatabase made (the server's disk is not the case's to keep).
void dropDatabase(StoreBackend backend, const std::string& location);
qbxop::QopStore::Ptr openBackend(StoreBackend backend, const std::string& location, bool create, std::string& errorText);
// PostgreSQL: the connections waiting for an advisory lock, or with anyLock
// for any lock (a row another transaction is writing among them); -1 on error.
int lockWaiters(const std::string& conninfo, bool anyLock = false);
