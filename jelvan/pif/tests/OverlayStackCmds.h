#pragma once
// The overlay commands that the test stack programs share (pif_stack here,
// qbxoperator's dht_stack): a link to a peer known by HIT only, pings through
// the overlay, DATA sacks whose arrival shows as a hash of the frame, and what
// the node table knows of a peer. Each command is one line on the program's
// standard input; each answer one line through the program's say function:
//
//   in   open <hit>                 a link to a peer without an address (it goes relayed)
//        close <hit>                closes the links to the peer
//        data <hit> <n> <size>      n DATA sacks of size bytes
//        frame <hit> <hex> [<n>]    n DATA sacks (default 1) carrying exactly these bytes
//        seq <hit> <first> <n> <size>  n DATA sacks of size bytes (at least 8) numbered
//                                   first, first + 1, ...: the number in the first four
//                                   bytes, big-endian, then "SEQ!" (seqNumber reads it)
//        meta <hit> <n>             n META sacks, each carrying a JDB_LOAD packet
//        rawmeta <hit> <hex>        one META sack carrying the HIP packet given in hex
//        stair <hit> <ids> <rate> <seconds>  for seconds, rate META sacks a second, each
//                                   carrying one FRAGGED_PKT fragment of 592 bytes with more
//                                   to follow, message ids 1..ids in turn, each new fragment
//                                   of an id 8 bytes after its last one (from 0 again where
//                                   its end would pass 65535): a peer of an association that makes the
//                                   reassembly hold what it can; STAIR <sent> at the end
//                                   (stairs to several peers run side by side)
//        ping <hit> [<n>] [xls] [rr]  n pings one after the other (default 1),
//                                   asking for the leaf set and recording the route
//        i1 <hit>                   one I1 sent statelessly (no link)
//        node <hit>
//        route <hit>                whether DATA sacks to the peer are sealed on the posting thread
//   out  FRAME <len> <fnv1a>        the frame a data or frame command sends
//        DATA <sender> <len> <fnv1a of the frame, hex>  (dataLine, for received sacks)
//        FRAMEIN <sender> <the frame's bytes, hex>      (frameLine, for received sacks)
//        NODE <hit> dc=<0|1> proxy=<peer's DC proxy or -> links=<n> | NODE <hit> none
//        PONG <peer> <id> <rtt us> <recorded route, comma-separated, or -> <leaf set size>
//        UNREACH <peer> <id>       PINGEND <peer> <id> <status>   PINGERR <peer> <code>
//        ROUTE <0|1>
//        STAIR <fragments sent>
//        ERR open <hit>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JfsPIF.h"
#include "JpiSendRoutes.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JpiLink.h"
#include "JpiRouter.h"
#include "JprHex.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "JtvVal_PingBase.h"
#include "detail/JpiOverlayRelay.h"

namespace overlaycmd {

using Say = std::function<void(const std::string&)>;

inline std::string hexOf(const jelvan::JipHIT::ConstPtr& h) { return h ? to_string(*h) : std::string("-"); }

// FNV-1a of a frame, so a receiver can tell it arrived byte for byte.
inline std::string fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

inline std::string dataLine(const jelvan::JioData& d) {
    return "DATA " + hexOf(d.refSndrHITPtr()) + " " + std::to_string(d.getPktLength()) + " " +
           fnv1a(d.frameData(), d.getPktLength());
}

inline std::string frameLine(const jelvan::JioData& d) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    const std::uint8_t* p = d.frameData();
    for (std::size_t i = 0; i < d.getPktLength(); ++i) {
        hex += digits[p[i] >> 4];
        hex += digits[p[i] & 15];
    }
    return "FRAMEIN " + hexOf(d.refSndrHITPtr()) + " " + hex;
}

// The number a frame of the seq command carries; false for any other frame.
inline bool seqNumber(const std::uint8_t* p, std::size_t n, std::uint32_t& seq) {
    if (n < 8 || p[4] != 'S' || p[5] != 'E' || p[6] != 'Q' || p[7] != '!') return false;
    seq = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    return true;
}

// Two hexadecimal digits a byte; false for anything else.
inline bool frameOfHex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.empty() || text.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = jelvan::hexValue(text[i]), lo = jelvan::hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

inline std::string hitList(const jelvan::JcmPingResult::HITQListPtr& hits) {
    if (!hits || hits->empty()) return "-";
    std::string out;
    for (const auto& h : *hits) out += (out.empty() ? "" : ",") + hexOf(h);
    return out;
}

// count pings from me to peer, each sent when the one before ended.
inline void pingChain(const jelvan::JpiRouter::Ptr& router, const jelvan::JipHIT::ConstPtr& me,
                      const jelvan::JipHIT::ConstPtr& peer, int count, std::uint8_t flags, bool recordRoute,
                      const Say& say) {
    using namespace jelvan;
    const auto relay = JpiOverlayRelay::of(*router);
    if (!relay || count <= 0) return;
    const std::weak_ptr<JpiRouter> weak = router;
    const int id = relay->sendPing(
        me, peer, flags, recordRoute, [weak, me, peer, count, flags, recordRoute, say](const JcmPingResult& r) {
            const std::string who = hexOf(peer) + " " + std::to_string(r.pingId);
            if (r.status == JcmPingResult::PONG) {
                say("PONG " + who + " " + std::to_string(r.rttUs) + " " + hitList(r.route) + " " +
                    std::to_string(r.leafSet ? r.leafSet->size() : 0));
            } else if (r.status == JcmPingResult::UNREACHABLE) {
                say("UNREACH " + who);
            } else {
                say("PINGEND " + who + " " + std::to_string(static_cast<int>(r.status)));
            }
            const JpiRouter::Ptr router = weak.lock();
            if (!router || count <= 1) return;
            // Not from inside the callback: the table is being changed.
            router->refThread()->post([weak, me, peer, count, flags, recordRoute, say] {
                if (const JpiRouter::Ptr r2 = weak.lock()) pingChain(r2, me, peer, count - 1, flags, recordRoute, say);
            });
        });
    if (id < 0) say("PINGERR " + hexOf(peer) + " " + std::to_string(id));
}

// The stairs' senders: a thread of the program each, stopped and joined
// before the program stops its stack.
class StairSender {
public:
    // The fragment's length: its type-66 packet (40 + 16 + 592 bytes) goes
    // in one META sack of at most 704 bytes, which is itself never cut.
    static constexpr std::size_t kFragmentBytes = 592;
    static constexpr std::uint32_t kStepBytes = 8;

    static StairSender& instance() {
        static StairSender s;
        return s;
    }
    ~StairSender() { stop(); }
    // Ends every stair (a program calls it before it stops its stack).
    void stop() {
        mStop = true;
        for (std::thread& t : mThreads) t.join();
        mThreads.clear();
        mStop = false;
    }
    void start(const jelvan::JipHIT::ConstPtr& me, const jelvan::JipHIT::ConstPtr& peer, std::uint64_t ids,
               int rate, int seconds, const Say& say) {
        mThreads.emplace_back([this, me, peer, ids, rate, seconds, say] { send(me, peer, ids, rate, seconds, say); });
    }

private:
    void send(const jelvan::JipHIT::ConstPtr& me, const jelvan::JipHIT::ConstPtr& peer, std::uint64_t ids, int rate,
              int seconds, const Say& say) {
        using namespace jelvan;
        using Clock = std::chrono::steady_clock;
        const std::vector<std::uint8_t> bytes(kFragmentBytes, 0x5a);
        const JtvVal_FRAGGED_PKT::BufList bufs{boost::asio::buffer(bytes)};
        const long long total = static_cast<long long>(rate) * seconds;
        const Clock::time_point start = Clock::now();
        long long sent = 0;
        while (!mStop && sent < total) {
            // Due by now at the rate, sent in one go every few milliseconds.
            const long long due = std::min<long long>(
                total, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() * rate /
                               1000000);
            for (; sent < due; ++sent) {
                const std::uint64_t id = 1 + static_cast<std::uint64_t>(sent) % ids;
                const std::uint64_t step = static_cast<std::uint64_t>(sent) / ids;
                const std::uint32_t span = 0x10000u - kFragmentBytes;
                const std::uint32_t offset = static_cast<std::uint32_t>(step * kStepBytes % span) & ~7u;
                const auto pieces = JtvVal_FRAGGED_PKT::createAll(id, 0, bufs, kFragmentBytes);
                if (!pieces || pieces->empty()) continue;
                const JtvVal_FRAGGED_PKT::Ptr& v = pieces->front();
                const std::uint16_t field = static_cast<std::uint16_t>(offset | JtvVal_FRAGGED_PKT::kAlwaysSet |
                                                                       JtvVal_FRAGGED_PKT::kMoreFollows);
                v->buf()[12] = static_cast<std::uint8_t>(field >> 8);
                v->buf()[13] = static_cast<std::uint8_t>(field);
                const auto carrier = JipPacket::createBlank(JipPacket::pktype_META, me, peer);
                if (!carrier || !carrier->appendParam(v)) continue;
                JfsPIF::post2sendSack(JioMeta::create(me, peer, carrier, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        say("STAIR " + std::to_string(sent));
    }

    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;  // started and joined on the program's main thread only
};

// Runs one of the commands above for the own identity id; false when cmd is
// none of them (the program's own commands then).
inline bool run(const std::string& cmd, const jelvan::JipHIT::ConstPtr& peer, std::istream& args,
                const jelvan::JipMyHostID::ConstPtr& id, const Say& say) {
    using namespace jelvan;
    static const std::vector<std::string> kCommands = {"open", "close", "data", "seq", "frame", "meta", "rawmeta", "stair", "ping", "i1", "node", "route"};
    bool known = false;
    for (const auto& c : kCommands) known = known || c == cmd;
    if (!known) return false;
    if (!peer) {
        say("ERR " + cmd + ": not a HIT");
        return true;
    }
    const JipHIT::ConstPtr me = id->refHITPtr();
    if (cmd == "open") {
        JfsPIF::post2router([peer, id, say](const JpiRouter::Ptr& r) {
            if (!r->refNodeMgr()->createNode(peer, id, 0, JipPacket::ConstPtr(), JpiNode::AddrList())) {
                say("ERR open " + hexOf(peer));
            }
        });
    } else if (cmd == "close") {
        JfsPIF::post2router([peer](const JpiRouter::Ptr& r) {
            if (const auto& node = r->refNodeMgr()->ref_NodePtr_Used4MGR(*peer)) node->close_all_Links(true);
        });
    } else if (cmd == "ping") {
        int n = 1;
        std::uint8_t flags = 0;
        bool recordRoute = false;
        for (std::string w; args >> w;) {
            if (w == "xls") flags |= JtvVal_PingBase::RESPONDER_XLS;
            else if (w == "rr") recordRoute = true;
            else n = std::atoi(w.c_str());
        }
        JfsPIF::post2router([me, peer, n, flags, recordRoute, say](const JpiRouter::Ptr& r) {
            pingChain(r, me, peer, n, flags, recordRoute, say);
        });
    } else if (cmd == "i1") {
        JfsPIF::post4statelessSend(JipPacket::createBlank(JipPacket::pktype_I1, me, peer));
    } else if (cmd == "node") {
        JfsPIF::post2router([peer, say](const JpiRouter::Ptr& r) {
            const auto& node = r->refNodeMgr()->ref_NodePtr_Used4MGR(*peer);
            if (!node) {
                say("NODE " + hexOf(peer) + " none");
                return;
            }
            say("NODE " + hexOf(peer) + " dc=" + std::to_string(node->isDCNode() ? 1 : 0) +
                " proxy=" + hexOf(node->refPeerDCProxyHITPtr()) + " links=" + std::to_string(node->refLinks().size()));
        });
    } else if (cmd == "route") {
        // Whether this thread would seal a DATA sack to the peer itself: ROUTE 1, else ROUTE 0.
        say(std::string("ROUTE ") + (JpiSendRoutes::instance().has(*me, *peer) ? "1" : "0"));
    } else if (cmd == "data") {
        int n = 0, size = 0;
        args >> n >> size;
        // One frame for all: a sack seals from the frame without changing it.
        const auto frame = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(std::max(0, size)));
        for (std::size_t k = 0; k < frame->size(); ++k) (*frame)[k] = static_cast<std::uint8_t>(k * 131 + 7);
        say("FRAME " + std::to_string(size) + " " + fnv1a(frame->data(), frame->size()));
        // One command's sacks are one burst, as a TAP read batch is.
        const JfsPIF::SackBurst burst;
        for (int i = 0; i < n; ++i) {
            JfsPIF::post2sendSack(JioData::create(me, peer, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr()));
        }
    } else if (cmd == "seq") {
        long long first = 0;
        int n = 0, size = 0;
        args >> first >> n >> size;
        const std::size_t len = static_cast<std::size_t>(std::max(8, size));
        const JfsPIF::SackBurst burst;
        for (int i = 0; i < n; ++i) {
            const auto seq = static_cast<std::uint32_t>(first + i);
            auto frame = std::make_shared<std::vector<std::uint8_t>>(len, static_cast<std::uint8_t>(seq));
            const std::uint8_t head[8] = {static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16),
                                          static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                          'S', 'E', 'Q', '!'};
            std::copy(head, head + 8, frame->begin());
            JfsPIF::post2sendSack(JioData::create(me, peer, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr()));
        }
    } else if (cmd == "frame") {
        std::string hex;
        int n = 1;
        args >> hex;
        if (!(args >> n)) n = 1;
        const auto frame = std::make_shared<std::vector<std::uint8_t>>();
        if (!frameOfHex(hex, *frame)) {
            say("ERR frame: not hexadecimal bytes");
            return true;
        }
        say("FRAME " + std::to_string(frame->size()) + " " + fnv1a(frame->data(), frame->size()));
        for (int i = 0; i < n; ++i) {
            JfsPIF::post2sendSack(JioData::create(me, peer, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr()));
        }
    } else if (cmd == "rawmeta") {
        // One META sack to peer carrying the HIP packet given in hex, as it
        // is: a peer of an association that sends what it likes.
        std::string hex;
        args >> hex;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        if (!frameOfHex(hex, *bytes)) {
            say("ERR rawmeta: not hexadecimal bytes");
            return true;
        }
        const auto pkt = JipPacket::parseIntBuf(bytes, JioAddr::Ptr(), nullptr, 0);
        if (!pkt) {
            say("ERR rawmeta: not a HIP packet");
            return true;
        }
        JfsPIF::post2sendSack(JioMeta::create(me, peer, pkt, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
    } else if (cmd == "stair") {
        long long ids = 0, rate = 0, seconds = 0;
        args >> ids >> rate >> seconds;
        if (ids < 1 || ids > 65536 || rate < 1 || rate > 1000000 || seconds < 1 || seconds > 3600) {
            say("ERR stair: <ids> 1-65536, <rate> 1-1000000, <seconds> 1-3600");
            return true;
        }
        StairSender::instance().start(me, peer, static_cast<std::uint64_t>(ids), static_cast<int>(rate),
                                      static_cast<int>(seconds), say);
    } else if (cmd == "meta") {
        int n = 0;
        args >> n;
        for (int i = 0; i < n; ++i) {
            const auto pkt = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, me, peer);
            JfsPIF::post2sendSack(JioMeta::create(me, peer, pkt, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
        }
    }
    return true;
}

}  // namespace overlaycmd
