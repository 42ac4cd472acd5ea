// pif_stack: one overlay stack (configuration, identity, the packet
// interface facade with its UDP endpoint) as a program, for the multi-host
// tests and the benchmark. It reads commands on standard input and reports
// on standard output, one line each:
//
//   out  HIT <hex>... (one per identity), PORT <udp>, READY
//        FSM <peer> <own> <old> <new> <wall us> <hip suite> <esp suite>
//        PIFSTATE <old> <new>      JDB <type> <sender>
//        DATA <sender> <len> <fnv1a of the frame, hex>  (first 20)
//        TABLES nodes=<n> hsk=<n> open=<n> spis=<n> links=<n>
//        COUNT <data sacks> <bytes> <first> <last wall us>  CPU <user+system us>  BYE
//        SEQ <numbered sacks in order> <numbers skipped> <numbers not above the last> (seq frames)
//        GATE <unissued> <admitted> <spent> <source busy> <all busy> <sources> <puzzles>
//             (I2s refused for a puzzle not issued where they came from, then
//             the budget's verdicts and the sources and puzzles it follows)
//   in   seed <hit> <ip> <port>     every own identity links the peer as a seed
//        buddy <hit> <ip> <port>    the same, then a sticky buddy link
//        dump | count | seqcount | cpu | gate | quit (the facade stopped, waiting for it)
//        leave                      the facade stopped as the daemon's network
//                                   object does (no wait), LEFT once it is gone
//        and the overlay commands of OverlayStackCmds.h (open, close, data,
//        meta, ping, i1, node) for the first identity
//
// Options: --port N (UDP, default 10500; 0 lets the system choose), --suites 1,2 (HIP and ESP suites
// offered), --bits N, --log FILE, --level N, --timers-divided-by N (the association's schedules N times
// faster, same shape: JscTimers::dividedBy). One own identity: the configuration takes one <mid> today.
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
#include "JpiLink.h"
#include "JprClock.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprWaitFor.h"
#include "JskStackBuilder.h"
#include "OverlayStackCmds.h"

using namespace jelvan;

namespace {

std::mutex gOut;

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(gOut);
    std::cout << line << std::endl;
}

using overlaycmd::hexOf;

struct Args {
    std::uint16_t port = 10500;
    JpiHost::SuiteSet suites;
    int bits = 1024;
    std::string log;
    int level = JLL_DEBUG;
    std::uint32_t timersDivisor = 1;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") a.port = static_cast<std::uint16_t>(std::stoi(v));
        if (k == "--bits") a.bits = std::stoi(v);
        if (k == "--log") a.log = v;
        if (k == "--level") a.level = std::stoi(v);
        if (k == "--timers-divided-by") a.timersDivisor = static_cast<std::uint32_t>(std::stoul(v));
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
// Frames of the seq command: the number expected next, and how the ones
// that came stood to it (written on the facade's thread only).
std::atomic<std::uint64_t> gSeqNext{0}, gSeqInOrder{0}, gSeqSkipped{0}, gSeqBack{0};

void monitor(const std::shared_ptr<boost::asio::steady_timer>& timer, const std::weak_ptr<JpiRouter>& weak) {
    const JpiRouter::Ptr router = weak.lock();
    if (!router) return;
    std::map<std::string, int> now;
    for (const auto& node : router->refNodeMgr()->refNodes()) {
        for (const auto& e : node->refLinks()) {
            const JpiLink& link = *e.second;
            const std::string key = hexOf(node->refHITPtr()) + " " + hexOf(link.refMyHITPtr());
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
    } else if (overlaycmd::run(cmd, peer, is, ids.front(), say)) {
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
    } else if (cmd == "gate") {
        JfsPIF::post2router([](const JpiRouter::Ptr& r) {
            const JpiHost::I2Stats st = r->refHost()->i2Stats();
            std::ostringstream os;
            os << "GATE " << st.refusedPuzzles << " " << st.gate.admitted << " " << st.gate.puzzleSpent << " "
               << st.gate.sourceBusy << " " << st.gate.allBusy << " " << st.sources << " " << st.puzzles;
            say(os.str());
        });
    } else if (cmd == "count") {
        say("COUNT " + std::to_string(gDataCount.load()) + " " + std::to_string(gDataBytes.load()) + " " +
            std::to_string(gFirstUs.load()) + " " + std::to_string(gLastUs.load()));
    } else if (cmd == "seqcount") {
        say("SEQ " + std::to_string(gSeqInOrder.load()) + " " + std::to_string(gSeqSkipped.load()) + " " +
            std::to_string(gSeqBack.load()));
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
    for (const auto& id : ids) say("HIT " + hexOf(id->refHITPtr()));

    auto channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    auto pifState = JpsThread::create("pif state");
    JfsPIF::Options o;
    o.udpPortMin = o.udpPortMax = args.port;
    o.hipSuites = o.espSuites = args.suites;
    o.assocTimers = JscTimers().dividedBy(args.timersDivisor);
    o.inbData = [](const std::shared_ptr<const JioData>& d) {
        const std::uint64_t n = ++gDataCount;
        gDataBytes += d->getPktLength();
        const long long now = jprWallUs();
        if (n == 1) gFirstUs = now;
        gLastUs = now;
        std::uint32_t seq = 0;
        if (overlaycmd::seqNumber(d->frameData(), d->getPktLength(), seq)) {
            const std::uint64_t next = gSeqNext.load();
            if (seq == next) {
                ++gSeqInOrder;
                gSeqNext = next + 1;
            } else if (seq > next) {
                gSeqSkipped += seq - next;
                gSeqNext = std::uint64_t(seq) + 1;
            } else {
                ++gSeqBack;
            }
        }
        if (n <= 20) {
            say(overlaycmd::dataLine(*d));
        }
    };
    o.jdbHook = [](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr&) {
        say("JDB " + std::to_string(p->getPktType()) + " " + hexOf(p->refSndrHITPtr()));
        return true;
    };
    // Our own thread for the facade, joined before we return: a thread still
    // running (or still ending) while exit() tears down OpenSSL's global and
    // per-thread state frees that state twice, or leaks the thread's share.
    const auto pifThread = JpsThread::create(JfsPIF::srefNameStr());
    if (!pifThread) {
        say("ERR thread");
        return 1;
    }
    JskStackBuilder stack;
    stack.packetInterface(channel, o, JfsPIF::ConnErrorCallback(), pifThread)
        .stateCallback(JpcAsFunc2<PifStateType, PifStateType>::create(pifState, [](PifStateType a, PifStateType b) {
            say("PIFSTATE " + std::to_string(a) + " " + std::to_string(b));
        }))
        .stopsWaitOnFailure(true);
    if (stack.start() != 0) {
        say("ERR startup " + std::to_string(stack.failedResult()));
        pifThread->join();
        return 1;
    }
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
        if (line == "leave") {
            JfsPIF::shutdown(false);
            // As the network object's next start does: wait for it to go.
            jelvan::testsupport::waitFor([] { return !JfsPIF::isStarted(); }, std::chrono::seconds(10));
            if (JfsPIF::isStarted()) {
                // Not gone: a join would hang; the test sees the error.
                say("ERR leave");
                return 1;
            }
            // The singleton is unreachable as soon as its destruction begins;
            // it is gone once its thread has run out of work.
            pifThread->join();
            say("LEFT");
            break;
        }
        command(line, ids);
    }
    if (std::cin.eof() && line != "quit" && line != "leave") {
        // The test closed our input: keep serving until it ends us.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
    }
    overlaycmd::StairSender::instance().stop();
    stack.stop(true);
    pifThread->join();
    pifState->join();
    say("BYE");
    return 0;
}
