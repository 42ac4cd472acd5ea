#include "BbNodeProbe.h"

#include <utility>

#include "QtnOs.h"

namespace qtn {

namespace {
// How often a waiting probe looks at the counters: short against the
// quiet spans it waits for, long enough not to busy the node.
constexpr int kPollMs = 250;
// How often the log is read while a stats line is awaited.
constexpr int kLogPollMs = 10;
}  // namespace

NodeStats BbNodeProbe::snapshot(int waitMs) const {
    const std::size_t before = countOf(readTextFile(mLog), kNodeStatsMark);
    if (!askForStats(mNode)) return {};
    const long long end = nowMs() + waitMs;
    while (nowMs() < end && !stopRequested()) {
        const std::string log = readTextFile(mLog);
        if (countOf(log, kNodeStatsMark) > before) {
            NodeStats s = lastNodeStats(log);
            if (!s.empty()) return s;
        }
        sleepMs(kLogPollMs);
    }
    return {};
}

NodeStats BbNodeProbe::waitQuiet(int quietMs, int deadlineMs) const {
    const long long end = nowMs() + deadlineMs;
    NodeStats last = snapshot();
    long long sameSince = nowMs();
    while (!last.empty() && nowMs() < end && !stopRequested()) {
        sleepMs(kPollMs);
        NodeStats now = snapshot();
        if (now.empty()) return {};
        if (now != last) {
            last = std::move(now);
            sameSince = nowMs();
        } else if (nowMs() - sameSince >= quietMs) {
            return last;
        }
    }
    return {};
}

bool BbNodeProbe::waitChange(const NodeStats& from, int deadlineMs) const {
    const long long end = nowMs() + deadlineMs;
    while (nowMs() < end && !stopRequested()) {
        const NodeStats now = snapshot();
        if (now.empty()) return false;
        if (now != from) return true;
        sleepMs(kPollMs);
    }
    return false;
}

NodeStats statsDelta(const NodeStats& later, const NodeStats& earlier) {
    NodeStats d;
    for (const auto& [name, value] : later) {
        const auto e = earlier.find(name);
        const std::uint64_t before = e == earlier.end() ? 0 : e->second;
        d[name] = value >= before ? value - before : 0;
    }
    return d;
}

}  // namespace qtn
