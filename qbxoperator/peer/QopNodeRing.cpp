/*
 * Keeps a snapshot of the node registry and answers from it who is live and who is responsible for
 * a machine or for a dead node. Each update replaces the snapshot whole, and the choices are then
 * made by XOR distance over the live list, so they are as current as the last update.
 */
#include "QopNodeRing.h"

#include <algorithm>

namespace qbxop {

QopNodeRing::QopNodeRing(const std::string& ownHit, std::int64_t deadAfterUs)
    : mOwn(ownHit), mDeadAfterUs(deadAfterUs), mLive{ownHit} {}

void QopNodeRing::update(const std::vector<QopNodeEntry>& nodes, std::int64_t nowUs) {
    mRegistered = nodes;
    std::sort(mRegistered.begin(), mRegistered.end(),
              [](const QopNodeEntry& a, const QopNodeEntry& b) { return a.hit < b.hit; });
    // This node leads the list whatever the registry says about it, so the list is not empty and
    // ownerOf finds a node.
    mLive.assign(1, mOwn);
    for (const QopNodeEntry& n : mRegistered) {
        if (n.hit == mOwn || n.hit.size() != mOwn.size()) continue;
        // A heartbeat from the future (clocks apart) counts as alive.
        if (nowUs - n.seenUs <= mDeadAfterUs) mLive.push_back(n.hit);
    }
}

bool QopNodeRing::isLive(const std::string& hit) const {
    return std::find(mLive.begin(), mLive.end(), hit) != mLive.end();
}

bool QopNodeRing::closer(const std::string& target, const std::string& a, const std::string& b) {
    const std::size_t n = std::min({target.size(), a.size(), b.size()});
    for (std::size_t i = 0; i < n; ++i) {
        // The first differing byte decides: for target 0x50, a = 0x51 is at distance 0x01 and b =
        // 0x40 at 0x10, so a is closer. The bytes are compared unsigned, or distances from 0x80 up
        // would count as smallest.
        const auto da = static_cast<unsigned char>(target[i] ^ a[i]);
        const auto db = static_cast<unsigned char>(target[i] ^ b[i]);
        if (da != db) return da < db;
    }
    return a.size() < b.size();
}

std::string QopNodeRing::adopterOf(const std::string& node) const {
    std::string best;
    for (const std::string& n : mLive)
        if (n != node && (best.empty() || closer(node, n, best))) best = n;
    return best;
}

std::string QopNodeRing::ownerOf(const std::string& machine, const std::vector<std::string>& linkedNodes,
                                 bool linkedHere) const {
    std::string best;
    for (const std::string& n : linkedNodes) {
        if (isLive(n) && (best.empty() || closer(machine, n, best))) best = n;
    }
    if (!best.empty()) return best;
    if (linkedHere) return mOwn;
    for (const std::string& n : mLive) {
        if (best.empty() || closer(machine, n, best)) best = n;
    }
    return best;
}

}  // namespace qbxop
