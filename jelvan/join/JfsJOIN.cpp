#include "JfsJOIN.h"

#include <boost/asio/ip/address_v4.hpp>
#include <mutex>

#include "JdjConstants.h"
#include "JioEndpoint.h"
#include "JprConfig.h"

namespace jelvan {

namespace {

struct BuiltinSeeds {
    std::mutex lock;
    std::string fixedHIT = kJdjDefaultFixedSeedHIT;
    std::string fixedIPv4 = kJdjDefaultFixedSeedIPv4;
    std::string staticName = kJdjDefaultStaticSeedName;
};

BuiltinSeeds& builtinSeeds() {
    static BuiltinSeeds* const seeds = new BuiltinSeeds();
    return *seeds;
}

// The built-in fixed seed, added when no seed is configured; a bad setting
// is logged and leaves the map as it was.
void addBuiltinFixedSeed(JdjSeedMgr::SeedAddrMap& seeds) {
    std::string hitText, ipText;
    {
        BuiltinSeeds& b = builtinSeeds();
        std::lock_guard<std::mutex> g(b.lock);
        hitText = b.fixedHIT;
        ipText = b.fixedIPv4;
    }
    JipHIT::ConstPtr hit;
    try {
        hit = JipHIT::create(hitText);
    } catch (const std::exception&) {
        hit.reset();
    }
    if (!hit || hitText.size() != 2 * JipHIT::kBytes) {
        JLOG_RETURN_ERROR("unable to create Seed HIT.");
        return;
    }
    boost::system::error_code ec;
    const boost::asio::ip::address_v4 ip = boost::asio::ip::make_address_v4(ipText, ec);
    if (ec) {
        JLOG_RETURN_ERROR("unable to create Seed Address.");
        return;
    }
    seeds[hit].push_back(JioUdpEndpoint::create(kJdjFixedSeedUdpPort, ip));
}

}  // namespace

const std::string& JfsJOIN::srefNameStr() {
    static const std::string* const name = new std::string("JOIN Facade");
    return *name;
}

JfsJOIN::FSM::Table JfsJOIN::buildJoinStateFlowTable() {
    return FSM::buildTable(JOIN_STATE_COUNT, {
                                                 {JOIN_CREATED, JOIN_DYNAMIC},
                                                 {JOIN_DYNAMIC, JOIN_STATIC},
                                                 {JOIN_DYNAMIC, JOIN_FIXED},
                                                 {JOIN_DYNAMIC, JOIN_JOINED},
                                                 {JOIN_DYNAMIC, JOIN_ENDED},
                                                 {JOIN_STATIC, JOIN_FIXED},
                                                 {JOIN_STATIC, JOIN_JOINED},
                                                 {JOIN_STATIC, JOIN_ENDED},
                                                 {JOIN_FIXED, JOIN_JOINED},
                                                 {JOIN_FIXED, JOIN_EXHAUSTED},
                                                 {JOIN_FIXED, JOIN_ENDED},
                                                 {JOIN_JOINED, JOIN_DYNAMIC},
                                                 {JOIN_JOINED, JOIN_JOINED},
                                                 {JOIN_JOINED, JOIN_ENDED},
                                                 {JOIN_EXHAUSTED, JOIN_DYNAMIC},
                                                 // a join that completes after the last kind's 8 s counts
                                                 {JOIN_EXHAUSTED, JOIN_JOINED},
                                                 {JOIN_EXHAUSTED, JOIN_ENDED},
                                             });
}

JfsJOIN::JfsJOIN(const std::shared_ptr<JpsThread>& thread)
    : Base(thread, JOIN_CREATED, buildJoinStateFlowTable()) {}

JfsJOIN::~JfsJOIN() {
    // The end signal of an orderly leave has moved it to 7 already; the
    // table refuses 7 -> 7, and that is no fault to report.
    if (get_MyState() != JOIN_ENDED) update_MyState(JOIN_ENDED);
    if (mqJoinTimer) mqJoinTimer->clear();
    if (mqRetryTimer) mqRetryTimer->clear();
    mqJoinTimer.reset();
    mqRetryTimer.reset();
    mqSeedMgr.reset();
}

JfsJOIN::Ptr JfsJOIN::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JdjSeedLinker>& linker) {
    Deps deps;
    deps.linker = linker;
    return create(thread, deps);
}

JfsJOIN::Ptr JfsJOIN::create(const std::shared_ptr<JpsThread>& thread, const Deps& deps) {
    const JipHIT::ConstPtr myHIT = JprConfig::getMyHIT();
    if (!myHIT) {
        JLOG_RETURN_ERROR("My privkey not found");
        return Ptr();
    }
    const std::string domainBase = JprConfig::getSeedDomainBaseStr();
    JdjSeedMgr::SeedAddrMap fixedSeeds = JprConfig::getSeedStaticAddrs();
    if (fixedSeeds.empty()) addBuiltinFixedSeed(fixedSeeds);
    const JdjSeedMgr::StaticNames staticNames{getBuiltinStaticSeedName()};

    Ptr self(new JfsJOIN(thread));
    self->mqSeedMgr = JdjSeedMgr::create(domainBase, fixedSeeds, staticNames, myHIT, deps.linker, deps.seedOptions);
    if (!self->mqSeedMgr) {
        JLOG_RETURN_ERROR("error initializing Seed Manager");
        return Ptr();
    }
    const std::weak_ptr<JfsJOIN> weak = self;
    const JasClock::Ptr clock = deps.clock ? deps.clock : JasSysClock::create();
    // Made before the join timer, which is the clock's last.
    self->mqRetryTimer = clock->makeTimer(thread, [weak] { retryTimeout(weak); });
    self->mqJoinTimer = clock->makeTimer(thread, [weak] { joinTimeout(weak, boost::system::error_code()); });
    if (!self->mqJoinTimer || !self->mqRetryTimer) {
        JLOG_RETURN_ERROR("error creating Join Timer");
        return Ptr();
    }
    if (deps.stateCallback) self->reg_MyStateUpdateCB(deps.stateCallback);
    // Runs after startup has registered the singleton.
    thread->post([weak] { startJoin(weak); });
    return self;
}

int JfsJOIN::post4DhtSignal(JoinSignalType signal) {
    return post2run([signal](const Ptr& self) { self->recvDhtSignal(signal); });
}

void JfsJOIN::startJoin(const std::weak_ptr<JfsJOIN>& weak) {
    const Ptr self = weak.lock();
    if (!self) {
        JLOG_DEBUG("Join facade freed");
        return;
    }
    self->goState(JOIN_DYNAMIC);
}

int JfsJOIN::goState(JoinStateType next) {
    const JoinStateType old = get_MyState();
    if (update_MyState(next) != 0) {
        JLOG_WARNING("state transfer error: %d, %d", static_cast<int>(old), static_cast<int>(next));
        return -1;
    }
    // A kind that yields nothing posts the next step instead of taking it,
    // so that a joined signal already queued wins.
    const auto armOrPost = [this](int linked, JoinStateType onNothing) {
        if (linked > 0) {
            mqJoinTimer->set(kJdjJoinTimerMs);
        } else {
            post2run([onNothing](const Ptr& self) { self->goStateUnlessJoined(onNothing); });
        }
    };
    // Only a wait in 6 retries the seeds.
    if (next != JOIN_EXHAUSTED) mqRetryTimer->clear();
    switch (next) {
        case JOIN_DYNAMIC:
            // A new round: the seeds it hands on are the ones asked about in 6.
            mqSeedMgr->forgetHandedSeeds();
            // No dynamic seed (or no seed domain): the static seeds are
            // skipped too, since their names are published the same way and
            // a network without seed data in DNS names its seeds in the
            // configuration (or takes the built-in fixed one).
            armOrPost(mqSeedMgr->connectDynamicSeeds(), JOIN_FIXED);
            break;
        case JOIN_STATIC:
            armOrPost(mqSeedMgr->connectStaticSeeds(), JOIN_FIXED);
            break;
        case JOIN_FIXED:
            armOrPost(mqSeedMgr->connectFixedSeeds(), JOIN_EXHAUSTED);
            break;
        case JOIN_JOINED:
            mqJoinTimer->clear();
            break;
        case JOIN_EXHAUSTED:
            mqJoinTimer->clear();
            // The registry reports a loss once; one that came while a kind
            // was being tried was only logged. Whether a seed answered is
            // asked here, and the seeds are tried again when none did.
            if (mqSeedMgr->handedSeedCount() > 0) mqRetryTimer->set(kJdjSeedRetryMs);
            break;
        default:
            break;
    }
    return 0;
}

int JfsJOIN::goStateUnlessJoined(JoinStateType next) {
    if (get_MyState() == JOIN_JOINED) return 0;
    return goState(next);
}

void JfsJOIN::joinTimeout(const std::weak_ptr<JfsJOIN>& weak, const boost::system::error_code& code) {
    const Ptr self = weak.lock();
    if (!self) {
        JLOG_DEBUG("session object is freed");
        return;
    }
    if (code) return;
    const JoinStateType state = self->get_MyState();
    switch (state) {
        case JOIN_DYNAMIC:
            self->goState(JOIN_STATIC);
            break;
        case JOIN_STATIC:
            self->goState(JOIN_FIXED);
            break;
        case JOIN_FIXED:
            self->goState(JOIN_EXHAUSTED);
            break;
        default:
            JLOG_ERROR("Join-Timer should have been turned off. (%d)", static_cast<int>(state));
            break;
    }
}

void JfsJOIN::retryTimeout(const std::weak_ptr<JfsJOIN>& weak) {
    const Ptr self = weak.lock();
    if (!self) {
        JLOG_DEBUG("Join facade freed");
        return;
    }
    if (self->get_MyState() != JOIN_EXHAUSTED) return;  // a signal moved it meanwhile
    const int linked = self->mqSeedMgr->countLinkedSeeds();
    if (linked > 0) {
        // A lost one is signalled, which starts over from here.
        JLOG_DEBUG("%d seed(s) linked; waiting for a signal", linked);
        return;
    }
    JLOG_DEBUG("no seed linked (%d handed on): trying the seeds again",
               static_cast<int>(self->mqSeedMgr->handedSeedCount()));
    self->goState(JOIN_DYNAMIC);
}

int JfsJOIN::recvDhtSignal(JoinSignalType signal) {
    const JoinStateType state = get_MyState();
    switch (signal) {
        case JOIN_SIG_JOINED:
            if (state == JOIN_JOINED) return 0;
            return goState(JOIN_JOINED);
        case JOIN_SIG_LOST:
            if (state == JOIN_JOINED || state == JOIN_EXHAUSTED) return goState(JOIN_DYNAMIC);
            JLOG_DEBUG("connecting to QGX (%d)", static_cast<int>(state));
            return 0;
        case JOIN_SIG_END:
            return goState(JOIN_ENDED);
        default:
            JLOG_WARNING("unknown join state: %d", static_cast<int>(state));
            return -1;
    }
}

std::string JfsJOIN::getBuiltinFixedSeedHIT() {
    BuiltinSeeds& b = builtinSeeds();
    std::lock_guard<std::mutex> g(b.lock);
    return b.fixedHIT;
}

std::string JfsJOIN::getBuiltinFixedSeedIPv4() {
    BuiltinSeeds& b = builtinSeeds();
    std::lock_guard<std::mutex> g(b.lock);
    return b.fixedIPv4;
}

void JfsJOIN::setBuiltinFixedSeed(const std::string& hitText, const std::string& ipv4Text) {
    BuiltinSeeds& b = builtinSeeds();
    std::lock_guard<std::mutex> g(b.lock);
    b.fixedHIT = hitText;
    b.fixedIPv4 = ipv4Text;
}

std::string JfsJOIN::getBuiltinStaticSeedName() {
    BuiltinSeeds& b = builtinSeeds();
    std::lock_guard<std::mutex> g(b.lock);
    return b.staticName;
}

void JfsJOIN::setBuiltinStaticSeedName(const std::string& name) {
    BuiltinSeeds& b = builtinSeeds();
    std::lock_guard<std::mutex> g(b.lock);
    b.staticName = name;
}

void JfsJOIN::resetBuiltinSeeds() {
    BuiltinSeeds& b = builtinSeeds();
    std::lock_guard<std::mutex> g(b.lock);
    b.fixedHIT = kJdjDefaultFixedSeedHIT;
    b.fixedIPv4 = kJdjDefaultFixedSeedIPv4;
    b.staticName = kJdjDefaultStaticSeedName;
}

}  // namespace jelvan
