#pragma once
// The join facade: brings this host into the overlay. On its own thread
// "JOIN Facade" it hands seed nodes to the packet interface, kind by kind,
// until the registry reports a join, and starts again when the registry
// reports the overlay lost.
//
// State flow (one row per state; every other move is illegal):
//   1 created    -> 2
//   2 dynamic    -> 3 4 5 7    seeds under the seed domain; nothing linked: 4
//   3 static     -> 4 5 7      built-in seed names, only after dynamic seeds
//                              linked without a join; nothing linked: 4
//   4 fixed      -> 5 6 7      configured or built-in seed; nothing linked: 6
//   5 joined     -> 2 5 7
//   6 exhausted  -> 2 5 7      waits for a signal, or retries (below); a late
//                              join is recorded
//   7 ended
// A kind that linked seeds arms the one-shot 8000 ms join timer; its expiry
// moves on to the next kind. Signals: 0 joined (-> 5), 1 lost (5 or 6 -> 2),
// 2 end (-> 7). A loss signalled while a kind is tried is only logged, so 6
// does not wait for a signal alone: 2 s after entering it, when none of the
// seeds handed on in the round is linked (the packet interface is asked),
// it starts over at 2. The DNS look-ups of the seed kinds block this thread
// only; so does the brief wait for that answer.
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <string>

#include "JasClock.h"
#include "JdjSeedMgr.h"
#include "JdjTypes.h"
#include "JfsFacade.h"

namespace jelvan {

class JfsJOIN : public JfsFacade<JfsJOIN, JpcSimpleFSM<JoinStateType>> {
public:
    using Ptr = std::shared_ptr<JfsJOIN>;
    using Base = JfsFacade<JfsJOIN, JpcSimpleFSM<JoinStateType>>;

    // What the facade takes from outside; only the linker is required.
    struct Deps {
        std::shared_ptr<JdjSeedLinker> linker;
        JdjSeedMgr::Options seedOptions;  // DNS look-up and random source
        JasClock::Ptr clock;              // the join timer's; empty: the process's
        StateCallback stateCallback;      // optional: learns every move from the first
    };

    // The creators that startup runs on the facade thread.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<JdjSeedLinker>& linker);
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const Deps& deps);
    static const std::string& srefNameStr();
    static FSM::Table buildJoinStateFlowTable();

    // Posts recvDhtSignal to the facade thread: 0 posted, -1 not running,
    // -101 no facade thread.
    static int post4DhtSignal(JoinSignalType signal);

    int goState(JoinStateType next);
    int goStateUnlessJoined(JoinStateType next);
    int recvDhtSignal(JoinSignalType signal);
    static void joinTimeout(const std::weak_ptr<JfsJOIN>& weak, const boost::system::error_code& code);
    // The seed retry timer's expiry in 6: no seed of the last round linked
    // -> 2; else nothing (a loss is signalled).
    static void retryTimeout(const std::weak_ptr<JfsJOIN>& weak);
    static void startJoin(const std::weak_ptr<JfsJOIN>& weak);

    // Settings with built-in defaults (JdjConstants.h): the fixed seed used
    // when none is configured, and the one static seed host name.
    static std::string getBuiltinFixedSeedHIT();
    static std::string getBuiltinFixedSeedIPv4();
    static void setBuiltinFixedSeed(const std::string& hitText, const std::string& ipv4Text);
    static std::string getBuiltinStaticSeedName();
    static void setBuiltinStaticSeedName(const std::string& name);
    static void resetBuiltinSeeds();

    const JdjSeedMgr::Ptr& refSeedMgr() const { return mqSeedMgr; }

    ~JfsJOIN();

private:
    explicit JfsJOIN(const std::shared_ptr<JpsThread>& thread);

    JasClockTimer::Ptr mqJoinTimer;   // one-shot, on the facade's thread
    JasClockTimer::Ptr mqRetryTimer;  // one-shot, armed in 6 only
    JdjSeedMgr::Ptr mqSeedMgr;
};

}  // namespace jelvan
