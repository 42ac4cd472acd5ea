#pragma once
// The simulation kit of the association (tests and benchmark): the tests' manual clock and its timers, a host
// (JscHostIf) per node, a fake link (JscLinkIf) around each real
// JscLinkFSM, and an in-memory network that carries the real encoded HIP
// packets and sacks between nodes. A node plays the router's part: it
// answers I1s from its real R1 caches, makes a link for an unsolicited I2,
// and hands everything else to the link of the sender's HIT.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "JevApp.h"
#include "JisXform.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JipR1Cache.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprManualClock.h"
#include "JscEventFactory.h"
#include "JscFsmTimer.h"
#include "JscHostIf.h"
#include "JscLinkFSM.h"
#include "JscConstants.h"
#include "JscLinkIf.h"
#include "JscPuzzleJob.h"
#include "JscResponder.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM.h"

namespace assoctest {

using namespace jelvan;
using Bytes = std::vector<std::uint8_t>;

// Bytes as the receiving side parses them (the packet keeps its own copy).
inline JipPacket::Ptr parseBytes(const Bytes& bytes) {
    auto buf = std::make_shared<Bytes>(bytes);
    return JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
}

constexpr std::int64_t kSec = 1000000;
constexpr std::int64_t kMs = 1000;

// ---- stepped time ---------------------------------------------------------------

// The tests' manual clock, with the network's deliveries queued beside its
// timers: stepping runs both in the order of their times, a timer before a
// delivery due at the same microsecond.
class Sched {
public:
    using Task = std::function<void()>;
    // A wall clock start with a non-zero microsecond part.
    static constexpr std::int64_t kT0 = 1700000000LL * kSec + 123457;

    std::int64_t nowUs() const { return clock->monoUs(); }
    std::int64_t sinceStartUs() const { return nowUs() - kT0; }

    std::uint64_t at(std::int64_t whenUs, Task task) {
        const std::uint64_t id = ++mSeq;
        mQueue.push(Entry{std::max(whenUs, nowUs()), id});
        mTasks.emplace(id, std::move(task));
        return id;
    }
    std::uint64_t after(std::int64_t us, Task task) { return at(nowUs() + us, std::move(task)); }
    bool cancel(std::uint64_t id) { return mTasks.erase(id) > 0; }

    // A one-shot timer of the clock, called on the stepping thread.
    JasClockTimer::Ptr makeTimer(JasClock::Callback call) { return clock->makeTimer(nullptr, std::move(call)); }
    std::function<JasClockTimer::Ptr(JasClock::Callback)> timerMaker() {
        return [this](JasClock::Callback call) { return makeTimer(std::move(call)); };
    }
    // A timer whose waits end even after it was cleared, re-set or dropped:
    // as a completion already queued on an event loop, the harshest case the
    // clock's contract allows. Its owner must drop such calls.
    JasClockTimer::Ptr makeLateTimer(JasClock::Callback call);
    std::function<JasClockTimer::Ptr(JasClock::Callback)> lateTimerMaker() {
        return [this](JasClock::Callback call) { return makeLateTimer(std::move(call)); };
    }

    // Runs the next timer or task no later than limitUs; false when there is none.
    bool runNext(std::int64_t limitUs) {
        const std::int64_t now = nowUs();
        const std::int64_t timerUs = clock->nextDueMonoUs();
        while (!mQueue.empty() && mTasks.count(mQueue.top().id) == 0) mQueue.pop();
        const bool task = !mQueue.empty() && mQueue.top().when <= limitUs;
        if (timerUs >= 0 && timerUs <= limitUs && (!task || timerUs <= mQueue.top().when)) {
            clock->advanceUs(timerUs - now);
            return true;
        }
        if (!task) return false;
        const Entry e = mQueue.top();
        mQueue.pop();
        auto it = mTasks.find(e.id);
        Task t = std::move(it->second);
        mTasks.erase(it);
        clock->advanceUs(e.when - now);
        t();
        return true;
    }
    // Runs everything due in the next us microseconds; the clock ends there.
    void runFor(std::int64_t us) {
        const std::int64_t end = nowUs() + us;
        while (runNext(end)) {
        }
        clock->advanceUs(end - nowUs());
    }
    // Runs tasks until pred holds (true) or maxUs passed (false).
    bool runUntil(const std::function<bool()>& pred, std::int64_t maxUs) {
        const std::int64_t end = nowUs() + maxUs;
        while (!pred()) {
            if (!runNext(end)) {
                clock->advanceUs(end - nowUs());
                return pred();
            }
        }
        return true;
    }
    std::size_t pending() const { return mTasks.size(); }

    // Both of its clocks start at kT0.
    const testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create(kT0, kT0);

private:
    struct Entry {
        std::int64_t when;
        std::uint64_t id;
        bool operator<(const Entry& o) const { return when != o.when ? when > o.when : id > o.id; }
    };
    std::uint64_t mSeq = 0;
    std::priority_queue<Entry> mQueue;
    std::map<std::uint64_t, Task> mTasks;
};

namespace detail {

// A clock timer whose every wait also ends through a task of the queue at
// its own time, unless the timer called it already.
class LateTimer : public JasClockTimer {
public:
    struct Shared {
        JasClock::Callback call;
        std::shared_ptr<bool> current;  // whether the current wait was called
    };
    LateTimer(Sched& s, JasClock::Callback call) : mSched(s), mShared(std::make_shared<Shared>()) {
        mShared->call = std::move(call);
        const std::shared_ptr<Shared> shared = mShared;
        mInner = s.makeTimer([shared] {
            if (shared->current) *shared->current = true;
            const JasClock::Callback c = shared->call;
            c();
        });
    }
    bool set(std::uint64_t ms, bool periodic = false) override {
        if (!mInner->set(ms, periodic)) return false;
        auto called = std::make_shared<bool>(false);
        mShared->current = called;
        const std::shared_ptr<Shared> shared = mShared;
        mSched.after(static_cast<std::int64_t>(ms) * kMs, [shared, called] {
            if (*called) return;
            *called = true;
            const JasClock::Callback c = shared->call;
            c();
        });
        return true;
    }
    void clear() override { mInner->clear(); }
    bool isArmed() const override { return mInner->isArmed(); }
    std::uint64_t getWaitMs() const override { return mInner->getWaitMs(); }

private:
    Sched& mSched;
    std::shared_ptr<Shared> mShared;
    JasClockTimer::Ptr mInner;
};

}  // namespace detail

inline JasClockTimer::Ptr Sched::makeLateTimer(JasClock::Callback call) {
    if (!call) return nullptr;
    return std::make_shared<detail::LateTimer>(*this, std::move(call));
}

// ---- the certificate service ----------------------------------------------------------

class FakeCert : public JscCertIf {
public:
    explicit FakeCert(Sched& s) : mSched(s) {}
    std::int64_t examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr&,
                                   const JipHostID::ConstPtr& signer) override {
        ++examined;
        if (!signer) {
            ++withoutSigner;
            return -3;  // as the real service answers
        }
        if (!datum) return -2;
        return examine ? examine(*datum) : -1;
    }
    bool fetchJCertDatums(const JipHIT::ConstPtr& peer, const JipHIT::ConstPtr&, FetchDone done) override {
        ++fetches;
        if (!fetchResult) return false;
        auto result = fetchResult;
        mSched.after(50 * kMs, [done, result, peer]() { done(true, result(peer)); });
        return true;
    }
    std::function<std::int64_t(const JtvVal_DHT_DATUM&)> examine;
    std::function<DatumsPtr(const JipHIT::ConstPtr&)> fetchResult;
    int examined = 0;
    int withoutSigner = 0;
    int fetches = 0;

private:
    Sched& mSched;
};

// ---- a node's host ---------------------------------------------------------------------

class TestHost : public JscHostIf {
public:
    explicit TestHost(Sched& s) : mSched(s), cert(s) {}
    std::int64_t wallClockUs() const override { return mSched.nowUs(); }
    std::int64_t monoUs() const override { return mSched.nowUs(); }
    // Seeded: a run repeats; each host of a program draws its own sequence.
    std::uint32_t randomNumber() override { return rng(); }
    std::int64_t epochNowUs() const override { return mSched.nowUs() + epochOffsetUs; }
    bool updateEpochTime(std::int64_t deltaUs) override {
        epochSteps.push_back(deltaUs);
        if (deltaUs <= 0) return false;
        epochOffsetUs += deltaUs;
        epochAdopted = true;
        return true;
    }
    std::int64_t maxEpochStepUs() const override { return epochAdopted ? kEpochMaxStepUs : kEpochFirstStepMaxUs; }
    bool isEpochAuthority(const JipHIT& peer) const override { return authorities.count(to_string(peer)) > 0; }
    bool hasJCertCheck() const override { return certCheck; }
    bool isNotBehindNATs() const override { return notBehindNAT; }
    JioAddr::QListPtr getMyPhyAddrQs() const override { return std::make_shared<JioAddr::QList>(myAddrs); }
    std::uint32_t supportedHipXformsMask() const override { return hipMask; }
    std::uint32_t supportedEspXformsMask() const override { return espMask; }
    JipR1CacheSet::ConstPtr refR1CacheSet(const JipMyHostID&) const override { return caches; }
    JasClockTimer::Ptr makeTimer(JasClock::Callback call) override {
        return lateTimers ? mSched.makeLateTimer(std::move(call)) : mSched.makeTimer(std::move(call));
    }
    JscCertIf* refCertService() override {
        if (realCert) return realCert;
        return certService ? &cert : nullptr;
    }
    const JscTimers& timers() const override { return timerValues; }
    void countRefusedPuzzle(const JipPacket&) override { ++refusedPuzzles; }
    JscI2Gate::Verdict admitI2Check(const JipPacket&, const JtvVal_SOLUTION&) override {
        ++budgetAsked;
        return JscI2Gate::Verdict::kAdmit;
    }

    // I2s refused for their puzzle, and those whose full checks asked the budget.
    int refusedPuzzles = 0;
    int budgetAsked = 0;
    std::int64_t epochOffsetUs = 0;
    bool epochAdopted = false;
    std::vector<std::int64_t> epochSteps;
    std::set<std::string> authorities;
    bool certCheck = false;
    bool notBehindNAT = false;
    JioAddr::QList myAddrs;
    std::uint32_t hipMask = 0x7E;
    std::uint32_t espMask = 0x7E;
    JipR1CacheSet::ConstPtr caches;
    bool lateTimers = false;
    bool certService = false;
    JscTimers timerValues;  // the protocol's unless a test divides them
    std::mt19937 rng{nextSeed()};
    // A certificate service of the process (the real one), used instead of the fake.
    JscCertIf* realCert = nullptr;

private:
    static std::uint32_t nextSeed() {
        static std::uint32_t seed = 20261;
        return seed++;
    }
    Sched& mSched;

public:
    FakeCert cert;
};

class Net;
class Node;

// ---- a link around a real machine -----------------------------------------------------------

struct SentPkt {
    std::int64_t atUs;
    int type;
    Bytes bytes;
    bool inMeta;
    // Sent to this address alone (sendMsg4FSMTo); empty: to the peer.
    std::string to;
};

class FakeLink : public JscLinkIf {
public:
    FakeLink(Node& node, const JipHIT::ConstPtr& peer, std::uint32_t genus);
    ~FakeLink() override { fsm.terminateFsm(); }

    const JipMyHostID::ConstPtr& refMyHostIDPtr() const override;
    const JipHIT::ConstPtr& refPeerHITPtr() const override { return mPeer; }
    std::uint32_t getGenus() const override { return genus; }
    int setNextFSMTimeout(std::uint32_t ms, std::uint32_t count) override {
        armed.push_back({ms, count});
        return timer.setNextFSMTimeout(ms, count);
    }
    int stopFSMTimer() override { return timer.stopFSMTimer(); }
    void goUP() override {
        ++ups;
        upAtUs.push_back(nowUs());
        status = 1;
    }
    void goDOWN() override {
        // As the link insists: only while the machine is still established.
        JPR_FA(fsm.getState() == JscLinkFSM::FSM_STATE_JstEstablished,
               "FSM should callLinkDOWN() at dtor of JstEstablished(%d).\n", fsm.getState());
        ++downs;
        downAtUs.push_back(nowUs());
        status = 2;
    }
    void post2goDROP() override;
    int clear_and_init_outbSQ() override {
        ++queueClears;
        return 0;
    }
    void sendMsg4FSM(const JipPacket::ConstPtr& packet, JioMRUAddrs&) override;
    // Recorded, not delivered: the address is nobody's on the in-memory network.
    void sendMsg4FSMTo(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) override {
        sent.push_back({nowUs(), packet->getPktType(), packet->toBytes(), false, addr ? addr->toString() : "?"});
    }
    bool sendMetaMsg4FSM(const JipPacket::ConstPtr& packet, bool lastHop, JioMRUAddrs&) override;
    void updateSPIs(std::uint32_t in, std::uint32_t out) override {
        spiIn = in;
        spiOut = out;
    }
    bool post2solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job) override;
    void setPeerDCProxyHIT(const JipHIT::ConstPtr& hit) override { peerProxy = hit; }
    JipHIT::ConstPtr refMyDCProxyHIT4Peer() const override { return myProxy; }
    void refreshPeerAddr(const JioAddr::Ptr& addr, std::uint32_t ms) override { peerAddrs.update(addr, ms, nowUs()); }
    bool hasLivePeerAddress() const override { return !peerAddrs.isEmpty_NonExpired(nowUs()); }
    void updateVerNos(std::uint8_t a, std::uint8_t b, std::uint8_t c) override { version = {a, b, c}; }
    HITQListPtr getMyLeafSet() override { return myLeafSet; }
    HITQListPtr getPeerLeafSet(const JipHIT::ConstPtr&) override { return peerLeafSet; }
    int post4gotConnError(int status, const std::string& text, const JipHIT::ConstPtr&,
                          const JipHIT::ConstPtr&) override {
        connErrors.push_back(std::to_string(status) + " " + text);
        return 1;
    }

    int state() const { return fsm.getState(); }
    std::int64_t nowUs() const;
    // Packets this link sent of one type (META-carried UPDATEs included).
    std::vector<SentPkt> sentOf(int type) const {
        std::vector<SentPkt> out;
        for (const auto& s : sent) {
            if (s.type == type) out.push_back(s);
        }
        return out;
    }

    Node& node;
    JipHIT::ConstPtr mPeer;
    std::uint32_t genus;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> armed;
    int ups = 0, downs = 0, queueClears = 0, drops = 0, status = 2;
    std::vector<std::int64_t> upAtUs, downAtUs;
    std::uint32_t spiIn = 0, spiOut = 0;
    JipHIT::ConstPtr peerProxy, myProxy;
    JioMRUAddrs peerAddrs;
    std::vector<std::uint8_t> version;
    std::vector<std::string> connErrors;
    HITQListPtr myLeafSet = std::make_shared<HITQList>();
    HITQListPtr peerLeafSet = std::make_shared<HITQList>();
    std::vector<SentPkt> sent;
    // A puzzle job is answered this long after it was queued; < 0: never.
    std::int64_t puzzleDelayUs = 2 * kMs;
    bool refusePuzzleJobs = false;
    std::vector<std::shared_ptr<JscPuzzleJob>> jobs;
    // Sent packets are thrown here instead (a failing link).
    std::function<void(const JipPacket&)> onSend;
    std::shared_ptr<int> token = std::make_shared<int>(0);
    JscFsmTimer timer;
    JscLinkFSM fsm;  // last: made after, and ended before, what it uses
};

// ---- a node: identity, host, links and the router's part ----------------------------------------

struct Delivery {
    std::int64_t atUs;
    std::string from, to;
    int type;  // HIP packet type, 0 when not decodable, -1 a sack
    Bytes bytes;
};

class Net {
public:
    Sched sched;
    std::int64_t latencyUs = 1 * kMs;
    std::vector<Delivery> log;
    std::map<std::string, Node*> nodes;
    std::set<std::string> frozen;  // nodes whose traffic goes nowhere
    std::set<std::string> mute;    // nodes whose outbound traffic is lost
    bool timeNodes = false;        // count each node's time spent on what reaches it

    void sendHip(const std::string& from, const std::string& to, Bytes bytes);
    void sendSack(const std::string& from, const std::string& to, Bytes body);
};

class Node {
public:
    Node(Net& n, const JipMyHostID::ConstPtr& id) : net(n), me(id), host(n.sched), name(to_string(*id->refHITPtr())) {
        net.nodes[name] = this;
    }
    ~Node() {
        links.clear();
        net.nodes.erase(name);
    }

    FakeLink& link(const JipHIT::ConstPtr& peer, std::uint32_t genus = JscLinkIf::LINK_ORDINARY) {
        auto& slot = links[to_string(*peer)];
        if (!slot) {
            slot = std::make_unique<FakeLink>(*this, peer, genus);
            slot->fsm.start();
        }
        return *slot;
    }
    FakeLink* find(const JipHIT::ConstPtr& peer) {
        auto it = links.find(to_string(*peer));
        return it == links.end() ? nullptr : it->second.get();
    }
    FakeLink* findBySpi(std::uint32_t spi) {
        for (auto& l : links) {
            if (l.second->spiIn == spi) return l.second.get();
        }
        return nullptr;
    }

    // This node's own identities (others in the process are other hosts).
    JscResponder::IsOwnHIT isOwn() const {
        const JipHIT::ConstPtr mine = me->refHITPtr();
        return [mine](const JipHIT& h) { return h == *mine; };
    }

    // The router's part for a received datagram.
    void receiveHip(const Bytes& bytes) {
        auto buf = std::make_shared<Bytes>(bytes);
        JipPacket::Ptr pkt = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
        if (pkt && i1From && pkt->getPktType() == JipPacket::pktype_I1) {
            pkt = JipPacket::parseIntBuf(buf, i1From, nullptr, 0);
        }
        if (!pkt) {
            ++undecodable;
            JLOG_NOTICE("test router: drop undecodable packet of %d bytes", static_cast<int>(bytes.size()));
            return;
        }
        const JipPacket::ConstPtr cpkt = pkt;
        if (pkt->getPktType() == JipPacket::pktype_I1) {
            ++i1Seen;
            if (!host.caches) return;
            if (const JipPacket::Ptr r1 = JscResponder::answerI1(*host.caches, *pkt, net.sched.nowUs(), isOwn(), offerK)) {
                net.sendHip(name, to_string(*pkt->refSndrHITPtr()), r1->toBytes());
            }
            return;
        }
        FakeLink* l = find(pkt->refSndrHITPtr());
        if (!l && pkt->getPktType() == JipPacket::pktype_I2 && JscResponder::screenUnsolicitedI2(*pkt, *me, isOwn())) {
            l = &link(JipHIT::create(pkt->refSndrHITPtr()->data()));
        }
        if (!l) {
            ++orphans;
            return;
        }
        l->fsm.postFsmEvent(JscEventFactory::createRecvEvent(cpkt));
    }
    // A received sack body: found by SPI, opened with that link's keys.
    void receiveSack(const Bytes& body) {
        if (body.size() < 8) return;
        Bytes b = body;
        const bool meta = (b[0] & 0x80) != 0;
        b[0] &= 0x7F;
        const std::uint32_t spi = (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        FakeLink* l = findBySpi(spi);
        if (!l || !l->fsm.refKeyVaultPtr()) {
            ++orphans;
            return;
        }
        const auto plain = JisXform::decryptInbBuff(*l->fsm.refKeyVaultPtr(), b.data(), b.size());
        if (!plain) {
            ++badSacks;
            return;
        }
        if (meta) {
            auto buf = std::make_shared<Bytes>(*plain);
            const JipPacket::Ptr inner = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
            if (inner) l->fsm.postFsmEvent(*JevRecvSackedHipPkt::create(inner));
        } else {
            dataReceived.push_back(*plain);
        }
        if (find(l->mPeer)) l->fsm.postFsmEvent(*JevRecvSack::create());
    }

    Net& net;
    JipMyHostID::ConstPtr me;
    TestHost host;
    std::string name;
    std::map<std::string, std::unique_ptr<FakeLink>> links;
    int undecodable = 0, orphans = 0, badSacks = 0, i1Seen = 0;
    // Where I1s come from as this node's router sees them (the R1's puzzle
    // is bound to it); none: through the overlay, as everything else here.
    JioAddr::Ptr i1From;
    // The puzzle difficulty its R1s offer (0: the identity's own).
    std::uint8_t offerK = 0;
    std::int64_t busyNs = 0;
    std::vector<Bytes> dataReceived;
};

inline void Net::sendHip(const std::string& from, const std::string& to, Bytes bytes) {
    const int type = bytes.size() > 2 ? bytes[2] : 0;
    log.push_back({sched.nowUs(), from, to, type, bytes});
    if (frozen.count(from) || frozen.count(to) || mute.count(from)) return;
    sched.after(latencyUs, [this, to, bytes]() {
        auto it = nodes.find(to);
        if (it == nodes.end() || frozen.count(to)) return;
        Node& n = *it->second;
        const auto t0 = std::chrono::steady_clock::now();
        n.receiveHip(bytes);
        if (timeNodes) n.busyNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - t0).count();
    });
}

inline void Net::sendSack(const std::string& from, const std::string& to, Bytes body) {
    log.push_back({sched.nowUs(), from, to, -1, body});
    if (frozen.count(from) || frozen.count(to) || mute.count(from)) return;
    sched.after(latencyUs, [this, to, body]() {
        auto it = nodes.find(to);
        if (it == nodes.end() || frozen.count(to)) return;
        Node& n = *it->second;
        const auto t0 = std::chrono::steady_clock::now();
        n.receiveSack(body);
        if (timeNodes) n.busyNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - t0).count();
    });
}

inline FakeLink::FakeLink(Node& n, const JipHIT::ConstPtr& peer, std::uint32_t g)
    : node(n),
      mPeer(peer),
      genus(g),
      timer([&n](JasClock::Callback call) { return n.host.makeTimer(std::move(call)); }, [this](const JEvTimeout& ev) { fsm.postFsmEvent(ev); }, n.me->refHITPtr(), peer),
      fsm(*this, n.host) {}

inline const JipMyHostID::ConstPtr& FakeLink::refMyHostIDPtr() const { return node.me; }
inline std::int64_t FakeLink::nowUs() const { return node.net.sched.nowUs(); }

inline void FakeLink::post2goDROP() {
    ++drops;
    std::weak_ptr<int> alive = token;
    Node* n = &node;
    const std::string key = to_string(*mPeer);
    node.net.sched.after(0, [alive, n, key]() {
        if (alive.expired()) return;  // "Link is freed"
        auto it = n->links.find(key);
        if (it == n->links.end()) return;
        JPR_FA(it->second->fsm.getState() == JscLinkFSM::FSM_STATE_JstDelete,
               "non-sticky FSM do callLinkDROP() only at JstDelete (%d).\n", it->second->fsm.getState());
        n->links.erase(it);
    });
}

inline void FakeLink::sendMsg4FSM(const JipPacket::ConstPtr& packet, JioMRUAddrs&) {
    if (onSend) onSend(*packet);
    Bytes bytes = packet->toBytes();
    sent.push_back({nowUs(), packet->getPktType(), bytes, false, {}});
    node.net.sendHip(node.name, to_string(*mPeer), std::move(bytes));
}

inline bool FakeLink::sendMetaMsg4FSM(const JipPacket::ConstPtr& packet, bool, JioMRUAddrs&) {
    const JipKeyVault::Ptr& vault = fsm.refKeyVaultPtr();
    if (!vault) return false;
    if (onSend) onSend(*packet);
    Bytes bytes = packet->toBytes();
    sent.push_back({nowUs(), packet->getPktType(), bytes, true, {}});
    Bytes buf = bytes;
    buf.resize(bytes.size() + MAX_ESP_TRAILER_SIZE);
    const auto body = JisXform::encryptOutbBuff(buf, bytes.size(), *vault);
    if (!body) return false;
    Bytes wire = *body;
    wire[0] |= 0x80;  // META
    node.net.sendSack(node.name, to_string(*mPeer), std::move(wire));
    return true;
}

inline bool FakeLink::post2solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job) {
    if (refusePuzzleJobs) return false;
    jobs.push_back(job);
    if (puzzleDelayUs < 0) return true;
    std::weak_ptr<int> alive = token;
    Node* n = &node;
    const JipHIT::ConstPtr peer = mPeer;
    node.net.sched.after(puzzleDelayUs, [alive, n, peer, job]() {
        job->run();
        if (alive.expired()) return;  // the link went meanwhile
        if (FakeLink* l = n->find(peer)) l->fsm.postFsmEvent(*JevPuzzleSolved::create(job));
    });
    return true;
}

// ---- identities (key generation is slow: made once per program) --------------------------------

struct Ids {
    static void make() {
        JprCrypto::setupOpenSSL();
        a = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "a.assoc.example");
        b = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "b.assoc.example");
        server = JipMyHostID::createRandom(128, ALG_RSA, 3, "", "server.assoc.example");
        // Two hosts with host certificates signed by the network identity
        // (server), valid for ten days from the stepped clock's start.
        ca = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "ca.assoc.example");
        cb = JipMyHostID::createRandom(128, ALG_RSA, 2, "", "cb.assoc.example");
        for (const auto& id : {ca, cb}) {
            const auto datum = JtvVal_DHT_DATUM::create(*server, "JCT-" + to_string(*id->refHITPtr()), "cert", "", 1,
                                                        10 * 86400, certCtimeUs);
            id->setMyJCert(server, datum, static_cast<std::uint64_t>(certCtimeUs + 10 * 86400 * kSec));
        }
    }
    static void clear() {
        a.reset();
        b.reset();
        server.reset();
        ca.reset();
        cb.reset();
        caches().clear();
    }
    static inline JipMyHostID::ConstPtr a, b, server, ca, cb;
    static constexpr std::int64_t certCtimeUs = Sched::kT0;

    // The R1 caches of an identity offering the given suites, and the
    // puzzles of extraKs besides its own K (made once).
    static JipR1CacheSet::ConstPtr cachesFor(const JipMyHostID::ConstPtr& id, const JipR1CacheSet::SuiteSet& hip,
                                            const JipR1CacheSet::SuiteSet& esp,
                                            const std::set<std::uint8_t>& extraKs = {}) {
        std::string key = to_string(*id->refHITPtr()) + "/";
        for (auto s : hip) key += std::to_string(s);
        key += "/";
        for (auto s : esp) key += std::to_string(s);
        key += "/";
        for (auto k : extraKs) key += std::to_string(k) + ",";
        auto& slot = caches()[key];
        if (!slot) slot = JipR1CacheSet::create(id, hip, esp, extraKs);
        return slot;
    }

private:
    static std::map<std::string, JipR1CacheSet::ConstPtr>& caches() {
        static std::map<std::string, JipR1CacheSet::ConstPtr> m;
        return m;
    }
};

// Two nodes on one network, each with all six suites.
struct Pair {
    Net net;
    std::unique_ptr<Node> A, B;
    explicit Pair(const JipMyHostID::ConstPtr& ida = Ids::a, const JipMyHostID::ConstPtr& idb = Ids::b) {
        A = std::make_unique<Node>(net, ida);
        B = std::make_unique<Node>(net, idb);
        A->host.caches = Ids::cachesFor(ida, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
        B->host.caches = Ids::cachesFor(idb, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    }
    ~Pair() {
        A.reset();
        B.reset();
    }
    Sched& sched() { return net.sched; }
    // A opens its link to B (the initiator).
    FakeLink& open(std::uint32_t genus = JscLinkIf::LINK_ORDINARY) {
        FakeLink& l = A->link(B->me->refHITPtr(), genus);
        l.fsm.postFsmEvent(*JevAppOPEN::create());
        return l;
    }
    FakeLink* la() { return A->find(B->me->refHITPtr()); }
    FakeLink* lb() { return B->find(A->me->refHITPtr()); }
    int sa() { return la() ? la()->state() : 0; }
    int sb() { return lb() ? lb()->state() : 0; }
    // Both sides established (bounded in stepped time).
    bool establish(std::uint32_t genus = JscLinkIf::LINK_ORDINARY) {
        open(genus);
        return sched().runUntil([this]() { return sa() == 7 && sb() == 7; }, 10 * kSec);
    }
};

}  // namespace assoctest
