#pragma once
// The nodes of one network over a shared store, as this node last read the
// store's registry: which are alive (a heartbeat younger than deadAfterUs;
// this node always), which HITs a manifest names as replicas, and which
// node pushes to a machine.
//
// Ownership of a machine's pushes: among the live nodes that hold an
// association with it (their published links), the one whose HIT is
// XOR-closest to the machine's. Every node computes the same owner from
// the same registry, so each committed datum is pushed to a machine by one
// node; when the owner's heartbeat stops, the next one takes over. When no
// live node has published a link to it yet (it has just linked), a node
// that holds an association with it pushes (never a loss; two nodes it
// linked at the same moment may both push); when none does, the
// XOR-closest live node (which relays).
// Pure logic: time and rows are passed in.
#include <cstdint>
#include <string>
#include <vector>

#include "QopNodeStore.h"

namespace qbxop {

class QopNodeRing {
public:
    // ownHit: this node's 16-byte HIT.
    QopNodeRing(const std::string& ownHit, std::int64_t deadAfterUs);

    // The registry as read at nowUs (network time).
    void update(const std::vector<QopNodeEntry>& nodes, std::int64_t nowUs);

    bool isLive(const std::string& hit) const;
    // This node first, then the other live nodes in HIT order.
    const std::vector<std::string>& liveHits() const { return mLive; }
    // Every registered node (live or not), in HIT order.
    const std::vector<QopNodeEntry>& registered() const { return mRegistered; }
    const std::string& ownHit() const { return mOwn; }

    // The node that pushes to machine; linkedNodes: the nodes that published
    // a link to it (any, live or not, in any order); linkedHere: this node
    // holds an association with it now.
    std::string ownerOf(const std::string& machine, const std::vector<std::string>& linkedNodes,
                        bool linkedHere = false) const;

    // The live node that takes over a dead node's rows and pushes: the
    // XOR-closest to it, the same on every node that reads the same registry.
    std::string adopterOf(const std::string& node) const;

    // Whether a is closer to target than b by XOR distance (16-byte strings).
    static bool closer(const std::string& target, const std::string& a, const std::string& b);

private:
    std::string mOwn;
    std::int64_t mDeadAfterUs;
    std::vector<std::string> mLive;
    std::vector<QopNodeEntry> mRegistered;
};

}  // namespace qbxop
