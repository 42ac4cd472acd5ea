#pragma once
// The operating-system side of the store: the database file made private
// before SQLite opens it (SQLite gives its -wal and -shm files the mode of
// the database file, so the datums of the network and the store's journal
// of them are the operator's alone), the shared store's connection-string
// file, and the descriptor the shared store hands out for its notifications.
#include <cstddef>
#include <string>

namespace qbxop {

// Creates path empty with mode 0600 unless it exists (then it is left as
// it is); false with the reason when it cannot be made.
bool qopCreatePrivateFile(const std::string& path, std::string& errorText);

// Reads a regular file of at most maxBytes that neither group nor others
// may read or write; false with the reason otherwise.
bool qopReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& errorText);

// A descriptor that never polls readable (-1 on error).
int qopQuietFd();
// Makes the descriptor stable refer to what target refers to, keeping the
// number stable (close-on-exec).
bool qopPointFd(int stable, int target);
void qopCloseFd(int fd);

}  // namespace qbxop
