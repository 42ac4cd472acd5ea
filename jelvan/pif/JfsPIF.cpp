#include "JfsPIF.h"

#include <atomic>
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <mutex>

#include "JioUdpGate.h"
#include "JpiConstants.h"
#include "JpiLink.h"
#include "JpiSendRoutes.h"
#include "JprClock.h"
#include "JprLog.h"
#include "PipeTObj.h"
#include "detail/JpiText.h"

namespace jelvan {

namespace {

// The facade's thread and transport, filled in by create: a send on that
// thread goes straight to the transport, without a job and its lookups.
struct XmitPath {
    std::weak_ptr<JpsThread> thread;
    std::weak_ptr<JioXportMgr> xport;
};

// What the router, its nodes and links use of this facade.
JpiServices facadeServices(const JfsPIF::Options& options, const std::shared_ptr<const XmitPath>& path) {
    JpiServices s;
    const auto sender = [path](bool answer) {
        return [path, answer](const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
            const std::shared_ptr<JpsThread> thread = path->thread.lock();
            if (thread && thread->isCurrentThread()) {
                if (const JioXportMgr::Ptr xport = path->xport.lock()) {
                    return answer ? xport->xmitAnswer2wire(addr, msg) : xport->xmit2wire(addr, msg);
                }
            }
            return JfsPIF::pipe2xmit<JioMsg>(addr, msg);
        };
    };
    s.xmit = sender(false);
    s.xmitAnswer = sender(true);
    s.udpGate = [path]() -> JioUdpGate::Ptr {
        const JioXportMgr::Ptr xport = path->xport.lock();
        return xport && xport->refUdp() ? xport->refUdp()->refUdpGate() : JioUdpGate::Ptr();
    };
    // LINKED means an association came up while the SPI list was empty. The
    // facade saying so already (its only peer associated again after its
    // link closed, as a machine that keeps its identity does at every start)
    // is nothing new, and the flow table would log the repeat as illegal.
    s.setPifState = [](int state) {
        return JfsPIF::post2run([state](const JfsPIF::Ptr& self) {
            if (state == PIF_LINKED && self->get_MyState() == PIF_LINKED) return;
            self->update_MyState(static_cast<PifStateType>(state));
        });
    };
    s.connError = [](int status, const std::string& text, const JipHIT::ConstPtr& peer, const JipHIT::ConstPtr& me) {
        return JfsPIF::post4gotConnError(status, text, peer, me);
    };
    s.buddyLinkStatus = options.buddyLinkStatus;
    if (!s.buddyLinkStatus) {
        s.buddyLinkStatus = [](const JipHIT::ConstPtr& peer, const JipMyHostID::ConstPtr&, int status) {
            JLOG_DEBUG("buddy link of %s: status %d (no virtual interface)", hitText(peer), status);
        };
    }
    s.inbData = options.inbData;
    s.inbFrames = options.inbFrames;
    s.joinSignal = options.joinSignal;
    s.postDefraggedMeta = [](const JioMeta::ConstPtr& meta) { return JfsPIF::post2recvDefraggedMsg(meta); };
    s.postDefraggedPkt = [](const JipPacket::ConstPtr& packet) { return JfsPIF::post2recvDefraggedMsg(packet); };
    return s;
}

// Outbound sacks posted from other threads wait here for one drain job on
// the PIF thread: a burst of frames costs one job and one wake-up, not one
// closure each, and leaves in the order it came.
struct SackInbox {
    std::mutex lock;
    std::vector<JioSack::ConstPtr> queue;
    // The drain job posted and not yet run (0: none), and the last number given.
    std::uint64_t drainPosted = 0;
    std::uint64_t lastDrain = 0;
    // Sacks posted and not yet handed on by the PIF thread (queued or in
    // the batch it drains): while any are, a sack that took the sealing
    // thread's own way would overtake them.
    std::atomic<std::size_t> waiting{0};
};

SackInbox& sackInbox() {
    static SackInbox* const box = new SackInbox();
    return *box;
}

// Held by a posted drain job. A job that never runs (its facade gone first,
// or its post refused) ends here: the sacks waiting for it go, and the next
// sack posts a new drain instead of waiting for this one forever.
struct DrainTicket {
    explicit DrainTicket(std::uint64_t n) : number(n) {}
    ~DrainTicket() {
        SackInbox& box = sackInbox();
        std::vector<JioSack::ConstPtr> orphans;
        {
            std::lock_guard<std::mutex> g(box.lock);
            if (box.drainPosted != number) return;
            box.drainPosted = 0;
            orphans.swap(box.queue);
            box.waiting.fetch_sub(orphans.size());
        }
        if (!orphans.empty()) {
            JLOG_DEBUG("%d outbound sack(s) dropped: the facade is gone", static_cast<int>(orphans.size()));
        }
    }
    DrainTicket(const DrainTicket&) = delete;
    DrainTicket& operator=(const DrainTicket&) = delete;
    const std::uint64_t number;
};

// On the PIF thread: everything queued so far, in order. The batch vector
// is kept per thread, so a steady flow reuses its memory.
void drainSackInbox(const JpiRouter::Ptr& router) {
    static thread_local std::vector<JioSack::ConstPtr> spare;
    std::vector<JioSack::ConstPtr> batch;
    batch.swap(spare);
    {
        SackInbox& box = sackInbox();
        std::lock_guard<std::mutex> g(box.lock);
        batch.swap(box.queue);
        box.drainPosted = 0;
    }
    for (JioSack::ConstPtr& queued : batch) {
        // Let go of each as soon as it is handed on: its sealed body goes
        // back to the pool once sent, not at the end of the batch.
        const JioSack::ConstPtr sack = std::move(queued);
        if (!sack) {
            JLOG_RETURN_ERROR("null msg detected");
        } else {
            router->handleOutbSack(sack);
        }
        sackInbox().waiting.fetch_sub(1);
    }
    batch.clear();
    if (batch.capacity() > spare.capacity()) batch.swap(spare);
}

// Open bursts on this thread: their sealed datagrams go at the outermost end.
thread_local int tBurstDepth = 0;

}  // namespace

const std::string& JfsPIF::srefNameStr() {
    static const std::string* const name = new std::string("PIF Facade");
    return *name;
}

JfsPIF::FSM::Table JfsPIF::buildPifStateFlowTable() {
    return FSM::buildTable(PIF_STATE_COUNT, {
                                                {PIF_STARTED, PIF_LINKED},
                                                {PIF_STARTED, PIF_RESERVED_5},
                                                {PIF_STARTED, PIF_CLOSED},
                                                {PIF_LINKED, PIF_PEERED},
                                                {PIF_LINKED, PIF_RESERVED_4},
                                                {PIF_LINKED, PIF_CLOSED},
                                                {PIF_PEERED, PIF_LINKED},
                                                {PIF_PEERED, PIF_PEERED},
                                                {PIF_PEERED, PIF_RESERVED_4},
                                                {PIF_PEERED, PIF_CLOSED},
                                                {PIF_RESERVED_4, PIF_LINKED},
                                                {PIF_RESERVED_4, PIF_PEERED},
                                                {PIF_RESERVED_4, PIF_RESERVED_5},
                                                {PIF_RESERVED_4, PIF_CLOSED},
                                                {PIF_RESERVED_5, PIF_LINKED},
                                                {PIF_RESERVED_5, PIF_RESERVED_5},
                                                {PIF_RESERVED_5, PIF_CLOSED},
                                            });
}

JfsPIF::JfsPIF(const std::shared_ptr<JpsThread>& thread, const ConnErrorCallback& callback)
    : Base(thread, PIF_STARTED, buildPifStateFlowTable()) {
    setConnErrorCallback(callback);
}

JfsPIF::~JfsPIF() {
    update_MyState(PIF_CLOSED);
    mqRouter.reset();
    mqXportMgr.reset();
    mqConnErrorCB.reset();
}

// ---- leaving ------------------------------------------------------------------------

int JfsPIF::shutdown(bool wait) {
    const PipeTObj<int>::Ptr closed = wait ? PipeTObj<int>::create(-1) : PipeTObj<int>::Ptr();
    const int r = post2run([closed](const Ptr& self) {
        leave(self, [closed] {
            // Without a waiting caller the facade ends itself from here.
            if (closed) {
                closed->write(0);
            } else {
                Base::shutdown(false);
            }
        });
    });
    // Nothing runs there (not started, or going): the base says why.
    if (r < 0) return Base::shutdown(wait);
    if (!wait) return 0;
    closed->read(static_cast<int>(kPifLeaveCloseWaitMs / 1000 + 2));
    return Base::shutdown(true);
}

void JfsPIF::leave(const Ptr& self, const std::function<void()>& done) {
    self->mLeaveDone.push_back(done);
    if (self->mLeaving) return;
    self->mLeaving = true;
    const JpiRouter::Ptr& router = self->mqRouter;
    const std::size_t closing =
        router && router->refNodeMgr() ? router->refNodeMgr()->closeAssociations4Leave() : 0;
    JLOG_DEBUG("leaving the overlay: %d association(s) closing", static_cast<int>(closing));
    if (closing == 0) {
        self->leaveDone();
        return;
    }
    const auto timer = std::make_shared<boost::asio::steady_timer>(*self->mqWorkThrd->getIoServicePtr());
    awaitClosed(self, timer, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPifLeaveCloseWaitMs));
}

void JfsPIF::awaitClosed(const std::weak_ptr<JfsPIF>& weak, const std::shared_ptr<boost::asio::steady_timer>& timer,
                         std::chrono::steady_clock::time_point deadline) {
    const Ptr self = weak.lock();
    if (!self) return;
    const std::size_t open = self->mqRouter && self->mqRouter->refNodeMgr()
                                 ? self->mqRouter->refNodeMgr()->countClosingLinks()
                                 : 0;
    if (open == 0 || std::chrono::steady_clock::now() >= deadline) {
        if (open > 0) JLOG_NOTICE("leaving the overlay: %d CLOSE(s) unanswered", static_cast<int>(open));
        self->leaveDone();
        return;
    }
    timer->expires_after(std::chrono::milliseconds(kPifLeavePollMs));
    timer->async_wait([weak, timer, deadline](const boost::system::error_code& ec) {
        if (!ec) awaitClosed(weak, timer, deadline);
    });
}

void JfsPIF::leaveDone() {
    std::vector<std::function<void()>> done;
    done.swap(mLeaveDone);
    for (const auto& d : done) d();
}

JfsPIF::Ptr JfsPIF::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                           const ConnErrorCallback& callback) {
    return create(thread, channel, callback, Options());
}

JfsPIF::Ptr JfsPIF::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                           const ConnErrorCallback& callback, const Options& options) {
    if (!thread) return Ptr();
    Ptr self(new JfsPIF(thread, callback));
    const auto host = std::make_shared<JpiHost>(thread, options.hipSuites, options.espSuites,
                                                options.certService);
    host->setTimers(options.assocTimers);
    const auto path = std::make_shared<XmitPath>();
    self->mqRouter = JpiRouter::create(thread, channel, facadeServices(options, path), host);
    if (self->mqRouter) {
        if (options.jdbHook) self->mqRouter->setJdbHook(options.jdbHook);
        const bool custom = !options.bindIPv4.empty() || options.udpPortMin || options.udpPortMax ||
                            options.tcpPortMin || options.tcpPortMax;
        if (!custom) {
            self->mqXportMgr = JioXportMgr::create(thread, self->mqRouter);
        } else {
            boost::system::error_code ec;
            const auto bind = options.bindIPv4.empty() ? boost::asio::ip::address_v4::any()
                                                       : boost::asio::ip::make_address_v4(options.bindIPv4, ec);
            if (!ec) {
                self->mqXportMgr = JioXportMgr::create(thread->getIoServicePtr(), self->mqRouter, options.udpPortMin,
                                                       options.udpPortMax, options.tcpPortMin, options.tcpPortMax,
                                                       bind);
            } else {
                JLOG_ERROR("bad bind address %s", options.bindIPv4);
            }
        }
        if (!self->mqXportMgr) JLOG_WARNING("cannot create Transport Manager");
        path->thread = thread;
        path->xport = self->mqXportMgr;
    }
    if (!self->mqRouter || !self->mqXportMgr) {
        JLOG_RETURN_ERROR("error initializing Router obejct");
        return Ptr();
    }
    return self;
}

int JfsPIF::setConnErrorCallback(const ConnErrorCallback& callback) {
    if (mqConnErrorCB) JLOG_ERROR("overwrite existing ConnError Callback");
    mqConnErrorCB = callback;
    return 0;
}

MruaFuncRetType JfsPIF::do_xmit(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
    return mqXportMgr ? mqXportMgr->xmit2wire(addr, msg) : MRUA_NO_ANSWER;
}

// ---- posting operations -----------------------------------------------------------------

int JfsPIF::post4statelessSend(const JipPacket::ConstPtr& packet) {
    return post2run([packet](const Ptr& self) { self->mqRouter->sendPostedStateless(packet); });
}

JfsPIF::SackBurst::SackBurst() { ++tBurstDepth; }

JfsPIF::SackBurst::~SackBurst() {
    if (--tBurstDepth == 0) JioUdpGate::flushThread();
}

void JfsPIF::postRouteRenewal(const JipHIT::ConstPtr& my, const JipHIT::ConstPtr& peer) {
    post2run([my, peer](const Ptr& self) {
        if (!self->mqRouter || !self->mqRouter->refNodeMgr()) return;
        const JpiNode::Ptr& node = self->mqRouter->refNodeMgr()->ref_NodePtr_Used4MGR(*peer);
        if (const JpiNode::LinkPtr link = node ? node->findLink(*my) : JpiNode::LinkPtr()) link->renewSendRoute();
    });
}

std::size_t JfsPIF::send2establishedLink(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT,
                                         const std::vector<JioBytesPtr>& frames) {
    if (sackInbox().waiting.load() != 0) return 0;
    bool renew = false;
    const std::size_t sent =
        JpiSendRoutes::instance().trySendFrames(myHIT, peerHIT, frames, jprBootUs() / 1000, renew);
    if (sent != 0 && tBurstDepth == 0) JioUdpGate::flushThread();
    if (renew) postRouteRenewal(myHIT, peerHIT);
    return sent;
}

int JfsPIF::post2sendSack(const JioSack::ConstPtr& sack) {
    // An established link's DATA sack is sealed here and goes to the UDP
    // sender without passing the PIF thread, once nothing posted before it
    // still waits for that thread: the sacks of one thread keep their order.
    SackInbox& box = sackInbox();
    const JpiSendRoutes::SendResult fast = box.waiting.load() == 0
                                               ? JpiSendRoutes::instance().trySend(sack, jprBootUs() / 1000)
                                               : JpiSendRoutes::NOT_SENT;
    if (fast != JpiSendRoutes::NOT_SENT) {
        if (tBurstDepth == 0) JioUdpGate::flushThread();
        if (fast == JpiSendRoutes::SENT_RENEW) postRouteRenewal(sack->refSndrHITPtr(), sack->refRcvrHITPtr());
        return 0;
    }
    // This thread's sealed datagrams not yet handed on go first.
    JioUdpGate::flushThread();
    std::shared_ptr<DrainTicket> ticket;
    {
        std::lock_guard<std::mutex> g(box.lock);
        box.queue.push_back(sack);
        box.waiting.fetch_add(1);
        // A drain is on its way: it takes this sack too.
        if (box.drainPosted != 0) return 0;
        box.drainPosted = ++box.lastDrain;
        ticket = std::make_shared<DrainTicket>(box.drainPosted);
    }
    return post2run([ticket](const Ptr& self) { drainSackInbox(self->mqRouter); });
}

int JfsPIF::post4BuddyNodeCtrl(int type, const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID) {
    return post2run(
        [type, peerHIT, myHostID](const Ptr& self) { self->mqRouter->buddyNodeControl(type, peerHIT, myHostID); });
}

int JfsPIF::post2linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT, const AddrList& addrs) {
    return post2run([seedHIT, myHIT, addrs](const Ptr& self) { self->mqRouter->linkSeed(seedHIT, myHIT, addrs); });
}

int JfsPIF::pipe2isSeedLinked(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT) {
    if (!seedHIT || !myHIT) return 0;
    return pipe2run<int>(
        [seedHIT, myHIT](const Ptr& self) {
            return self->mqRouter && self->mqRouter->isSeedLinked(*seedHIT, *myHIT) ? 1 : 0;
        },
        -1, kPifMaxWaitSec4Xmit2Wire);
}

int JfsPIF::post4gotConnError(int status, const std::string& text, const JipHIT::ConstPtr& peerHIT,
                              const JipHIT::ConstPtr& myHIT) {
    return post2run([status, text, peerHIT, myHIT](const Ptr& self) {
        if (self->mqConnErrorCB) self->mqConnErrorCB->execute(static_cast<RcvStatus>(status), text, peerHIT, myHIT);
    });
}

// The jobs below handle a peer's bytes away from the wire's entry: the
// router's entries for them drop, with a log line, whatever they throw.
int JfsPIF::post2recvDefraggedMsg(const JioMeta::ConstPtr& meta) {
    return post2run([meta](const Ptr& self) { self->mqRouter->recvReassembledMeta(meta); });
}

int JfsPIF::post2recvDefraggedMsg(const JipPacket::ConstPtr& packet) {
    return post2run([packet](const Ptr& self) { self->mqRouter->recvReassembledPkt(packet); });
}

int JfsPIF::post2setCurrState(PifStateType state) {
    return post2run([state](const Ptr& self) { self->update_MyState(state); });
}

int JfsPIF::post2router(const std::function<void(const JpiRouter::Ptr&)>& job) {
    return post2run([job](const Ptr& self) { job(self->mqRouter); });
}

}  // namespace jelvan
