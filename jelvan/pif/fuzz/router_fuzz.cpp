// Drives the router's inbound path as peers can reach it, with state kept
// across inputs: one router on its "PIF Facade" thread with its real node
// manager, links, reassembly, registry and relaying; four peers up (two
// reachable at an address, one behind a DC proxy, one without), sends
// recorded instead of made. The input is a series of records:
//   kind (1) | length (2, big-endian) | bytes
// kind & 7: 0 the bytes as a HIP packet bare from an address; 1 as a HIP
// packet inside a META sack that verified on the link of peer (kind >> 3) & 3;
// 2 the same sack claiming another peer as its sender; 3 the bytes cut into
// FRAGGED_PKT fragments (tunnel type from kind >> 5: 0, 1, 16 or a stranger)
// sent in the peer's sacks, the last one left out when kind & 0x80; 4 the
// bytes as the RELAYED content of a type-66 packet in the peer's sack; 5 the
// bytes as a datagram into the wire's entry; 6 the bytes as a packet this
// host sends statelessly (JCMP answers and loop-backs take that way); 7 lets
// the thread run what was posted.
//
// HITs the input cannot guess are named by a byte: a sender (offset 8) or
// receiver (offset 24) HIT whose first byte is 0xEE becomes the own HIT, one
// of 0xE0..0xE3 that peer's HIT, in the packet of the record and in the one
// a relayed message or datagram holds after its four zero bytes.
//
// The handling is called without the router's own catch (reassembled
// messages too), so anything outside bytes make it throw escapes and ends
// the run: each such throw is a missing drop.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include "JchChannel.h"
#include "JioEndpoint.h"
#include "JioMeta.h"
#include "JpiHost.h"
#include "JpiLink.h"
#include "JpiRouter.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JpsThread.h"
#include "JtvTypes.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "JtvVal_RELAYED.h"

using namespace jelvan;
using Bytes = std::vector<std::uint8_t>;

namespace {

template <class F>
auto onThread(const JpsThread::Ptr& thread, F f) -> decltype(f()) {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    thread->post([task] { (*task)(); });
    return fut.get();  // rethrows what the handling threw
}

JipHIT::ConstPtr peerHIT(std::uint8_t hi, std::uint8_t lo) {
    std::uint8_t b[16] = {0x40, 0xA1};
    b[2] = hi;
    b[15] = lo;
    return JipHIT::create(b);
}

JioAddr::Ptr addr(std::uint16_t port) {
    return JioUdpEndpoint::create(port, boost::asio::ip::make_address_v4("198.51.100.44"));
}

struct World {
    JpsThread::Ptr thread;
    JpiRouter::Ptr router;
    std::vector<JipHIT::ConstPtr> peers;
    std::vector<JpiLink::Ptr> links;
    JipMyHostID::ConstPtr me;
    std::uint64_t pktId = 0x10000;

    World() {
        JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(0));  // refusals are expected
        JprCrypto::setupOpenSSL();
        {
            std::ofstream out("router_fuzz_midcfg.xml");
            out << "<?xml version=\"1.0\"?>\n<jprcfg><vif-list><vif ip=\"203.0.113.10/25\"><mid role=\"peer\" "
                   "bits=\"1024\"/></vif></vif-list></jprcfg>\n";
        }
        if (JprConfig::initialize("router_fuzz_midcfg.xml", "fuzz-pass") != 0) std::abort();
        JprConfig::setJCertCheck(false);
        me = JprConfig::getMyHostID();
        thread = JpsThread::create("PIF Facade");
        auto channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
        JpiServices s;
        s.xmit = [](const JioAddr::Ptr&, const JioMsg::ConstPtr& m) {
            // What a transport does first with a packet: its wire form.
            // (Sacks would seal under keys these links, never established, lack.)
            if (m && m->getSubType() == kJioSubTypeHipPacket) (void)m->getOutbAsBufsPtr();
            return MRUA_SENT;
        };
        s.setPifState = [](int) { return 0; };
        s.inbData = [](const std::shared_ptr<const JioData>&) {};
        // Reassembled messages straight into the handling, without the
        // posted job's catch: a throw there is what this run looks for.
        std::weak_ptr<JpiRouter>* weak = new std::weak_ptr<JpiRouter>();
        s.postDefraggedMeta = [weak](const JioMeta::ConstPtr& m) {
            if (const auto r = weak->lock(); r && m) r->handle_inb_Meta(m);
            return 0;
        };
        s.postDefraggedPkt = [weak](const JipPacket::ConstPtr& p) {
            if (const auto r = weak->lock(); r && p) r->handle_input_HipPkt(p);
            return 0;
        };
        const auto host = std::make_shared<JpiHost>(thread);
        router = onThread(thread, [&] { return JpiRouter::create(thread, channel, s, host); });
        if (!router) std::abort();
        *weak = router;
        // Two DC peers, an IC peer behind the first, an IC peer without a proxy.
        peers = {peerHIT(0x10, 1), peerHIT(0x10, 2), peerHIT(0x30, 1), peerHIT(0x50, 1)};
        onThread(thread, [&] {
            for (std::size_t i = 0; i < peers.size(); ++i) {
                JpiNode::AddrList addrs;
                if (i < 2) addrs.push_back(addr(static_cast<std::uint16_t>(7000 + i)));
                const auto node = router->refNodeMgr()->createNode(peers[i], me, kNodeFlagSeed, JipPacket::ConstPtr(), addrs);
                if (!node) std::abort();
                if (i == 2) node->setPeerDCProxyHIT(peers[0]);
                const auto link = node->findLink(*me->refHITPtr());
                link->goUP();
                links.push_back(link);
            }
            return 0;
        });
    }

    JioMeta::Ptr sacked(std::size_t peer, const JipPacket::ConstPtr& p, const JipHIT::ConstPtr& claimed) const {
        return JioMeta::create(claimed ? claimed : peers[peer], me->refHITPtr(), p, links[peer], addr(7000), false);
    }
};

JipPacket::Ptr parse(const Bytes& b, const JioAddr::Ptr& from) {
    return JipPacket::parseIntBuf(std::make_shared<Bytes>(b), from, nullptr, 0);
}

void patchHIT(const World& w, Bytes& b, std::size_t at) {
    if (b.size() < at + JipHIT::kBytes) return;
    const std::uint8_t m = b[at];
    const JipHIT* h = nullptr;
    if (m == 0xEE) h = w.me->refHITPtr().get();
    if ((m & 0xFC) == 0xE0) h = w.peers[m & 3].get();
    if (h) std::copy(h->data(), h->data() + JipHIT::kBytes, b.begin() + static_cast<std::ptrdiff_t>(at));
}

void record(World& w, std::uint8_t kind, Bytes bytes) {
    const std::size_t peer = (kind >> 3) & 3;
    for (std::size_t start : {std::size_t(0), std::size_t(4)}) {
        patchHIT(w, bytes, start + 8);
        patchHIT(w, bytes, start + 24);
    }
    switch (kind & 7) {
        case 0: {
            const auto p = parse(bytes, addr(7100));
            if (p) onThread(w.thread, [&] { w.router->handle_input_HipPkt(p); return 0; });
            break;
        }
        case 1:
        case 2: {
            const auto p = parse(bytes, JioAddr::Ptr());
            const auto claimed = (kind & 7) == 2 ? w.peers[(peer + 1) & 3] : JipHIT::ConstPtr();
            const auto meta = p ? w.sacked(peer, p, claimed) : JioMeta::Ptr();
            if (meta) onThread(w.thread, [&] { return w.router->handle_inb_Meta(meta); });
            break;
        }
        case 3: {
            static const std::uint8_t kTunnels[4] = {0, 1, 16, 7};
            const JtvVal_FRAGGED_PKT::BufList bufs{boost::asio::buffer(bytes)};
            const auto pieces = bytes.empty() ? JtvVal_FRAGGED_PKT::QListPtr()
                                              : JtvVal_FRAGGED_PKT::createAll(++w.pktId, kTunnels[(kind >> 5) & 3], bufs,
                                                                              bytes.size() / 3 + 8);
            if (!pieces) break;
            std::size_t n = 0;
            for (const auto& piece : *pieces) {
                if ((kind & 0x80) && ++n == pieces->size()) break;
                const auto carrier = JipPacket::createBlank(JipPacket::pktype_META, w.peers[peer], w.me->refHITPtr());
                if (!carrier || !carrier->appendParam(piece)) break;
                const auto p = parse(carrier->toBytes(), JioAddr::Ptr());
                const auto meta = p ? w.sacked(peer, p, JipHIT::ConstPtr()) : JioMeta::Ptr();
                if (meta) onThread(w.thread, [&] { return w.router->handle_inb_Meta(meta); });
            }
            break;
        }
        case 4: {
            const auto outer = JipPacket::createBlank(JipPacket::pktype_META, w.peers[peer], w.me->refHITPtr());
            const auto relayed = JtvVal_RELAYED::create(bytes);
            if (!outer || !relayed || !outer->appendParam(relayed)) break;
            const auto p = parse(outer->toBytes(), JioAddr::Ptr());
            const auto meta = p ? w.sacked(peer, p, JipHIT::ConstPtr()) : JioMeta::Ptr();
            if (meta) onThread(w.thread, [&] { return w.router->handle_inb_Meta(meta); });
            break;
        }
        case 5: {
            const auto buf = std::make_shared<Bytes>(bytes);
            onThread(w.thread, [&] {
                w.router->handleInbMsg(buf, buf->size(), addr(7101));
                return 0;
            });
            break;
        }
        case 6: {
            const auto p = parse(bytes, JioAddr::Ptr());
            if (p) onThread(w.thread, [&] { return w.router->routeStatelessLocalOutbHipPkt(p, JioAddr::Ptr()); });
            break;
        }
        default:
            for (int i = 0; i < 4; ++i) onThread(w.thread, [] { return 0; });
            break;
    }
}

// The facade thread's timers read process-wide tables (the own host
// identities among them); it stops at exit before those tables go, as the
// handler is registered after they were made.
World* gWorld = nullptr;

void stopWorldAtExit() {
    gWorld->thread->stop();
    // The links and reassemblies the inputs opened keep their timers (up to
    // half a minute) on the loop, and a loop ends only once none is left:
    // at exit none needs to fire, so the loop ends now.
    gWorld->thread->getIoService().stop();
    gWorld->thread->join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* w = [] {
        gWorld = new World();
        std::atexit(stopWorldAtExit);
        return gWorld;
    }();
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t kind = data[at];
        const std::size_t len = std::min<std::size_t>(std::size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        const Bytes bytes(data + at + 3, data + at + 3 + len);
        at += 3 + len;
        record(*w, kind, bytes);
    }
    // What the records posted runs before the next input.
    for (int i = 0; i < 4; ++i) onThread(w->thread, [] { return 0; });
    return 0;
}
