#pragma once
// What `qubrix-operator status` shows of a node: its addresses, log and
// database and the counts of its store and associations. The running node
// rewrites these lines into DIR/node.status (as one replaced file) every
// few seconds; status reads them while the node's lock is held, and counts
// from the database itself when no node runs.
#include <cstdint>
#include <string>

#include "QopOperator.h"

namespace qbxop {

struct QopNodeStatus {
    std::string network, nodeHit;
    std::string address;
    std::uint16_t udpPort = 0, tcpPort = 0;
    std::string log;       // the log file, or the journal
    std::string database;  // the store's path
    QopOperator::NodeCounts counts;
    std::int64_t associations = -1;  // established ones; -1 not known (no node runs)
};

// "udp ADDR:PORT, tcp ADDR:PORT", a transport without a port left out.
std::string qopAddressesText(const std::string& address, std::uint16_t udpPort, std::uint16_t tcpPort);
// "name: value" lines, each ended by a newline.
std::string qopStatusLines(const QopNodeStatus& s);

}  // namespace qbxop
