// Feeds datagrams to the inbound path as the router would: first word, sack
// by SPI (size, window, ICV, padding), META content parsed, FRAGGED_PKT into
// the link's reassembly. The input is a series of records:
//   kind (1) | time step (1) | length (2, big-endian) | bytes
// kind & 3: 0 the bytes as a datagram; 1 the same with the link's SPI in its
// first word (so the ICV check runs); 2 the bytes as a HIP packet sealed in a
// META sack under the link's keys (so mutated packets reach reassembly);
// 3 the bytes as a DATA frame sealed likewise. Nothing may crash, leak or
// break the bounds.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "JioData.h"
#include "JioMeta.h"
#include "JioSackInb.h"
#include "JioXportConstants.h"
#include "JipKeyVault.h"
#include "JipTestKit.h"
#include "JpiDefragMgr.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"

using namespace jelvan;

namespace {

// Replays a stream of records against the receiving end of one simulated link and aborts when a
// size or memory limit is broken. World holds both ends with matching key vaults: the tx link
// seals frames, and receive() opens them through rx, which OneLink finds by its SPI. Opened META
// content goes on into the reassembly manager. The world outlives a single input, so reassembly
// state and the clock carry over from one input to the next.
class Link : public JioLinkIf {
public:
    Link(const JipKeyVault::ConstPtr& v, const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer)
        : mVault(v), mMe(me), mPeer(peer) {}
    JipKeyVault::ConstPtr refFsmKeyVaultPtr() const override { return mVault; }
    const JipHIT::ConstPtr& refMyHITPtr() const override { return mMe; }
    const JipHIT::ConstPtr& refPeerHITPtr() const override { return mPeer; }
    std::uint8_t getPeerVerMinor() const override { return 20; }
    int recvSackFromPeer() const override { return 1; }
    void refreshPeerAddr(const JioAddr::Ptr&) const override {}

private:
    JipKeyVault::ConstPtr mVault;
    JipHIT::ConstPtr mMe, mPeer;
};

class OneLink : public JioSpiLookup {
public:
    // Any other SPI gets a null link, so a frame with a random first word is very unlikely to find
    // the keys.
    JioLinkIf::ConstPtr findLinkBySpiIn(std::uint32_t spi) const override { return spi == spiIn ? link : nullptr; }
    std::uint32_t spiIn = 0;
    JioLinkIf::ConstPtr link;
};

class Sink : public JioInbSink {
public:
    void handleInbMsg(const JioBytesPtr&, std::size_t, const JioAddr::Ptr&) override {}
    int recvDefraggedData(const std::shared_ptr<const JioData>& d) override {
        // 0xFFFE is 65534: a reassembled DATA frame of 65535 bytes already aborts, and a null
        // result is let through.
        if (d && d->getPktLength() > 0xFFFE) std::abort();
        return 0;
    }
    int recvDefraggedMeta(const std::shared_ptr<const JioMeta>& m) override {
        if (m && m->getPktLength() > 2048) std::abort();
        return 0;
    }
    int recvDefraggedPkt(const JipPacket::ConstPtr&) override { return 0; }
};

// Both vaults come from the same key material and solution with the HITs swapped, so what one end
// seals the other can open.
struct World {
    World() {
        JprLog::instance().setLogLevel(static_cast<JpcLogLevel>(0));  // refusals are expected
        JprCrypto::setupOpenSSL();
        ha = hiptest::hit(1);
        hb = hiptest::hit(2);
        auto puzzle = JtvVal_PUZZLE::create(1, 34);
        const std::uint8_t j[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const auto sol = JtvVal_SOLUTION::create(*puzzle, j);
        const std::vector<std::uint8_t> kij(192, 0x42);
        a = JipKeyVault::create(ha, hb, kij, sol.get(), 1, 1);
        b = JipKeyVault::create(hb, ha, kij, sol.get(), 1, 1);
        // The SPIs are crossed: each vault is told the value that the other end's vault gave out.
        a->setPeerSpi(b->newSpi());
        b->setPeerSpi(a->newSpi());
        tx = std::make_shared<Link>(a, ha, hb);
        rx = std::make_shared<Link>(b, hb, ha);
        // The lookup has to answer to the SPI that vault a was given for its peer, or frames
        // sealed by tx would find no link.
        spis.spiIn = b->newSpi();
        spis.link = rx;
        sink = std::make_shared<Sink>();
        // No thread is passed in; the record loop below calls expire() itself when a record asks
        // for it.
        defrag = JpiDefragMgr::create(JpsThread::Ptr(), sink);
    }
    JipHIT::ConstPtr ha, hb;
    JipKeyVault::Ptr a, b;
    std::shared_ptr<Link> tx, rx;
    OneLink spis;
    std::shared_ptr<Sink> sink;
    JpiDefragMgr::Ptr defrag;
    std::uint64_t nowUs = 1;
};

void receive(World& w, const JioBytesPtr& buf) {
    // This check comes before the first word is read, which relies on kJioMinMsgBytes being at
    // least 4.
    if (buf->size() < kJioMinMsgBytes || buf->size() > kJioMaxMsgBytes) return;
    // Big-endian: the bytes 00 00 01 02 give 0x102. Zero means a HIP packet starting at offset 4;
    // otherwise the META bit chooses between a META and a DATA sack.
    const std::uint32_t first = std::uint32_t((*buf)[0]) << 24 | std::uint32_t((*buf)[1]) << 16 |
                                std::uint32_t((*buf)[2]) << 8 | (*buf)[3];
    if (first == 0) {
        (void)JipPacket::parseIntBuf(buf, nullptr, buf->data() + 4, buf->size() - 4);
    } else if (first & kJioMetaSpiBit) {
        const auto meta = JioSackInb::decryptAndCreateInbSack<JioMeta>(w.spis, nullptr, buf, nullptr, 0);
        if (meta) w.defrag->check_TLV_FRAGGED_PKT(meta->refHipPktPtr(), meta->refLinkPtr(), w.nowUs);
    } else {
        const auto data = JioSackInb::decryptAndCreateInbSack<JioData>(w.spis, nullptr, buf, nullptr, 0);
        // The decrypted payload must lie inside the datagram it came from, so its offset plus its
        // length may not pass the buffer's end.
        if (data && data->frameOffset() + data->getPktLength() > buf->size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and never deleted, so entries still held from an earlier input count
    // towards the limits checked below.
    static World* w = new World();
    std::size_t at = 0;
    // The subtraction cannot wrap, because len is cut to what remains and at never passes size. A
    // tail shorter than the four-byte record header is ignored.
    while (size - at >= 4) {
        const std::uint8_t kind = data[at];
        w->nowUs += std::uint64_t(data[at + 1]) * 1000000;  // up to 255 s per record
        // The length 01 00 asks for 256 bytes; with only 10 left in the input, the record takes
        // those 10.
        const std::size_t len = std::min<std::size_t>(std::size_t(data[at + 2]) << 8 | data[at + 3], size - at - 4);
        const std::uint8_t* bytes = data + at + 4;
        at += 4 + len;
        auto buf = std::make_shared<JioBytes>(bytes, bytes + len);
        switch (kind & 3) {
            case 0:
                receive(*w, buf);
                break;
            case 1:
                if (buf->size() >= 4) {
                    // Bit 0x80 of the kind picks the META form: 0x81 stamps the SPI with the META
                    // bit, 0x01 stamps it plain.
                    const std::uint32_t spi = w->spis.spiIn | (kind & 0x80 ? kJioMetaSpiBit : 0);
                    for (int i = 0; i < 4; ++i) (*buf)[i] = static_cast<std::uint8_t>(spi >> (24 - 8 * i));
                }
                receive(*w, buf);
                break;
            case 2: {
                // The bytes must parse as a HIP packet before they can be sealed; otherwise the
                // record does nothing beyond moving the clock.
                const auto packet = JipPacket::parseIntBuf(buf, nullptr, nullptr, 0);
                const auto meta = packet ? JioMeta::create(w->ha, w->hb, packet, w->tx, nullptr, false) : nullptr;
                // The receiver gets a copy, so it works on its own bytes and not on the sender's
                // sealed buffer.
                if (meta && meta->refEncBufPtr()) receive(*w, std::make_shared<JioBytes>(*meta->refEncBufPtr()));
                break;
            }
            case 3: {
                const auto frame = JioData::create(w->ha, w->hb, buf, w->tx, nullptr);
                if (frame && frame->refEncBufPtr()) receive(*w, std::make_shared<JioBytes>(*frame->refEncBufPtr()));
                break;
            }
        }
        // Checked after each record, before any expiry, so an overrun cannot be hidden by entries
        // timing out.
        if (w->defrag->size() > kJioFragMaxEntriesPerLink || JpiDefragMgr::totalEntries() > kJioFragMaxEntriesTotal ||
            w->defrag->heldBytes() > kJioFragMaxBytesPerLink || JpiDefragMgr::totalHeldBytes() > kJioFragMaxBytesTotal) {
            std::abort();
        }
        // Bit 0x40 is independent of the two low bits: kind 0x42 seals a HIP packet and then
        // expires old entries.
        if (kind & 0x40) w->defrag->expire(w->nowUs);
    }
    return 0;
}
