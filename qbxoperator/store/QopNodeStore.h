#pragma once
// The operator nodes of one shared store (their heartbeats) and which node
// each machine is linked to.
#include <cstdint>
#include <string>
#include <vector>

#include "QopStoreLink.h"

namespace qbxop {

// One operator node of the network as it last reported itself (its
// heartbeat): the nodes of one shared store find each other here.
struct QopNodeEntry {
    std::string hit;              // 16 bytes
    std::string address;          // the node's overlay address, text (IPv4 or IPv6)
    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
    std::uint32_t vip = 0;        // host byte order
    std::int64_t seenUs = 0;      // network time of the last heartbeat
    // The node's own rows (QopRow::node) up to this id had their pushes
    // worked out: a node that takes over a dead one's rows starts above it.
    // Written as the larger of the kept and the given value; kHandledNow:
    // the largest row id given so far (the node has nothing left to work
    // out and no transaction open).
    std::int64_t handled = 0;
};

constexpr std::int64_t kHandledNow = -1;

class QopNodeStore : public virtual QopStoreLink {
public:
    // Node registry: upsert by HIT (the heartbeat), every node in HIT order,
    // and removal (true also when there was no such node).
    virtual bool putNode(const QopNodeEntry& node) = 0;
    virtual bool loadNodes(std::vector<QopNodeEntry>& nodes) = 0;
    virtual bool removeNode(const std::string& hit) = 0;
    // Which node a machine is linked to, for pushes: putLinks replaces the
    // node's whole set of machines; loadLinks gives the nodes (HIT order) that
    // list the machine. Committed before return, refused inside a batch.
    virtual bool putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) = 0;
    virtual bool loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) = 0;
};

}  // namespace qbxop
