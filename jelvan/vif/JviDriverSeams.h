#pragma once
// What the switch uses of its surroundings, in one place so that a test can
// watch it: the packet interface, which carries every frame to a HIT and
// makes or drops buddy nodes, and the host, which tells which interfaces
// show the own VIP, and its monotonic clock. The defaults are the real ones.
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <functional>
#include <vector>

#include "JioSack.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JviAddrQuery.h"

namespace jelvan {

struct JviDriverSeams {
    // Queues a sack on the packet interface (JfsPIF::post2sendSack): 0 queued.
    std::function<int(const JioSack::ConstPtr&)> sendSack;
    // Sends frames to one peer straight away where its link allows
    // (JfsPIF::send2establishedLink): how many went, a prefix; the others
    // go through sendSack. Unset: every frame goes through sendSack.
    std::function<std::size_t(const JipHIT::ConstPtr&, const JipHIT::ConstPtr&, const std::vector<JioBytesPtr>&)>
        sendFrames;
    // A buddy-node command (JfsPIF::post4BuddyNodeCtrl): 1 make, 3 drop.
    std::function<int(int, const JipHIT::ConstPtr&, const JipMyHostID::ConstPtr&)> buddyNodeCtrl;
    // The system's interfaces that carry the address (JviAddrQuery::holders):
    // true with them filled, false when the system cannot say.
    std::function<bool(const boost::asio::ip::address_v4&, std::vector<JviAddrHolder>&)> addrHolders;
    // Milliseconds on the monotonic clock.
    std::function<std::uint64_t()> nowMs;
    // How often the own VIP is told to the buddies again; 0: only when it is
    // up and when a buddy's link comes up.
    std::uint32_t announceIntervalMs = 0;
    // The underlay's MTU that TCP SYNs crossing the switch have their MSS
    // clamped to (JviTcpMss); 0: not clamped. The default is
    // kMssClampPathMtu, or QUBRIX_MSS_CLAMP_MTU from the environment.
    std::uint16_t mssClampPathMtu = 0;
    // Whether the TAP is asked for checksum and TCPv4 segmentation offloads
    // (super-frames cut here, inbound segments coalesced); off, frames go one
    // by one. On by default; QUBRIX_TAP_OFFLOAD=0 in the environment turns it off.
    bool tapOffloads = false;

    // The packet interface's facade, the host's interfaces and clock, the clamp's default.
    static JviDriverSeams defaults();
};

}  // namespace jelvan
