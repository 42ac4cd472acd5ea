// pif_stack: one overlay stack (configuration, identity, the packet
// interface facade with its UDP endpoint) as a program, for the multi-host
// tests and the benchmark. It reads commands on standard input and reports
// on standard output, one line each:
//
//   out  HIT <hex>... (one per identity), PORT <udp>, READY
//        FSM <peer> <own> <old> <new> <wall us> <hip suite> <esp suite>
//        PIFSTATE <old> <new>      JDB <type> <sender>
//        DATA <sender> <len> <fnv1a of the frame, hex>  (first 20)
//        FRAME <len> <fnv1a>       the frame a data command sends
//        TABLES nodes=<n> hsk=<n> open=<n> spis=<n> links=<n>
//        NODE <hit> dc=<0|1> proxy=<peer's DC proxy or -> links=<n>
//        PONG <peer> <id> <rtt us> <recorded route, comma-separated, or -> <leaf set size>
//        UNREACH <peer> <id>       PINGEND <peer> <id> <status>   PINGERR <peer> <code>
//        COUNT <data sacks> <bytes> <first> <last wall us>  CPU <user+system us>  BYE
//   in   seed <hit> <ip> <port>     every own identity links the peer as a seed
//        buddy <hit> <ip> <port>    the same, then a sticky buddy link
//        open <hit>                 a link to a peer without an address (it goes relayed)
//        close <hit>                closes the links to the peer
//        data <hit> <n> <size>      n DATA sacks of size bytes
//        meta <hit> <n>             n META sacks, each carrying a JDB_LOAD packet
//        ping <hit> [<n>] [xls] [rr]  n pings one after the other (default 1),
//                                   asking for the leaf set and recording the route
//        i1 <hit>                   one I1 sent statelessly (no link)
//        node <hit> | dump | count | cpu | quit
//
// Options: --port N (UDP, default 10500), --suites 1,2 (HIP and ESP suites
// offered), --bits N, --log FILE, --level N. One own identity: the
// configuration takes one <mid> today.
#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JchChannel.h"
#include "JfsPIF.h"
#include "JioData.h"
#include "JioEndpoint.h"
#include "JioMeta.h"
#include "JpiLink.h"
#include "detail/JpiOverlayRelay.h"
#include "JprClock.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvVal_PingBase.h"

using namespace jelvan;

namespace {

std::mutex gOut;

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(gOut);
    std::cout << line << std::endl;
}

std::string hex(const JipHIT::ConstPtr& h) { return h ? to_string(*h) : std::string("-"); }

struct Args {
    std::uint16_t port = 10500;
    JpiHost::SuiteSet suites;
    int bits = 1024;
    std::string log;
    int level = JLL_DEBUG;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") a.port = static_cast<std::uint16_t>(std::stoi(v));
        if (k == "--bits") a.bits = std::stoi(v);
        if (k == "--log") a.log = v;
        if (k == "--level") a.level = std::stoi(v);
        if (k == "--suites") {
            std::stringstream ss(v);
            std::string s;
            while (std::getline(ss, s, ',')) a.suites.insert(static_cast<std::uint16_t>(std::stoi(s)));
        }
    }
    return a;
}

// Link states as the monitor last saw them, by "peer/own".
std::map<std::string, int> gStates;
std::atomic<std::uint64_t> gDataCount{0}, gDataBytes{0};
std::atomic<long long> gFirstUs{0}, gLastUs{0};

void monitor(const std::shared_ptr<boost::asio::steady_timer>& timer, const std::weak_ptr<JpiRouter>& weak) {
    const JpiRouter::Ptr router = weak.lock();
    if (!router) return;
    std::map<std::string, int> now;
    for (const auto& node : router->refNodeMgr()->refNodes()) {
        for (const auto& e : node->refLinks()) {
            const JpiLink& link = *e.second;
            const std::string key = hex(node->refHITPtr()) + " " + hex(link.refMyHITPtr());
            const int st = link.getFsmState();
            now[key] = st;
            const auto it = gStates.find(key);
            const int old = it == gStates.end() ? 0 : it->second;
            if (old != st) {
                const auto vault = link.refFsmKeyVaultPtr();
                std::ostringstream os;
                os << "FSM " << key << " " << old << " " << st << " " << jprWallUs() << " "
                   << (vault ? vault->hipSuite() : 0) << " " << (vault ? vault->espSuite() : 0);
                say(os.str());
            }
        }
    }
    for (const auto& e : gStates) {
        if (!now.count(e.first)) say("FSM " + e.first + " " + std::to_string(e.second) + " 0 " + std::to_string(jprWallUs()) + " 0 0");
    }
    gStates.swap(now);
    timer->expires_after(std::chrono::milliseconds(5));
    timer->async_wait([timer, weak](const boost::system::error_code& ec) {
        if (!ec) monitor(timer, weak);
    });
}

std::string writeConfig(const Args& a) {
    std::ofstream out("midcfg.xml");
    out << "<?xml version=\"1.0\"?>\n<jprcfg><vif-list>";
    out << "<vif ip=\"203.0.113.10/25\"><mid role=\"peer\" bits=\"" << a.bits << "\"/></vif>";
    out << "</vif-list></jprcfg>\n";
    return "midcfg.xml";
}

JipHIT::ConstPtr hitArg(const std::string& text) {
    try {
        return JipHIT::create(text);
    } catch (const std::exception&) {
        return JipHIT::ConstPtr();
    }
}

// FNV-1a of a frame, so a receiver can tell it arrived byte for byte.
std::string fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

std::string hitList(const JcmPingResult::HITQListPtr& hits) {
    if (!hits || hits->empty()) return "-";
    std::string out;
    for (const auto& h : *hits) out += (out.empty() ? "" : ",") + hex(h);
    return out;
}

// count pings from me to peer, each sent when the one before ended.
void pingChain(const JpiRouter::Ptr& router, const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer, int count,
               std::uint8_t flags, bool recordRoute) {
    const auto relay = JpiOverlayRelay::of(*router);
    if (!relay || count <= 0) return;
    const std::weak_ptr<JpiRouter> weak = router;
    const int id = relay->sendPing(me, peer, flags, recordRoute, [weak, me, peer, count, flags, recordRoute](
                                                                      const JcmPingResult& r) {
        const std::string who = hex(peer) + " " + std::to_string(r.pingId);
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
        router->refThread()->post([weak, me, peer, count, flags, recordRoute] {
            if (const JpiRouter::Ptr r2 = weak.lock()) pingChain(r2, me, peer, count - 1, flags, recordRoute);
        });
    });
    if (id < 0) say("PINGERR " + hex(peer) + " " + std::to_string(id));
}

long long cpuUs() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

void command(const std::string& line, const std::vector<JipMyHostID::ConstPtr>& ids) {
    std::istringstream is(line);
    std::string cmd, hitText;
    is >> cmd >> hitText;
    const JipHIT::ConstPtr peer = hitArg(hitText);
    const JipHIT::ConstPtr me = ids.front()->refHITPtr();
    if (cmd == "seed" || cmd == "buddy") {
        std::string ip;
        int port = 0;
        is >> ip >> port;
        const JfsPIF::AddrList addrs{
            JioUdpEndpoint::create(static_cast<std::uint16_t>(port), boost::asio::ip::make_address_v4(ip))};
        for (const auto& id : ids) {
            JfsPIF::post2linkSeed(peer, id->refHITPtr(), addrs);
            if (cmd == "buddy") JfsPIF::post4BuddyNodeCtrl(BCTL_ENABLE, peer, id);
        }
    } else if (cmd == "open") {
        JfsPIF::post2router([peer, id = ids.front()](const JpiRouter::Ptr& r) {
            if (!r->refNodeMgr()->createNode(peer, id, 0, JipPacket::ConstPtr(), JpiNode::AddrList())) {
                say("ERR open " + hex(peer));
            }
        });
    } else if (cmd == "ping") {
        int n = 1;
        std::uint8_t flags = 0;
        bool recordRoute = false;
        for (std::string w; is >> w;) {
            if (w == "xls") flags |= JtvVal_PingBase::RESPONDER_XLS;
            else if (w == "rr") recordRoute = true;
            else n = std::atoi(w.c_str());
        }
        JfsPIF::post2router([me, peer, n, flags, recordRoute](const JpiRouter::Ptr& r) {
            pingChain(r, me, peer, n, flags, recordRoute);
        });
    } else if (cmd == "i1") {
        JfsPIF::post4statelessSend(JipPacket::createBlank(JipPacket::pktype_I1, me, peer));
    } else if (cmd == "node") {
        JfsPIF::post2router([peer](const JpiRouter::Ptr& r) {
            const auto& node = r->refNodeMgr()->ref_NodePtr_Used4MGR(*peer);
            if (!node) {
                say("NODE " + hex(peer) + " none");
                return;
            }
            say("NODE " + hex(peer) + " dc=" + std::to_string(node->isDCNode() ? 1 : 0) +
                " proxy=" + hex(node->refPeerDCProxyHITPtr()) + " links=" + std::to_string(node->refLinks().size()));
        });
    } else if (cmd == "close") {
        JfsPIF::post2router([peer](const JpiRouter::Ptr& r) {
            if (const auto& node = r->refNodeMgr()->ref_NodePtr_Used4MGR(*peer)) node->close_all_Links(true);
        });
    } else if (cmd == "data") {
        int n = 0, size = 0;
        is >> n >> size;
        // One frame for all: a sack seals from the frame without changing it.
        const auto frame = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
        for (std::size_t k = 0; k < frame->size(); ++k) (*frame)[k] = static_cast<std::uint8_t>(k * 131 + 7);
        say("FRAME " + std::to_string(size) + " " + fnv1a(frame->data(), frame->size()));
        for (int i = 0; i < n; ++i) {
            JfsPIF::post2sendSack(JioData::create(me, peer, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr()));
        }
    } else if (cmd == "meta") {
        int n = 0;
        is >> n;
        for (int i = 0; i < n; ++i) {
            const auto pkt = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, me, peer);
            JfsPIF::post2sendSack(JioMeta::create(me, peer, pkt, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
        }
    } else if (cmd == "dump") {
        JfsPIF::post2router([](const JpiRouter::Ptr& r) {
            const auto& m = *r->refNodeMgr();
            std::size_t links = 0;
            for (const auto& n : m.refNodes()) links += n->refLinks().size();
            std::ostringstream os;
            os << "TABLES nodes=" << m.nodeCount() << " hsk=" << m.refSysHskList().size()
               << " open=" << m.refUserOpenList().size() << " spis=" << m.refSPIList().size() << " links=" << links;
            say(os.str());
            std::ostringstream dump;
            m.toStream(dump);
            JLOG_INFO("%s", dump.str());
        });
    } else if (cmd == "count") {
        say("COUNT " + std::to_string(gDataCount.load()) + " " + std::to_string(gDataBytes.load()) + " " +
            std::to_string(gFirstUs.load()) + " " + std::to_string(gLastUs.load()));
    } else if (cmd == "cpu") {
        say("CPU " + std::to_string(cpuUs()));
    } else if (!cmd.empty()) {
        say("ERR " + line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    if (!args.log.empty()) JprLog::instance().setSend2File(args.log);
    JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(args.level));
    JprCrypto::setupOpenSSL();
    if (JprConfig::initialize(writeConfig(args), "stack-pass") != 0) {
        say("ERR configuration");
        return 1;
    }
    JprConfig::setJCertCheck(false);
    const std::vector<JipMyHostID::ConstPtr> ids = JprConfig::getMyHIQList();
    for (const auto& id : ids) say("HIT " + hex(id->refHITPtr()));

    auto channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    auto pifState = JpsThread::create("pif state");
    JfsPIF::Options o;
    o.udpPortMin = o.udpPortMax = args.port;
    o.hipSuites = o.espSuites = args.suites;
    o.inbData = [](const std::shared_ptr<const JioData>& d) {
        const std::uint64_t n = ++gDataCount;
        gDataBytes += d->getPktLength();
        const long long now = jprWallUs();
        if (n == 1) gFirstUs = now;
        gLastUs = now;
        if (n <= 20) {
            say("DATA " + hex(d->refSndrHITPtr()) + " " + std::to_string(d->getPktLength()) + " " +
                fnv1a(d->frameData(), d->getPktLength()));
        }
    };
    o.jdbHook = [](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr&) {
        say("JDB " + std::to_string(p->getPktType()) + " " + hex(p->refSndrHITPtr()));
        return true;
    };
    const int started = JfsPIF::startup(std::shared_ptr<JpsThread>(), channel, JfsPIF::ConnErrorCallback(), o);
    if (started != 0) {
        say("ERR startup " + std::to_string(started));
        return 1;
    }
    JfsPIF::post2regStateUpdateCB(JpcAsFunc2<PifStateType, PifStateType>::create(
        pifState, [](PifStateType a, PifStateType b) { say("PIFSTATE " + std::to_string(a) + " " + std::to_string(b)); }));
    const std::uint16_t port = JfsPIF::pipe2run<std::uint16_t>(
        [](const JfsPIF::Ptr& p) {
            const auto& udp = p->refXportMgr()->refUdp();
            return udp ? udp->getBoundPort() : std::uint16_t(0);
        },
        0, 5);
    JfsPIF::post2router([](const JpiRouter::Ptr& r) {
        auto timer = std::make_shared<boost::asio::steady_timer>(*r->refHost()->ioContext());
        monitor(timer, r);
    });
    say("PORT " + std::to_string(port));
    say("READY");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        command(line, ids);
    }
    if (std::cin.eof() && line != "quit") {
        // The test closed our input: keep serving until it ends us.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
    }
    JfsPIF::shutdown(true);
    pifState->join();
    say("BYE");
    return 0;
}
