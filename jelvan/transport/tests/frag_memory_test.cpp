// What reassembly holds while the peer of an association sends fragments
// shaped to make it hold as much as it can. Each fragment goes the way the
// wire's do: a type-66 packet sealed in a META sack under the peer's keys,
// received into a datagram buffer, opened in place and filed from the packet
// that came out. The bytes held are counted twice: as the reassembly charges
// them, and as the heap grew (where the C library's allocator runs). After
// each shape a buddy's 1500-byte frame still comes through, and when the
// messages expire or their link goes, every byte is given back.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <random>

#include "JioBufPool.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JioSackInb.h"
#include "JioXportConstants.h"
#include "JpiDefragMgr.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "XportTestEnv.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;

namespace fragmem {

constexpr std::uint64_t kStartUs = 1000000000ull;
// A pooled buffer on the heap: its bytes, its vector and the allocator's headers.
constexpr long long kPooledBufferBytes = static_cast<long long>(kJioMaxMsgBytes) + 48;
// What the heap may show beside the charged bytes: the allocator's rounding,
// the drop limiter's and the log capture's own records.
constexpr long long kHeapSlack = 64 * 1024;
// The most fragments a shape sends before the heap is looked at again.
constexpr int kCheckEvery = 64;

// Heap bytes in use, less what the buffer pool keeps for reuse (a buffer
// taken from there grows nothing, one given back shrinks nothing); -1 where
// a sanitizer's allocator stands in for the C library's.
long long heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return -1;
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd) -
           static_cast<long long>(JioBufPool::freeBuffers()) * kPooledBufferBytes;
#endif
}

// One direction of an association: the peer (tx) seals, this host (rx) opens
// and reassembles.
struct Wire {
    explicit Wire(std::uint8_t seed) : s(assoc(1, seed)) {
        tx = std::make_shared<TestLink>(s.a, s.ha, s.hb);
        rx = std::make_shared<TestLink>(s.b, s.hb, s.ha);
        spis.add(s.b->newSpi(), rx);
        sink = std::make_shared<DemuxSink>();
        mgr = JpiDefragMgr::create(JpsThread::Ptr(), sink);
    }
    // The sealed sack as this host receives it: in a datagram buffer, opened in place.
    int receive(const JioSack::ConstPtr& sack, std::uint64_t nowUs) {
        const JioBytesPtr& wire = sack->refEncBufPtr();
        if (!wire) return -100;
        JioBytesPtr datagram = JioBufPool::take(kJioUdpRecvBytes);
        std::copy(wire->begin(), wire->end(), datagram->begin());
        datagram->resize(wire->size());
        const auto meta = JioSackInb::decryptAndCreateInbSack<JioMeta>(spis, JioAddr::Ptr(), datagram, nullptr, 0);
        if (!meta) return -101;
        return mgr->check_TLV_FRAGGED_PKT(meta->refHipPktPtr(), meta->refLinkPtr(), nowUs);
    }
    // One fragment of message id with the offset field and length given, as the peer may send it.
    int fragment(std::uint64_t id, std::uint16_t offsetField, std::size_t len, std::uint64_t nowUs) {
        const Bytes bytes = pattern(len, static_cast<std::uint8_t>(id + offsetField));
        const JtvVal_FRAGGED_PKT::BufList b{boost::asio::buffer(bytes)};
        const auto value = JtvVal_FRAGGED_PKT::createAll(id, MSG_TUNNEL_DATA, b, len + 8)->front();
        value->buf()[12] = static_cast<std::uint8_t>(offsetField >> 8);
        value->buf()[13] = static_cast<std::uint8_t>(offsetField);
        const auto carrier = JipPacket::createBlank(JipPacket::pktype_META, s.ha, s.hb);
        carrier->appendParam(value);
        return receive(JioMeta::create(s.ha, s.hb, carrier, tx, JioAddr::Ptr(), false), nowUs);
    }
    // A buddy's 1500-byte frame, cut by the sender as always; true when it came through whole.
    bool honestFrame(std::uint8_t seed, std::uint64_t nowUs) {
        const std::size_t before = sink->frames.size();
        const auto data = JioData::create(s.ha, s.hb, frame(1500, seed), tx, JioAddr::Ptr());
        for (const auto& piece : *data->refFraggedSacksPtr()) receive(piece, nowUs);
        return sink->frames.size() == before + 1 && sink->frames.back() == pattern(1500, seed);
    }

    Assoc s;
    std::shared_ptr<TestLink> tx, rx;
    TestSpis spis;
    std::shared_ptr<DemuxSink> sink;
    JpiDefragMgr::Ptr mgr;
};

constexpr std::uint16_t kMore = JtvVal_FRAGGED_PKT::kMoreFollows | JtvVal_FRAGGED_PKT::kAlwaysSet;
constexpr std::uint16_t kLast = JtvVal_FRAGGED_PKT::kAlwaysSet;

// A hostile shape: it sends fragments through emit(id, offset field,
// length) until emit answers false (the bound was passed: no use going on).
using Emit = std::function<bool(std::uint64_t id, std::uint16_t field, std::size_t len)>;
struct Shape {
    const char* name;
    std::function<void(const Emit&)> send;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"stair: 64 ids, each fragment 8 bytes after the last on its id",
         [](const Emit& emit) {
             for (std::uint16_t step = 0; step < 300; ++step) {
                 for (std::uint64_t id = 1; id <= 64; ++id) {
                     if (!emit(id, static_cast<std::uint16_t>(kMore | step * 8), 648)) return;
                 }
             }
         }},
        {"overlapping fragments at random offsets and lengths, never complete",
         [](const Emit& emit) {
             std::mt19937 rng(20261219);
             for (int i = 0; i < 12000; ++i) {
                 const std::uint64_t id = 100 + rng() % 64;
                 const std::size_t len = 8 + rng() % 700;
                 const std::uint16_t off = static_cast<std::uint16_t>(rng() % (kJioFragMaxPayloadBytes - len) & ~7u);
                 if (!emit(id, static_cast<std::uint16_t>(kMore | off), len)) return;
             }
         }},
        {"8-byte fragments with a gap after each",
         [](const Emit& emit) {
             for (std::size_t off = 0; off + 8 <= kJioFragMaxPayloadBytes; off += 16) {
                 for (std::uint64_t id = 200; id < 264; ++id) {
                     if (!emit(id, static_cast<std::uint16_t>(kMore | off), 8)) return;
                 }
             }
         }},
        {"copies of one first fragment",
         [](const Emit& emit) {
             for (int copy = 0; copy < 80; ++copy) {
                 for (std::uint64_t id = 300; id < 364; ++id) {
                     if (!emit(id, kMore, 648)) return;
                 }
             }
         }},
        {"ends that disagree: a second end, one past it, one below bytes filled",
         [](const Emit& emit) {
             for (int round = 0; round < 40; ++round) {
                 for (std::uint64_t id = 400; id < 464; ++id) {
                     if (!emit(id, static_cast<std::uint16_t>(kMore | 8), 648) ||
                         !emit(id, static_cast<std::uint16_t>(kLast | 656), 200) ||
                         !emit(id, static_cast<std::uint16_t>(kLast | 656), 648) ||
                         !emit(id, static_cast<std::uint16_t>(kMore | 1304), 648)) {
                         return;
                     }
                 }
             }
         }},
        {"many ids, one fragment each that never completes",
         [](const Emit& emit) {
             for (std::uint64_t id = 1000; id < 21000; ++id) {
                 if (!emit(id, static_cast<std::uint16_t>(kMore | 8), 648)) return;
             }
         }},
    };
    return all;
}

}  // namespace fragmem

using namespace fragmem;

// Each shape on one link: the link's messages hold at most their bound in
// bytes (charged and on the heap), a buddy's frames still come through, the
// lines about it stay few, and their expiry gives every byte back.
TEST(ReassemblyMemory, HostileShapesHoldAtMostTheLinksBound) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Wire w(91);
        ASSERT_TRUE(w.honestFrame(1, kStartUs));
        const long long base = heapInUse();
        long long peakHeap = 0;
        std::size_t peakCharged = 0, peakEntries = 0;
        int sent = 0;
        bool within = true;
        std::uint64_t now = kStartUs;
        JprLogCapture log(JLL_NOTICE);
        shape.send([&](std::uint64_t id, std::uint16_t field, std::size_t len) {
            w.fragment(id, field, len, ++now);
            peakCharged = std::max(peakCharged, w.mgr->heldBytes());
            peakEntries = std::max(peakEntries, w.mgr->size());
            if (++sent % kCheckEvery == 0 && base >= 0) peakHeap = std::max(peakHeap, heapInUse() - base);
            within = peakCharged <= kJioFragMaxBytesPerLink && peakEntries <= kJioFragMaxEntriesPerLink &&
                     peakHeap <= static_cast<long long>(kJioFragMaxBytesPerLink) + kHeapSlack;
            return within;
        });
        EXPECT_TRUE(within) << "after " << sent << " fragments: charged " << peakCharged << " bytes, heap "
                            << peakHeap << " bytes, " << peakEntries << " messages";
        EXPECT_EQ(JpiDefragMgr::totalHeldBytes(), w.mgr->heldBytes());
        EXPECT_LE(log.count("Return Error") + log.count("drop FRAGGED_PKT"), 20u) << log.text().substr(0, 3000);
        EXPECT_TRUE(w.honestFrame(2, ++now));
        // Expired, the messages give back all they held.
        w.mgr->expire(now + kJioFragExpiryUs);
        EXPECT_EQ(w.mgr->size(), 0u);
        EXPECT_EQ(w.mgr->heldBytes(), 0u);
        EXPECT_EQ(JpiDefragMgr::totalHeldBytes(), 0u);
        if (base >= 0) {
            EXPECT_LE(heapInUse() - base, kHeapSlack);
        }
        std::printf("[ shape ] %-70s %6d fragments, held at most %7zu bytes charged, %8lld on the heap, %2zu messages\n",
                    shape.name, sent, peakCharged, peakHeap, peakEntries);
    }
}

// The stair from the peers of many links: the process holds at most its
// bound, and what the links' messages held goes when the links go.
TEST(ReassemblyMemory, TheStairFromManyLinksHoldsAtMostTheProcesssBound) {
    std::vector<std::unique_ptr<Wire>> wires;
    for (int i = 0; i < 24; ++i) {
        wires.push_back(std::make_unique<Wire>(static_cast<std::uint8_t>(100 + i)));
        // What sealing and opening keep once made (the keyed contexts, the pools) comes first.
        ASSERT_TRUE(wires.back()->honestFrame(4, kStartUs));
    }
    const long long base = heapInUse();
    long long peakHeap = 0;
    std::size_t peakCharged = 0, peakEntries = 0;
    std::uint64_t now = kStartUs;
    bool within = true;
    for (std::uint16_t step = 0; step < 60 && within; ++step) {
        for (auto& w : wires) {
            for (std::uint64_t id = 1; id <= 64; ++id) w->fragment(id, static_cast<std::uint16_t>(kMore | step * 8), 648, ++now);
        }
        peakCharged = std::max(peakCharged, JpiDefragMgr::totalHeldBytes());
        peakEntries = std::max(peakEntries, JpiDefragMgr::totalEntries());
        if (base >= 0) peakHeap = std::max(peakHeap, heapInUse() - base);
        within = peakCharged <= kJioFragMaxBytesTotal && peakEntries <= kJioFragMaxEntriesTotal &&
                 peakHeap <= static_cast<long long>(kJioFragMaxBytesTotal) + kHeapSlack;
    }
    EXPECT_TRUE(within) << "charged " << peakCharged << " bytes, heap " << peakHeap << " bytes, " << peakEntries
                        << " messages";
    std::size_t sum = 0;
    for (const auto& w : wires) sum += w->mgr->heldBytes();
    EXPECT_EQ(sum, JpiDefragMgr::totalHeldBytes());
    // Every link's buddy frames still come through.
    for (auto& w : wires) EXPECT_TRUE(w->honestFrame(3, ++now));
    wires.clear();
    EXPECT_EQ(JpiDefragMgr::totalEntries(), 0u);
    EXPECT_EQ(JpiDefragMgr::totalHeldBytes(), 0u);
    if (base >= 0) {
        EXPECT_LE(heapInUse() - base, kHeapSlack);
    }
    std::printf("[ stair ] 24 links: held at most %zu bytes charged, %lld on the heap, %zu messages\n", peakCharged,
                peakHeap, peakEntries);
}

// What a message is charged is what it holds: a link's messages, measured
// on the heap, come to their charge within the allocator's rounding.
TEST(ReassemblyMemory, AMessageIsChargedWhatItHolds) {
    Wire w(93);
    ASSERT_TRUE(w.honestFrame(5, kStartUs));
    const long long base = heapInUse();
    if (base < 0) GTEST_SKIP() << "a sanitizer's allocator: the heap is not the C library's";
    for (std::uint64_t id = 1; id <= kJioFragMaxEntriesPerLink; ++id) w.fragment(id, kMore, 648, kStartUs + id);
    const long long grown = heapInUse() - base;
    const long long charged = static_cast<long long>(w.mgr->heldBytes());
    EXPECT_EQ(w.mgr->size(), kJioFragMaxEntriesPerLink);
    EXPECT_GE(charged, grown - static_cast<long long>(kJioFragMaxEntriesPerLink) * 64) << grown;
    EXPECT_LE(charged, grown + static_cast<long long>(kJioFragMaxEntriesPerLink) * 256) << grown;
    std::printf("[ charge ] %zu messages: %lld bytes charged, %lld on the heap\n", w.mgr->size(), charged, grown);
}
