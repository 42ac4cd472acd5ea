#pragma once
#include <cstdint>

namespace qbxop {

// Pages SQLite may cache per connection (negative: KiB). 8 MiB keeps a node
// with a few hundred thousand datums well under its memory budget while the
// hot keys stay cached.
constexpr int kSqliteCacheKiB = 8192;
// How long a writer waits for another connection's lock before it reports
// the database busy: a shared file is opened by one node, so a long wait
// only hides a second node started on the same file.
constexpr int kSqliteBusyTimeoutMs = 2000;
// The schema version written into the database; a database of a later
// version is refused rather than misread, an older one brought up to date
// (2 added the DHCP leases, 3 the node registry, the links and the feed counter,
// 4 the decliner of a declined address, 5 each putter's row count, 6 the account
// service's records, reset tokens and create windows, 7 the node of a row, the
// nodes' handled marks and the pushes handed between nodes, 8 the pushes each
// node owes until they are acknowledged).
constexpr int kStoreSchemaVersion = 8;

}  // namespace qbxop

namespace qbxop {

// The shared store's session limits. A save waits this long at most for a
// key another node is merging (or a row it is writing) before it fails
// alone: a node's thread never hangs on another node's batch.
constexpr int kPgLockTimeoutMs = 10000;
// A node that stops inside a batch (frozen, not dead) would hold its keys'
// locks for ever; the server ends such a session after this long.
constexpr int kPgIdleInTransactionTimeoutMs = 60000;

}  // namespace qbxop
