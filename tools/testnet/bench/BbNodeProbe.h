#pragma once
// The operator node's DHT counters as a benchmark reads them: SIGUSR1 makes
// the node log its stats line, read back from its log. Bursts of requests
// (a log-in, a renewal round) are cut out of the counters by waiting until
// they stop changing.
#include <sys/types.h>

#include <string>
#include <utility>

#include "QtnText.h"

namespace qtn {

class BbNodeProbe {
public:
    BbNodeProbe(pid_t node, std::string logPath) : mNode(node), mLog(std::move(logPath)) {}

    // The node's counters now; empty when no stats line came within waitMs.
    NodeStats snapshot(int waitMs = 10000) const;
    // Snapshots until the counters stayed the same for quietMs: the last
    // one; empty at the deadline (or when the node does not answer).
    NodeStats waitQuiet(int quietMs, int deadlineMs) const;
    // Snapshots until the counters differ from from (a burst began): true;
    // false at the deadline.
    bool waitChange(const NodeStats& from, int deadlineMs) const;

private:
    pid_t mNode;
    std::string mLog;
};

// later - earlier, field by field (fields missing from either count as 0).
NodeStats statsDelta(const NodeStats& later, const NodeStats& earlier);

}  // namespace qtn
