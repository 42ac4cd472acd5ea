// The UDP endpoint's decisions: port choice, what to send for a message,
// fragments and NAT discovery. The socket side is platform/JioEoU_linux.cpp.
#include "JioEoU.h"

#include <atomic>

#include "JioMeta.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "detail/JioLogText.h"

namespace jelvan {

namespace {

// Shared by every endpoint of the process; null, the initial value, selects getRandomNumber.
std::atomic<JioEoU::RandomFn> sPortRandom{nullptr};

}  // namespace

// Passing null goes back to getRandomNumber; passing the returned pointer back later restores
// whatever was replaced.
JioEoU::RandomFn JioEoU::setPortRandom(RandomFn fn) { return sPortRandom.exchange(fn); }

int JioEoU::portRandom() {
    // One load serves both the test and the call, so a source reset to null in between cannot lead
    // to a call through null.
    const RandomFn fn = sPortRandom.load();
    return fn ? fn() : getRandomNumber();
}

std::uint16_t JioEoU::firstPort(std::uint16_t minPort, std::uint16_t maxPort, int random) {
    // Computed in int because the full range 0 to 65535 gives 65536, which a 16-bit type would
    // turn into 0.
    const int delta = static_cast<int>(maxPort) - static_cast<int>(minPort) + 1;
    if (delta <= 0) return 0;
    // The source may return a negative number; negating it as long keeps INT_MIN from overflowing
    // where long is wider than int. Ports 5000 to 5009 with random -23 give 23 % 10 = 3, so 5003.
    const unsigned r = static_cast<unsigned>(random < 0 ? -static_cast<long>(random) : random);
    return static_cast<std::uint16_t>(minPort + r % static_cast<unsigned>(delta));
}

std::uint16_t JioEoU::nextPort(std::uint16_t cur, std::uint16_t minPort, std::uint16_t maxPort) {
    return cur < maxPort ? static_cast<std::uint16_t>(cur + 1) : minPort;
}

const JioAddr::Ptr& JioEoU::senderAddr(const UdpEndpoint& from) {
    // An address and port map to exactly one slot, without probing, so two senders that collide
    // keep replacing each other. That costs a new address object each time but cannot return the
    // wrong sender, as the whole endpoint is compared below. to_v4 throws if the sender is not
    // IPv4.
    const std::size_t h = (from.address().to_v4().to_uint() * 2654435761u ^ from.port()) % mSenders.size();
    SenderSlot& slot = mSenders[h];
    if (!slot.addr || slot.endpoint != from) {
        slot.endpoint = from;
        slot.addr = JioUdpEndpoint::create(std::make_shared<UdpEndpoint>(from));
    }
    // The reference points into the table, and a later call may put another sender there; a caller
    // that keeps the address must copy the pointer.
    return slot.addr;
}

// The result points into the endpoint that addr holds, so it must not outlive that object. The
// reason in why is written only on failure.
const JioEoU::UdpEndpoint* JioEoU::udpDestination(const JioAddr::Ptr& addr, MruaFuncRetType& why) const {
    if (!addr) {
        JLOG_ERROR("Address type not supported (dynamic pointer cast error?)");
        why = MRUA_TYPE_UNSUPPORTED;
        return nullptr;
    }
    if (addr->type() != kJioTypeUdp) {
        JLOG_ERROR("wrong Endpoint type:  0x%08x (%s)", addr->type(), addr->toString());
        why = MRUA_TYPE_UNSUPPORTED;
        return nullptr;
    }
    const auto* ep = dynamic_cast<const JioUdpEndpoint*>(addr.get());
    if (ep == nullptr || !ep->refAsioEndpoint()) {
        JLOG_ERROR("Endpoint type cast error: %s.", addr->toString());
        why = MRUA_NOT_ENDPOINT;
        return nullptr;
    }
    return ep->refAsioEndpoint().get();
}

MruaFuncRetType JioEoU::sendAnswer2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
    MruaFuncRetType why = MRUA_NOT_ENDPOINT;
    const UdpEndpoint* dst = udpDestination(addr, why);
    if (!dst) return why;
    if (!msg) return MRUA_NOT_ENDPOINT;
    // Answers are bare HIP packets; anything else goes the ordinary way.
    if (msg->getSubType() != kJioSubTypeHipPacket) return send2wire(addr, msg);
    return do_asyncSend(*dst, msg, true);
}

MruaFuncRetType JioEoU::send2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
    MruaFuncRetType why = MRUA_NOT_ENDPOINT;
    const UdpEndpoint* ep = udpDestination(addr, why);
    if (!ep) return why;
    if (!msg) return MRUA_NOT_ENDPOINT;
    const UdpEndpoint& dst = *ep;
    if (msg->getSubType() == kJioSubTypeHipPacket) return do_asyncSend(dst, msg);
    // An unchecked cast: it relies on every message that is not a bare HIP packet being a JioSack.
    const auto sack = std::static_pointer_cast<const JioSack>(msg);
    const int frags = fragged_async_send(dst, sack);
    if (frags > 0) return MRUA_SENT;
    if (frags < 0) return MRUA_FRAGS_FAILED;
    return do_asyncSend(dst, msg);
}

int JioEoU::fragged_async_send(const UdpEndpoint& dst, const JioSack::ConstPtr& sack) {
    const JioLinkIf::ConstPtr& link = sack->refLinkPtr();
    if (!link || !JioSack::peerReassembles(link->getPeerVerMinor())) return 0;
    const JioSack::QListPtr& fragments = sack->refFraggedSacksPtr();
    if (!fragments || fragments->empty()) return 0;
    int sent = 0, failed = 0;
    for (const JioSack::ConstPtr& fragment : *fragments) {
        // Fragments go straight to do_asyncSend, so they are not cut again, and one failure does
        // not stop the rest.
        if (do_asyncSend(dst, fragment) == MRUA_SENT) {
            ++sent;
        } else {
            ++failed;
        }
    }
    // With five fragments and two failures this gives -2, which send2wire reports as
    // MRUA_FRAGS_FAILED although three were accepted.
    return failed ? -failed : sent;
}

JioMsg::ConstPtr JioEoU::postRouting_NATT_handling(const JioMsg::ConstPtr& msg, const UdpEndpoint& dst) {
    if (!msg || msg->getSubType() != kJioSubTypeMeta) return msg;
    const auto meta = std::dynamic_pointer_cast<const JioMeta>(msg);
    JPR_FA((meta!=0), "type convertion error");
    if (!meta->isLasthopDstAddrNeeded()) return msg;
    // The parameter goes into a copy because the message may be shared and sent to other addresses
    // too.
    const JipPacket::Ptr dup = meta->refHipPktPtr()->copyGather();
    if (!dup) {
        JLOG_WARNING("unable to duplicate JipPacket for LASTHOP_DSTADDR; sent as it came (S:%s,R:%s)",
                     jio_detail::hitText(meta->refSndrHITPtr()), jio_detail::hitText(meta->refRcvrHITPtr()));
        return msg;
    }
    const auto lasthop = JtvVal_LASTHOP_DSTADDR::create(dst);
    JPR_FA((lasthop!=0), "unable to create LASTHOP TLV object");
    // A packet that already picked one up on an earlier hop gets it replaced:
    // each attempt carries the address it is actually sent to.
    if (dup->getParam(JtvTypes::LASTHOP_DSTADDR)) {
        dup->appendParam(lasthop, true);
    } else if (!dup->appendParam(lasthop, false)) {
        JLOG_DEBUG("no room for LASTHOP_DSTADDR in a packet of %d bytes; sent as it came", dup->getPktLen());
        return msg;
    }
    // The flag is kept, so passing the result through here again for another address replaces the
    // parameter.
    return JioMeta::create(meta->refSndrHITPtr(), meta->refRcvrHITPtr(), dup, meta->refLinkPtr(),
                           meta->refPeerAddrPtr(), meta->isLasthopDstAddrNeeded());
}

}  // namespace jelvan
