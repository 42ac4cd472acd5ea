// QopSqliteStore: the node registry and the machines' links.
#include "QopSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

namespace qbxop {

// Keeps the registry of nodes and, for each node, the machines linked to it. Links are written
// from the node's side and read from the machine's: putLinks replaces a node's whole list, while
// loadLinks answers which nodes list a given machine. The writes run in transactions of their own,
// so a batch refuses them. The loads add to the caller's list as they step, so after a failure it
// may hold part of the result.
bool QopSqliteStore::putNode(const QopNodeEntry& n) {
    return transaction("node change", [&] {
        mPutNode->blob(1, n.hit);
        mPutNode->blob(2, n.address);
        mPutNode->i64(3, n.udpPort);
        mPutNode->i64(4, n.tcpPort);
        mPutNode->i64(5, n.vip);
        mPutNode->i64(6, n.seenUs);
        mPutNode->i64(7, n.handled);
        return mPutNode->run() || fail("write node");
    });
}

bool QopSqliteStore::loadNodes(std::vector<QopNodeEntry>& nodes) {
    Stmt& st = *mLoadNodes;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        QopNodeEntry n;
        n.hit = st.colBlob(0);
        n.address = st.colBlob(1);
        // SQLite hands back 64-bit integers; the casts return ports and VIP to the widths of the
        // entry's fields.
        n.udpPort = static_cast<std::uint16_t>(st.colI64(2));
        n.tcpPort = static_cast<std::uint16_t>(st.colI64(3));
        n.vip = static_cast<std::uint32_t>(st.colI64(4));
        n.seenUs = st.colI64(5);
        n.handled = st.colI64(6);
        nodes.push_back(std::move(n));
    }
    st.reset();
    return rc == SQLITE_DONE || fail("read nodes");
}

bool QopSqliteStore::removeNode(const std::string& hit) {
    return transaction("node change", [&] {
        mRemoveNode->blob(1, hit);
        mClearLinks->blob(1, hit);
        // A node that is gone holds no machines either.
        return (mRemoveNode->run() && mClearLinks->run()) || fail("remove node");
    });
}

bool QopSqliteStore::putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) {
    return transaction("link change", [&] {
        // The old list goes first: a node with machines A and B given B and C ends with B and C,
        // and an empty list leaves it with none. One transaction covers both steps, so the emptied
        // list is not committed on its own.
        mClearLinks->blob(1, nodeHit);
        if (!mClearLinks->run()) return fail("write links");
        for (const std::string& m : machineHits) {
            mAddLink->blob(1, m);
            mAddLink->blob(2, nodeHit);
            if (!mAddLink->run()) return fail("write links");
        }
        return true;
    });
}

bool QopSqliteStore::loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) {
    Stmt& st = *mLoadLinks;
    st.blob(1, machineHit);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) nodeHits.push_back(st.colBlob(0));
    st.reset();
    // A machine without links is no error: nothing is added and the call returns true.
    return rc == SQLITE_DONE || fail("read links");
}

}  // namespace qbxop
