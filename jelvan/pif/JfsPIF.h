#pragma once
// The packet-interface facade: the rest of the back end reaches the overlay
// through it. A singleton on its own thread "PIF Facade", where everything
// of the overlay runs: both transport endpoints (JioXportMgr), the router
// with its nodes, links and associations and their timers, reassembly, the
// registry and the store tasks. Other threads only post (the post2* and
// post4* operations, each returning post2run's result: 0 queued, -1 the
// thread does not run, -101 no facade) or wait up to a second for a send
// (pipe2xmit).
//
// Outbound sacks (post2sendSack) of an established link are sealed on the
// posting thread and go straight to the UDP sender (JpiSendRoutes); the
// others, from any thread, share one queue, drained by one job on the PIF
// thread that is posted only when the queue was empty: each poster's sacks
// leave in its order, a burst costs one job.
//
// Who posts: the virtual interface (post2sendSack, post4BuddyNodeCtrl), the
// join facade's seed manager (post2linkSeed, through the seed linker the
// stack builder hands it), the
// store tasks and JCMP (post4statelessSend), reassembly (post2recvDefraggedMsg),
// the associations (post4gotConnError), the node manager and the registry
// (post2setCurrState 2 and 3).
//
// State flow (PifStateType; one row per state, every other move illegal):
//   1 started   -> 2 5 6
//   2 linked    -> 3 4 6
//   3 peered    -> 2 3 4 6
//   4 reserved  -> 2 3 5 6
//   5 reserved  -> 2 5 6
//   6 closed       (final)
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JchChannel.h"
#include "JdhJoinSignal.h"
#include "JfsFacade.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JioXportMgr.h"
#include "JpcSimpleFSM.h"
#include "JpiHost.h"
#include "JpiRouter.h"
#include "JprAsFunc.h"
#include "JscRcvStatus.h"
#include "JscTimers.h"

namespace jelvan {

enum PifStateType : int {
    PIF_NONE = 0,
    PIF_STARTED = 1,
    PIF_LINKED = 2,
    PIF_PEERED = 3,
    PIF_RESERVED_4 = 4,
    PIF_RESERVED_5 = 5,
    PIF_CLOSED = 6,
    PIF_STATE_COUNT = 7,
};

class JfsPIF : public JfsFacade<JfsPIF, JpcSimpleFSM<PifStateType>> {
public:
    using Ptr = std::shared_ptr<JfsPIF>;
    using Base = JfsFacade<JfsPIF, JpcSimpleFSM<PifStateType>>;
    using Channel = jich::JchChannel<std::uint8_t>;
    using ConnErrorCallback =
        std::shared_ptr<JprAsFunc4<RcvStatus, std::string, JipHIT::ConstPtr, JipHIT::ConstPtr>>;
    using AddrList = std::list<JioAddr::Ptr>;

    // What a test, a bench or the operator node sets beyond the daemon's
    // defaults; an empty field keeps the default.
    struct Options {
        // Bind address of both endpoints (default: any).
        std::string bindIPv4;
        // Port ranges; 0/0 keeps the configuration's.
        std::uint16_t udpPortMin = 0, udpPortMax = 0, tcpPortMin = 0, tcpPortMax = 0;
        // Suites offered and accepted (default: the configuration's).
        JpiHost::SuiteSet hipSuites, espSuites;
        // Received DATA sacks (default: dropped until the virtual interface exists).
        std::function<void(const std::shared_ptr<const JioData>&)> inbData;
        // The same frames a receive batch at a time (default: none; each goes to inbData).
        std::function<void(std::vector<JioInbFrame>&)> inbFrames;
        // A buddy link's status, 1 up or 2 down (default: logged only).
        std::function<void(const JipHIT::ConstPtr&, const JipMyHostID::ConstPtr&, int)> buddyLinkStatus;
        // JDB packets for the operator's storing peer, before the task manager.
        JpiRouter::JdbHook jdbHook;
        // The host-certificate service of the associations (jcert's, installed
        // by the program that builds the stack); empty: none.
        JpiCertServiceMaker certService;
        // The registry's join signals (JfsJOIN::post4DhtSignal, wired by the
        // stack builder); empty: none is taken (-101, as with no join facade).
        std::function<int(JoinSignalType)> joinSignal;
        // The associations' timers (default: the protocol's); test programs
        // shorten the schedules they wait out (JscTimers::dividedBy).
        JscTimers assocTimers;
    };

    // The creators that startup runs on the facade thread.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                      const ConnErrorCallback& callback);
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                      const ConnErrorCallback& callback, const Options& options);
    static const std::string& srefNameStr();
    static FSM::Table buildPifStateFlowTable();

    ~JfsPIF();

    // Stops the facade (hides the base's): every association whose peer
    // holds it first closes with CLOSE and waits for the CLOSE_ACK, at most
    // kPifLeaveCloseWaitMs, so that no peer keeps and heartbeats a dead one;
    // then the singleton goes as the base's shutdown has it. With wait, the
    // call returns once it is gone; without, at once.
    static int shutdown(bool wait);

    // ---- posting operations (any thread) ----
    static int post4statelessSend(const JipPacket::ConstPtr& packet);
    // A DATA sack of an established link (JpiSendRoutes) is sealed on the
    // calling thread and handed to the UDP sender; every other sack is queued
    // for the PIF thread.
    static int post2sendSack(const JioSack::ConstPtr& sack);
    // Frames to one peer (the segments of one TAP read) as DATA sacks, sealed
    // together on the calling thread where the link is established and
    // nothing posted waits: how many went, a prefix. The caller posts the
    // others (post2sendSack), in order behind them.
    static std::size_t send2establishedLink(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT,
                                            const std::vector<JioBytesPtr>& frames);
    // While one lives on a thread (a TAP read batch), the sacks it seals wait
    // and go to the sender in one hand-off when the outermost one ends.
    class SackBurst {
    public:
        SackBurst();
        ~SackBurst();
        SackBurst(const SackBurst&) = delete;
        SackBurst& operator=(const SackBurst&) = delete;
    };
    static int post4BuddyNodeCtrl(int type, const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID);
    static int post2linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT, const AddrList& addrs);
    // Whether myHIT's association with the seed is up: 1 yes, 0 no, -1 no
    // answer within a second (the facade does not run). The join's thread
    // asks; on the PIF thread itself it answers at once.
    static int pipe2isSeedLinked(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT);
    static int post4gotConnError(int status, const std::string& text, const JipHIT::ConstPtr& peerHIT,
                                 const JipHIT::ConstPtr& myHIT);
    static int post2recvDefraggedMsg(const JioMeta::ConstPtr& meta);
    static int post2recvDefraggedMsg(const JipPacket::ConstPtr& packet);
    static int post2setCurrState(PifStateType state);
    // Runs job with the router on the PIF thread (a hook for tools and the operator node).
    static int post2router(const std::function<void(const JpiRouter::Ptr&)>& job);

    // Sends msg to addr on the PIF thread and returns the transport's result
    // (directly when called there); 8 when no answer came within a second.
    template <class M>
    static MruaFuncRetType pipe2xmit(const JioAddr::Ptr& addr, const std::shared_ptr<const M>& msg) {
        const JioMsg::ConstPtr m = msg;
        return pipe2run<MruaFuncRetType>(
            [addr, m](const Ptr& self) { return self->do_xmit(addr, m); }, MRUA_NO_ANSWER, kPifMaxWaitSec4Xmit2Wire);
    }
    MruaFuncRetType do_xmit(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg);

    int setConnErrorCallback(const ConnErrorCallback& callback);

    const JpiRouter::Ptr& refRouter() const { return mqRouter; }
    const JioXportMgr::Ptr& refXportMgr() const { return mqXportMgr; }

private:
    // Has the link between the two HITs check its send route again (its lease ran out).
    static void postRouteRenewal(const JipHIT::ConstPtr& my, const JipHIT::ConstPtr& peer);

    JfsPIF(const std::shared_ptr<JpsThread>& thread, const ConnErrorCallback& callback);
    // On the PIF thread: closes the associations, then runs done once every
    // CLOSE was answered or the wait is over (at once with nothing to close).
    // A second leave while one runs only adds its done.
    static void leave(const Ptr& self, const std::function<void()>& done);
    static void awaitClosed(const std::weak_ptr<JfsPIF>& weak,
                            const std::shared_ptr<boost::asio::steady_timer>& timer,
                            std::chrono::steady_clock::time_point deadline);
    void leaveDone();

    ConnErrorCallback mqConnErrorCB;
    JioXportMgr::Ptr mqXportMgr;
    JpiRouter::Ptr mqRouter;
    bool mLeaving = false;
    std::vector<std::function<void()>> mLeaveDone;
};

}  // namespace jelvan
