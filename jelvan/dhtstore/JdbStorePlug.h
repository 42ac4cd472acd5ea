#pragma once
// Plugs the store tasks into a packet-interface stack that runs: what the
// daemon's network object calls once "PIF Facade" is up, and what test
// programs and benches with a stack of their own call. From then on the
// stack's JdbTaskMgr turns "App.Msg.Bus" requests into store tasks.
//
// It also holds the way a JDB packet leaves this host (the tasks' send
// service, and the operator node's answers): to a host this host has a link
// to, a META sack over that link; else the overlay's relaying; when that
// finds no way (no relay plugged in, or none through it), one META sack over
// the link to the member XOR-closest to the packet's receiver, which for
// the HIT of a key is its storing peer.
#include <cstdint>
#include <memory>

#include "JdbStoreConstants.h"
#include "JipPacket.h"

namespace jelvan {

class JpiRouter;

class JdbStorePlug {
public:
    // How long plugIntoPIF waits for "PIF Facade" to have done it.
    static constexpr int kWaitSec = 5;

    // Installs the store tasks on the running JfsPIF's router and waits for
    // it: 0 installed; -101 no facade (or called on its own thread), -2 no
    // router or no answer in time. retryFirstMs: the tasks' first retry
    // interval (the protocol's; test programs may shorten it).
    static int plugIntoPIF(int waitSec = kWaitSec, std::uint32_t retryFirstMs = kJdbRetryFirstMs);
    // The same on a router, on its own thread.
    static void plugInto(const std::shared_ptr<JpiRouter>& router, std::uint32_t retryFirstMs = kJdbRetryFirstMs);

    // Sends a JDB packet from this host (on the router's thread): 0 sent,
    // queued on a link or handled here, -1 no way.
    static int routeStorePacket(JpiRouter& router, const JipPacket::ConstPtr& packet);
};

}  // namespace jelvan
