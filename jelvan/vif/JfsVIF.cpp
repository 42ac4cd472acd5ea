#include "JfsVIF.h"

#include <mutex>

#include "JprConfig.h"
#include "JprLog.h"
#include "JviConstants.h"
#include "JviTAP.h"
#include "detail/JviBatchQueue.h"
#include "detail/JviText.h"

namespace jelvan {

namespace {

using InbQueue = JviBatchQueue<JioInbFrame>;

// Why the latest facade failed, read by the session after the facade went.
struct FailureNote {
    std::mutex lock;
    std::string why;
};
FailureNote& failureNote() {
    // Never destroyed: a helper's thread may report while statics are torn down.
    static FailureNote* const note = new FailureNote;
    return *note;
}

// The packet interface's inbound frames on their way to the VIF thread.
InbQueue& inbQueue() {
    // Never destroyed: the packet interface may post while statics are torn down.
    static InbQueue* const queue = new InbQueue(kInbQueueMax);
    return *queue;
}

}  // namespace

const std::string& JfsVIF::srefNameStr() {
    static const std::string* const name = new std::string("VIF Facade");
    return *name;
}

JpcSimpleFSM<VifStateType>::Table JfsVIF::buildVifStateFlowTable() {
    using FSM = JpcSimpleFSM<VifStateType>;
    return FSM::buildTable(VIF_STATE_COUNT, {
                                                {VIF_OPENING, VIF_RESERVED_2},
                                                {VIF_OPENING, VIF_VIP_CONFIG},
                                                {VIF_OPENING, VIF_VIP_DHCP},
                                                {VIF_OPENING, VIF_CLOSED},
                                                {VIF_RESERVED_2, VIF_RESERVED_2},
                                                {VIF_RESERVED_2, VIF_VIP_CONFIG},
                                                {VIF_RESERVED_2, VIF_VIP_DHCP},
                                                {VIF_VIP_CONFIG, VIF_RESERVED_2},
                                                {VIF_VIP_CONFIG, VIF_VIP_CONFIG},
                                                {VIF_VIP_CONFIG, VIF_VIP_DHCP},
                                                {VIF_VIP_CONFIG, VIF_CLOSED},
                                                {VIF_VIP_DHCP, VIF_RESERVED_2},
                                                {VIF_VIP_DHCP, VIF_VIP_CONFIG},
                                                {VIF_VIP_DHCP, VIF_VIP_DHCP},
                                                {VIF_VIP_DHCP, VIF_CLOSED},
                                                {VIF_CLOSED, VIF_OPENING},
                                            });
}

JfsVIF::JfsVIF(const std::shared_ptr<JpsThread>& thread)
    : JfsFacade(thread, VIF_OPENING, buildVifStateFlowTable()) {}

JfsVIF::Ptr JfsVIF::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel) {
    return create(thread, channel, JviDriverSeams::defaults());
}

JfsVIF::Ptr JfsVIF::create(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                           const JviDriverSeams& seams) {
    noteFailure(std::string());
    Ptr facade(new JfsVIF(thread));
    JviTapOwner owner;
    owner.postState = [](VifStateType state) { return post2setCurrState(state); };
    owner.postRestore = [] { post2restoreVIPs(); };
    owner.postFailure = [](const std::string& why) { post2closeOnFailure(why); };
    std::vector<std::shared_ptr<JviTAP>> taps;
    const int n = JviTAP::load(thread, channel, owner, taps, seams);
    if (n == 0) {
        JLOG_WARNING("No TAP device is configured.");
    } else if (n > 1) {
        JLOG_WARNING("multiple TAP device is not supported.");
    } else if (!taps.front()->isOpen()) {
        JLOG_RETURN_ERROR("error initializing TAP obejct");
        noteFailure(taps.front()->openFailure());
    } else {
        facade->mqTap = taps.front();
    }
    if (!facade->mqTap) {
        for (const auto& tap : taps) tap->close();
        return Ptr();
    }
    // This build has no DHCP server of its own: the operator node serves.
    JPR_FA(JprConfig::getAsDhcpdFname().empty(), "jelvan not built with dhcpd.\n");
    return facade;
}

JfsVIF::~JfsVIF() {
    // Frames still waiting belong to this facade: a drain job behind the
    // removal finds none, and the next frame posts a drain of its own.
    inbQueue().clear();
    // Closing the descriptor ends the read loop with operation_aborted.
    if (mqTap) mqTap->close();
    update_MyState(VIF_CLOSED);
    mqTap.reset();
}

bool JfsVIF::isMine(const JipHIT::ConstPtr& hit) const {
    const JipMyHostID::ConstPtr& me = mqTap ? mqTap->refMyHostIDPtr() : JipMyHostID::ConstPtr();
    const JipHIT::ConstPtr mine = me ? me->refHITPtr() : JipHIT::ConstPtr();
    return hit && mine && (hit == mine || *hit == *mine);
}

namespace {
std::string myHitText(const std::shared_ptr<JviTAP>& tap) {
    return tap && tap->refMyHostIDPtr() ? jviHitText(tap->refMyHostIDPtr()->refHITPtr()) : std::string("-");
}
}  // namespace

int JfsVIF::post2setCurrState(VifStateType state) {
    return post2run([state](const Ptr& self) { self->update_MyState(state); });
}

int JfsVIF::post2restoreVIPs() {
    return post2run([](const Ptr& self) { self->restoreVIPs(); });
}

int JfsVIF::post2checkAndNotify(const JipMyHostID::ConstPtr& myHostID, const boost::asio::ip::address_v4& vip,
                                std::uint8_t prefixLength) {
    return post2run([myHostID, vip, prefixLength](const Ptr& self) { self->checkAndNotify(myHostID, vip, prefixLength); });
}

int JfsVIF::post4updateBuddyLinkStatus(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                       int status) {
    return post2run(
        [peerHIT, myHostID, status](const Ptr& self) { self->updateBuddyLinkStatus(peerHIT, myHostID, status); });
}

int JfsVIF::post2inbWrite(const std::shared_ptr<const JioData>& sack) {
    if (!sack) return -1;
    InbQueue& queue = inbQueue();
    const InbQueue::Push pushed = queue.push(JioInbFrame::of(*sack, true));
    if (pushed == InbQueue::Push::Full) {
        JLOG_DROP(JLL_WARNING, "vif-inbound", "%d inbound frames wait for the virtual interface; drop one",
                  static_cast<int>(kInbQueueMax));
        return -1;
    }
    return pushed == InbQueue::Push::First ? postDrain() : 0;
}

int JfsVIF::post2inbFrames(std::vector<JioInbFrame>& frames) {
    if (frames.empty()) return 0;
    InbQueue& queue = inbQueue();
    std::size_t refused = 0;
    const InbQueue::Push pushed = queue.pushAll(frames, refused);
    if (refused > 0) {
        JLOG_DROP(JLL_WARNING, "vif-inbound", "%d inbound frames wait for the virtual interface; drop %d",
                  static_cast<int>(kInbQueueMax), static_cast<int>(refused));
    }
    const int r = pushed == InbQueue::Push::First ? postDrain() : 0;
    return refused > 0 ? -1 : r;
}

int JfsVIF::postDrain() {
    // Before the facade opens and after it closed, frames are dropped here.
    const int r = isStarted() ? post2run([](const Ptr& self) { self->drainInbound(); }) : -101;
    // Nobody will drain what waits: it belongs to no facade.
    if (r < 0) inbQueue().clear();
    return r;
}

void JfsVIF::drainInbound() {
    inbQueue().take(mInbBatch);
    // A run's frames carry no HITs of their own: those of its first frame hold.
    const JioInbFrame* run = nullptr;
    bool mine = false;
    for (const JioInbFrame& f : mInbBatch) {
        if (f.runStart || run == nullptr) {
            run = &f;
            mine = isMine(f.rcvr);
            if (!mine) {
                JLOG_DROP_RETURN_ERROR(jviHitText(f.sndr), "No Target TAP device for inbound data: %s (%s)",
                                       jviHitText(f.rcvr), myHitText(mqTap));
            }
        }
        if (mine) mqTap->handle_inb_frame(run->sndr, f.buf, f.off, f.len);
    }
    if (mqTap) mqTap->flush_writes();
    // Released here, so that the next batch finds the buffers the device wrote.
    mInbBatch.clear();
}

void JfsVIF::noteFailure(const std::string& why) {
    FailureNote& note = failureNote();
    std::lock_guard<std::mutex> guard(note.lock);
    note.why = why;
}

std::string JfsVIF::lastFailure() {
    FailureNote& note = failureNote();
    std::lock_guard<std::mutex> guard(note.lock);
    return note.why;
}

int JfsVIF::post2closeOnFailure(const std::string& why) {
    // Noted before the facade goes: its end (state 5) is told after this.
    noteFailure(why);
    return post2run([why](const Ptr& self) {
        JLOG_ERROR("closing the virtual interface: %s", why);
        if (self->mqTap) self->mqTap->close();
        // The removal runs after this job; the destructor reports state 5.
        shutdown(false);
    });
}

int JfsVIF::restoreVIPs() { return mqTap ? mqTap->restoreVIPs() : -1; }

int JfsVIF::checkAndNotify(const JipMyHostID::ConstPtr& myHostID, const boost::asio::ip::address_v4& vip,
                           std::uint8_t prefixLength) {
    if (!isMine(myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr())) {
        JLOG_RETURN_ERROR("No Target TAP device for VIP update: %s (%s)",
                          jviHitText(myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr()), myHitText(mqTap));
        return -1;
    }
    return mqTap->checkAndNotify(vip, prefixLength);
}

int JfsVIF::updateBuddyLinkStatus(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                  int status) {
    if (!isMine(myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr())) {
        JLOG_RETURN_ERROR("No Target TAP device for Link update: %s (%s)",
                          jviHitText(myHostID ? myHostID->refHITPtr() : JipHIT::ConstPtr()), myHitText(mqTap));
        return -1;
    }
    mqTap->buddyLinkStatusUpdate(peerHIT, myHostID, status);
    return 0;
}

}  // namespace jelvan
