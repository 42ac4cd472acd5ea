/*
 * Carries a HIP packet as the payload of a sack. The create overloads share a packet that exists
 * already or parse one out of a byte range, and all of them end in the one that refuses an empty
 * packet, which is why the other methods use the packet unchecked. For sending, the packet is
 * gathered as a list of buffers, which refEncBufPtr seals into one message on its first call and
 * createFraggedSacks has cut into several METAs instead.
 */
#include "JioMeta.h"

#include "JioXportConstants.h"
#include "JprLog.h"
#include "detail/JioLogText.h"

namespace jelvan {

namespace {

// A fresh outbound packet gathers into one buffer per parameter at most.
constexpr std::size_t kMaxGatherParts = 80;

}  // namespace

JioMeta::JioMeta(Key, const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JipPacket::ConstPtr& packet,
                 const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr, bool isLasthopDstAddrNeeded)
    : JioSack(sndr, rcvr, addr, link), mqPacket(packet), mLasthopNeeded(isLasthopDstAddrNeeded) {}

JioMeta::~JioMeta() = default;

JioMeta::Ptr JioMeta::create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr,
                             const JipPacket::ConstPtr& packet, const JioLinkIf::ConstPtr& link,
                             const JioAddr::Ptr& addr, bool isLasthopDstAddrNeeded) {
    if (!packet) return {};
    return JioBufPool::make<JioMeta>(Key(), sndr, rcvr, packet, link, addr, isLasthopDstAddrNeeded);
}

JioMeta::Ptr JioMeta::create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                             const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr) {
    if (!buffer) return {};
    return create(sndr, rcvr, buffer, 0, buffer->size(), link, addr);
}

JioMeta::Ptr JioMeta::create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                             std::size_t offset, std::size_t length, const JioLinkIf::ConstPtr& link,
                             const JioAddr::Ptr& addr) {
    JipPacket::Ptr packet;
    // Subtracting instead of adding offset and length keeps a huge length from wrapping past the
    // check. With 100 bytes and offset 40, a length of 60 passes and 61 is refused.
    if (buffer && offset <= buffer->size() && length <= buffer->size() - offset) {
        packet = JipPacket::parseIntBuf(buffer, JioAddr::Ptr(), buffer->data() + offset, length);
    }
    if (!packet) {
        JLOG_DROP(JLL_DEBUG, jio_detail::hitText(sndr), "unable to parse META msg into Hip Packet.\n");
        return {};
    }
    return create(sndr, rcvr, packet, link, addr, false);
}

JioMeta::Ptr JioMeta::create(const JioMeta& meta, const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr,
                             bool isLasthopDstAddrNeeded) {
    // The copy shares the packet but starts without link and address; the loop count is carried
    // over so that it does not restart with the new HIT pair.
    Ptr copy = create(sndr, rcvr, meta.mqPacket, JioLinkIf::ConstPtr(), JioAddr::Ptr(), isLasthopDstAddrNeeded);
    if (copy) copy->mLoopCnt = meta.mLoopCnt;
    return copy;
}

int JioMeta::getSubType() const { return kJioSubTypeMeta; }

std::size_t JioMeta::getPktLength() const { return mqPacket->getPktLen(); }

const JioBytesPtr& JioMeta::refEncBufPtr() const {
    if (mEncrypted) return mqEncBuf;
    // Set before the attempt, so a failure is remembered as well: later calls return the same
    // empty buffer without sealing or logging again.
    mEncrypted = true;
    BufList bufs;
    mqPacket->enqueueOutBufs(bufs);
    boost::asio::const_buffer parts[kMaxGatherParts];
    std::size_t n = 0, used = 0;
    for (const auto& b : bufs) {
        // Stopping here leaves n below the list's size, so a packet of 81 buffers is refused below
        // rather than sealed without its end.
        if (n == kMaxGatherParts) break;
        parts[n++] = b;
        used += b.size();
    }
    if (n < bufs.size() || used > kJioMaxMetaPayloadBytes) {
        JLOG_WARNING("No room for Trailer: max: %d, used: %d.", kJioMaxMsgBytes, used);
    } else {
        seal(parts, n, true);
    }
    if (!mqEncBuf) {
        JLOG_WARNING("cannot encrypt META buffer (S:%s,R:%s, loopCnt=%d)", jio_detail::hitText(mqSndrHIT),
                     jio_detail::hitText(mqRcvrHIT), mLoopCnt);
    }
    return mqEncBuf;
}

JioSack::QListPtr JioMeta::createFraggedSacks(std::size_t fragmentSize) const {
    // Only logged: the fragments are gathered from the packet itself, so an earlier sealing does
    // not change them.
    if (mEncrypted) JLOG_ERROR("why is refEncBufPtr() called before this???");
    BufList bufs;
    const int gathered = mqPacket->enqueueOutBufs(bufs);
    if (gathered <= 0 || bufs.empty()) {
        JLOG_RETURN_ERROR("error enqueuing outbound packet: %d (%d)", gathered, fragmentSize);
        return {};
    }
    return cutIntoMetas(bufs, 1, fragmentSize, mLasthopNeeded);
}

}  // namespace jelvan
