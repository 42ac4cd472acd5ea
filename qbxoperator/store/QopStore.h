#pragma once
// The operator node's store: one interface per concern, so that a caller
// takes only the one it uses and a shared database server can replace the
// embedded one when one node is not enough. The stores (QopSqliteStore,
// QopPgStore) implement them all.
//
//   QopDatumStore    the stored datums, saves, batches, expiry
//   QopLeaseStore    the DHCP leases of the VIP pool
//   QopNodeStore     the node registry and the machines' links
//   QopFeedStore     the change feed, each node's rows and the pushes
//   QopAccountStore  account records, reset tokens, creation budgets
//   QopStoreLink     shared by all: the last error, the link to the database
#include <memory>

#include "QopAccountStore.h"
#include "QopDatumStore.h"
#include "QopFeedStore.h"
#include "QopLeaseStore.h"
#include "QopNodeStore.h"

namespace qbxop {

class QopStore : public QopDatumStore,
                 public QopLeaseStore,
                 public QopNodeStore,
                 public QopFeedStore,
                 public QopAccountStore {
public:
    using Ptr = std::shared_ptr<QopStore>;
};

}  // namespace qbxop
