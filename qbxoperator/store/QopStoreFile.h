#pragma once
// The database file made private before SQLite opens it: SQLite gives its
// -wal and -shm files the mode of the database file, so the datums of the
// network (and the store's journal of them) are the operator's alone.
#include <string>

namespace qbxop {

// Creates path empty with mode 0600 unless it exists (then it is left as
// it is); false with the reason when it cannot be made.
bool qopCreatePrivateFile(const std::string& path, std::string& errorText);

}  // namespace qbxop
