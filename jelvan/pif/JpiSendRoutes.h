#pragma once
// The routes on which the thread that read a frame (the virtual interface's)
// seals and sends a DATA sack itself, without a hand-off to "PIF Facade". A
// link publishes one when it sends a DATA sack on an established association
// straight to a UDP address: its key vault, the address the node picked and
// the UDP endpoint's gate. It withdraws it when anything of that changes (its
// state or keys after an event, an address the peer was heard at that is not
// this one, the link going), and each route lapses after kSendRouteLeaseMs,
// when the link checks it again on the PIF thread (its address is still the
// one the node picks) and renews or withdraws it.
//
// Everything else takes the PIF thread as before: a base exchange, a link
// that is not established or queues, a relayed peer, a TCP address, a frame
// the peer would get in fragments, a closed endpoint.
//
// The routes are shared: published and withdrawn on "PIF Facade", read on any
// thread under one lock. A route holds its vault, so keys in use are never
// freed; the vault serialises the seals of its association.
#include <boost/asio/ip/udp.hpp>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "JioAddr.h"
#include "JioSack.h"
#include "JioUdpGate.h"
#include "JipHIT.h"
#include "JipKeyVault.h"

namespace jelvan {

class JpiSendRoutes {
public:
    struct Route {
        JipKeyVault::ConstPtr vault;
        boost::asio::ip::udp::endpoint dst;
        JioUdpGate::Ptr gate;
        // The peer reassembles, so a sealed sack that does not fit the path goes in fragments.
        bool peerReassembles = false;
        // Until when (monotonic ms) the route holds without the PIF thread.
        std::uint64_t leaseEndMs = 0;
        // The link that published it; only that link withdraws it.
        const void* owner = nullptr;
    };

    // The process's routes (the facade is one per process).
    static JpiSendRoutes& instance();

    void publish(const JipHIT& myHIT, const JipHIT& peerHIT, const Route& route);
    // Drops the route of owner between the two HITs (none: nothing).
    void withdraw(const JipHIT& myHIT, const JipHIT& peerHIT, const void* owner);
    // Drops it unless it goes to addr (the address the peer was heard at last).
    void withdrawUnlessTo(const JipHIT& myHIT, const JipHIT& peerHIT, const void* owner, const JioAddr& addr);
    enum SendResult : int {
        NOT_SENT = 0,   // no usable route, the sack untouched: the caller takes the PIF thread
        SENT = 1,       // sealed and handed to the gate (the calling thread's batch)
        SENT_RENEW = 2, // the same, and the lease ran out: the caller has the link renew it
    };
    // On any thread: seals a DATA sack for its route and hands the datagram
    // on. A lapsed lease is stretched once, until the link renews or
    // withdraws the route on the PIF thread, so frames keep their order.
    SendResult trySend(const JioSack::ConstPtr& sack, std::uint64_t nowMs);
    // The same for frames to one peer (a super-frame's segments): one look-up
    // and one seal pass for all. How many went, a prefix: the rest, from the
    // first that goes in fragments or could not be sealed, take the PIF
    // thread. renew as SENT_RENEW above.
    std::size_t trySendFrames(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT,
                              const std::vector<JioBytesPtr>& frames, std::uint64_t nowMs, bool& renew);
    // Whether a route is there between the two HITs (tests).
    bool has(const JipHIT& myHIT, const JipHIT& peerHIT);

    // The UDP destination of addr, or false when it is not a UDP address.
    static bool udpDestination(const JioAddr& addr, boost::asio::ip::udp::endpoint& dst);

private:
    using Key = std::array<std::uint8_t, 2 * JipHIT::kBytes>;
    static Key key(const JipHIT& myHIT, const JipHIT& peerHIT);
    // A copy of the route between the two HITs, its lease stretched once
    // when it ran out (renew); false when there is none or it must wait.
    bool take(const JipHIT& myHIT, const JipHIT& peerHIT, std::uint64_t nowMs, Route& route, bool& renew);

    std::mutex mLock;
    std::map<Key, Route> mRoutes;
};

}  // namespace jelvan
