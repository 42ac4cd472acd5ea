/*
 * Packs a peer type and a list of 16-byte HITs into one parameter and reads them back. Outbound,
 * the list size fixes the buffer size exactly, so no trimming follows. Inbound, the getters read
 * the bytes on each call and keep nothing.
 */
#include "JtvVal_PEERS.h"

#include <cstring>

#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

constexpr std::size_t kHeadValueBytes = 4;  // reserved and peer type
// The 16-bit length field allows (65535 - 4) / 16 = 4095 HITs, for a value of 65524 bytes.
constexpr std::size_t kMaxPeers = (0xFFFF - kHeadValueBytes) / JipHIT::kBytes;

// An oversized list gets only header room, because the constructor gives up on it before writing
// any value byte.
std::size_t peersSize(std::size_t n) {
    return n > kMaxPeers ? JtvValueBase::kHeaderBytes
                         : JtvValueBase::sizeFor(static_cast<std::uint32_t>(kHeadValueBytes + JipHIT::kBytes * n));
}

}  // namespace

JtvVal_PEERS::JtvVal_PEERS(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

JtvVal_PEERS::JtvVal_PEERS(const HITQList& rPeerHitQs, std::uint8_t peerType)
    : JtvValueBase(JtvTypes::PEERS, peersSize(rPeerHitQs.size())) {
    JPR_FA(! rPeerHitQs.empty(), "skip PEERS TLV creation when PEER List is EMPTY.\n");
    if (rPeerHitQs.size() > kMaxPeers) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    mBuf[7] = peerType;
    std::size_t off = 8;
    for (const auto& h : rPeerHitQs) {
        if (h) std::memcpy(mBuf + off, h->data(), JipHIT::kBytes);
        // A null entry still takes its 16-byte slot, which keeps the length written below in step
        // with the list size.
        off += JipHIT::kBytes;
    }
    writeHeader(static_cast<std::uint16_t>(kHeadValueBytes + JipHIT::kBytes * rPeerHitQs.size()));
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_PEERS::Ptr JtvVal_PEERS::create(const HITQList& peers, std::uint8_t peerType) {
    auto v = std::make_shared<JtvVal_PEERS>(peers, peerType);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_PEERS::getName() const {
    static const std::string name("JtvVal_PEERS");
    return name;
}

std::uint8_t JtvVal_PEERS::getPeerType() const {
    // A value without its 4 head bytes reads as type 0, which is neither of the PeerType values.
    if (tlvLength() < kHeadValueBytes) return 0;
    JprByteReader r(mBuf, mBufLen);
    r.skip(7);
    return r.u8();
}

JtvVal_PEERS::HITQListPtr JtvVal_PEERS::getHITQListPtr() const {
    auto out = std::make_shared<HITQList>();
    if (!out) JPR_NA(0, "unable to allocate memory of HITQListType.\n");
    JprByteReader r(mBuf, std::min<std::size_t>(kHeaderBytes + tlvLength(), mBufLen));
    r.skip(kHeaderBytes + kHeadValueBytes);
    // A tail shorter than one HIT is ignored: a value length of 40 leaves 36 bytes after the head,
    // giving two HITs and 4 unread bytes.
    while (r.has(JipHIT::kBytes)) {
        const std::uint8_t* p = r.current();
        r.skip(JipHIT::kBytes);
        out->push_back(JipHIT::create(p));
    }
    return out;
}

}  // namespace jelvan
