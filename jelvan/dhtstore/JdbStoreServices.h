#pragma once
// What the store tasks use of the stack around them, as functions so that
// tests step time and watch the sends: the stateless send toward a HIT, the
// one-shot timers of the "PIF Facade" thread, the wall clock, the load tags,
// the check that a sender may answer for a key, and the asynchronous
// resolution of a creator's host identity.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JasClock.h"
#include "JipHIT.h"
#include "JipHostID.h"
#include "JdbStoreConstants.h"
#include "JipPacket.h"
#include "JscActionTimer.h"

namespace jelvan {

class JdbTaskMgr;

struct JdbStoreServices {
    using HostIdCallback = std::function<void(const JipHostID::ConstPtr&)>;

    // Routes a packet through the overlay (JfsPIF::post4statelessSend): 0 sent.
    std::function<int(const JipPacket::ConstPtr&)> send;
    // A one-shot timer whose call runs on the "PIF Facade" thread.
    JscActionTimer::Maker makeTimer;
    std::function<std::int64_t()> nowUs;
    // Four bytes for a new load tag.
    std::function<std::string()> randomTag;
    // Whether sender is the key's root or one of its replicas as the registry sees them.
    std::function<bool(JdbTaskMgr&, const JipHIT& keyHIT, const JipHIT& sender)> isKeyHolder;
    // Resolves a creator; the callback runs later on the "PIF Facade"
    // thread, with an empty pointer when the creator stays unknown.
    std::function<void(JdbTaskMgr&, const JipHIT::ConstPtr&, HostIdCallback)> queryHostID;
    // A task's first retry interval, doubled after each send: the protocol's
    // unless a test program shortens the schedule it waits out.
    std::uint32_t retryFirstMs = kJdbRetryFirstMs;
};

}  // namespace jelvan
