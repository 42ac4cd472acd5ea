// QopPgStore: the node registry and the machines' links.
#include "QopPgStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#include "QopStoreConstants.h"
#include "detail/QopPgStatements.h"
#include "detail/QopPgTransaction.h"
#include "detail/QopPgWire.h"

namespace qbxop {

// A single statement carries the whole entry, so address, ports and handled mark change together.
bool QopPgStore::putNode(const QopNodeEntry& n) {
    return transaction("node change", [&] {
        return run("put_node",
                   {Param::bytes(n.hit), Param::bytes(n.address), Param::i64(n.udpPort), Param::i64(n.tcpPort),
                    Param::i64(n.vip), Param::i64(n.seenUs), Param::i64(n.handled)},
                   "write node");
    });
}

// Appends to nodes once the whole registry was read well; on failure nodes keeps its former
// content.
bool QopPgStore::loadNodes(std::vector<QopNodeEntry>& nodes) {
    if (!ready()) return false;
    Result r = exec("load_nodes", {});
    if (!r.ok() || r.cols() != kPgNodeColumnCount) return fail("read nodes", &r);
    std::vector<QopNodeEntry> got;
    for (int i = 0; i < r.rows(); ++i) got.push_back(qopPgNodeAt(r, i));
    if (r.bad()) return fail("read nodes");
    nodes.insert(nodes.end(), got.begin(), got.end());
    return true;
}

// Both deletes share one transaction, so no reader finds links to a node already removed. If the
// first fails, the second is not tried.
bool QopPgStore::removeNode(const std::string& hit) {
    return transaction("node change", [&] {
        // A node that is gone holds no machines either.
        return run("remove_node", {Param::bytes(hit)}, "remove node") &&
               run("clear_links", {Param::bytes(hit)}, "remove node");
    });
}

// Replaces the set rather than adding to it: a node linked to A and B and given B and C ends with
// B and C, and an empty list clears its links.
bool QopPgStore::putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) {
    // Refused even for a batch that has not begun yet, as the calls below bring their own begin
    // and commit.
    if (mInBatch) {
        mError = "no link change inside a batch";
        return false;
    }
    if (!ready()) return false;
    // A node's whole set in one round trip, however many machines it holds.
    std::vector<Call> calls{{"begin", false, {}}, {"clear_links", false, {Param::bytes(nodeHit)}}};
    for (const std::string& m : machineHits) calls.push_back({"add_link", false, {Param::bytes(m), Param::bytes(nodeHit)}});
    calls.push_back({"commit", false, {}});
    if (pipeline(calls, "write links")) return true;
    // The rollback may set an error of its own, so the pipeline's is saved and put back for the
    // caller.
    const std::string keep = mError;
    rollbackTx();
    mError = keep;
    return false;
}

// A machine may be linked to several nodes, and one without links gives true and adds nothing.
// Entries are appended while reading, so nodeHits counts only when the result is true.
bool QopPgStore::loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) {
    if (!ready()) return false;
    Result r = exec("load_links", {Param::bytes(machineHit)});
    if (!r.ok() || r.cols() != 1) return fail("read links", &r);
    for (int i = 0; i < r.rows(); ++i) nodeHits.push_back(r.bytes(i, 0));
    return !r.bad() || fail("read links");
}

}  // namespace qbxop
