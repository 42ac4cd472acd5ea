// Cutting sacks into FRAGGED_PKT fragments and putting them together again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "JprClock.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JioXportConstants.h"
#include "JpiDefragMgr.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "XportTestEnv.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Microseconds. The reassembly is told the time with each call, so the expiry tests move 30
// seconds on by adding to this value and no test has to wait.
constexpr std::uint64_t kT0 = 1000000000ull;

// A received fragment: the FRAGGED_PKT as the receiver parses it from its packet.
struct RxFragment {
    // Null for a handmade fragment, which comes without a carrier packet. When received() cannot
    // parse the bytes, this and the value are both null.
    JipPacket::ConstPtr packet;
    JtvVal_FRAGGED_PKT::ConstPtr value;
};

// Goes round the sealing: it takes the plain packet out of the META sack, writes it to bytes and
// parses those afresh, so a test sees the fields as they were encoded and not the sender's own
// object. The cast is unchecked, so the sack handed in has to be a JioMeta, as the fragments of
// both data and META sacks are.
RxFragment received(const JioSack::ConstPtr& fragment) {
    const auto meta = std::static_pointer_cast<const JioMeta>(fragment);
    const Bytes wire = meta->refHipPktPtr()->toBytes();
    auto buf = std::make_shared<Bytes>(wire);
    auto p = JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
    return {p, p ? p->getParam(JtvTypes::FRAGGED_PKT) : JtvVal_FRAGGED_PKT::Ptr()};
}

// A fragment made up by hand, as a peer could send it.
RxFragment handmade(std::uint64_t id, std::uint16_t offsetField, std::uint8_t tunnel, const Bytes& bytes) {
    // The buffer list refers to the caller's bytes without copying them, so they have to outlive
    // the createAll call.
    JtvVal_FRAGGED_PKT::BufList b{boost::asio::buffer(bytes)};
    // A piece size 8 above the content keeps it in one piece even after rounding down to a
    // multiple of 8: 16 bytes ask for 24, and 10 bytes would ask for 18, rounded to 16. The front
    // element is therefore the whole content.
    auto all = JtvVal_FRAGGED_PKT::createAll(id, tunnel, b, bytes.size() + 8);
    auto v = all->front();
    // The offset field follows 4 header bytes and the 8-byte id, high byte first. Its upper 13
    // bits are the byte offset, a multiple of 8; bit 0 says more follows and bit 1 is set in every
    // fragment. So 0x0022 is a last fragment at offset 32, and 0x0003 | 16 is one at offset 16
    // with more to come.
    v->buf()[12] = static_cast<std::uint8_t>(offsetField >> 8);
    v->buf()[13] = static_cast<std::uint8_t>(offsetField);
    return {JipPacket::ConstPtr(), v};
}

// One link under suite 1 and one defragmenter that delivers into a recording sink. What a
// completed message turned into is read from the sink's lists; what is still waiting is read from
// the manager's size and hasEntry.
class Reassembly : public ::testing::Test {
protected:
    void SetUp() override {
        s = assoc(1, 81);
        link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
        sink = std::make_shared<DemuxSink>();
        // Without a thread there is no timer to drop old entries, so these tests call expire
        // themselves with the time they choose.
        mgr = JpiDefragMgr::create(JpsThread::Ptr(), sink);
    }
    // Passes on the manager's result: 0 when the fragment was filed, completed a message or was
    // ignored, -1 when it was refused, -3 when the completed bytes made no message.
    int feed(const RxFragment& p, std::uint64_t now = kT0) {
        return mgr->recvFraggedTlv(p.value, s.ha, s.hb, link, now);
    }

    Assoc s;
    std::shared_ptr<TestLink> link;
    std::shared_ptr<DemuxSink> sink;
    JpiDefragMgr::Ptr mgr;
};

}  // namespace

// The size a sack is cut to depends on the suite that seals it. The offset field has no room for
// the low three bits, so the payload of a fragment is that size rounded down to a multiple of 8:
// 654 gives 648 and 678 gives 672.
TEST(JioSackFrag, FragmentSizesPerSuite) {
    struct Case {
        std::int32_t suite;
        std::size_t fragmentSize;
        std::size_t perFragment;
    } cases[] = {{1, 654, 648}, {2, 662, 656}, {4, 662, 656}, {3, 670, 664}, {5, 674, 672}, {6, 678, 672}, {0, 694, 688}};
    for (const Case& c : cases) {
        EXPECT_EQ(JioSack::fragmentSize(c.suite, 1500), c.fragmentSize) << c.suite;
        EXPECT_EQ(c.fragmentSize & ~std::size_t{7}, c.perFragment) << c.suite;
    }
    // Under suite 1 cutting starts at 654 bytes: 653 + 1 + 46 = 700, 654 + 16 + 46 = 716.
    EXPECT_EQ(JioSack::fragmentSize(1, 653), 0u);
    EXPECT_EQ(JioSack::fragmentSize(1, 654), 654u);
}

TEST(JioSackFrag, A1500ByteFrameUnderSuite1) {
    const Assoc s = assoc(1, 82);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    const auto data = JioData::create(s.ha, s.hb, frame(1500, 2), link, JioAddr::Ptr());
    const JioSack::QListPtr& fragments = data->refFraggedSacksPtr();
    ASSERT_TRUE(fragments);
    ASSERT_EQ(fragments->size(), 3u);
    EXPECT_EQ(data->refFraggedSacksPtr(), fragments);  // worked out once
    // 648 + 648 + 204 = 1500. The fields are the offsets with the flag bits added: 648 is 0x288
    // and with 3 becomes 0x28B; the last, 1296, is 0x510 and with 2 alone becomes 0x512, as
    // nothing follows it.
    const std::uint16_t offsets[] = {0, 648, 1296}, lengths[] = {648, 648, 204}, fields[] = {0x0003, 0x028B, 0x0512};
    std::uint64_t id = 0;
    int i = 0;
    for (const auto& fragment : *fragments) {
        const RxFragment rx = received(fragment);
        ASSERT_TRUE(rx.value);
        EXPECT_EQ(rx.value->getOffset(), offsets[i]);
        EXPECT_EQ(rx.value->fragmentLen(), lengths[i]);
        EXPECT_EQ(rx.value->getOffsetField(), fields[i]);
        EXPECT_EQ(rx.value->getTunnelType(), MSG_TUNNEL_DATA);
        EXPECT_EQ(rx.packet->getPktType(), JipPacket::pktype_META);
        // The id is taken from the first fragment and the other two must repeat it, because
        // reassembly finds a message's entry by its id.
        if (i == 0) id = rx.value->getPktId();
        EXPECT_EQ(rx.value->getPktId(), id);
        EXPECT_EQ(fragment->refLinkPtr(), link);
        ++i;
    }
    // A full fragment: 664-byte parameter, 704-byte packet, 764-byte META sack.
    const auto first = std::static_pointer_cast<const JioMeta>(fragments->front());
    // 4 header bytes, 12 fixed bytes and 648 of payload make the 664-byte parameter; the 40-byte
    // packet header brings it to 704.
    EXPECT_EQ(first->refHipPktPtr()->getPktLen(), 704u);
    // The length byte counts units of 8 bytes without the first one: 704 / 8 - 1 = 87.
    EXPECT_EQ(first->refHipPktPtr()->hdr()[1], 87);
    EXPECT_EQ(first->refEncBufPtr()->size(), 764u);
    // The packet ids of later cuts go up.
    const auto other = JioData::create(s.ha, s.hb, frame(1400, 2), link, JioAddr::Ptr());
    // Were an id used again while its earlier message still waited, fragments of two messages
    // would be filed in one entry.
    EXPECT_GT(received(other->refFraggedSacksPtr()->front()).value->getPktId(), id);
}

TEST(JioSackFrag, SacksThatFit704BytesAreNotCut) {
    const Assoc s = assoc(1, 83);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    // 653 is the longest frame suite 1 sends whole. The list is then empty but not null, so a
    // caller can tell a sack that needs no cutting by the empty list.
    for (std::size_t bytes : {60, 600, 653}) {
        const auto data = JioData::create(s.ha, s.hb, frame(bytes, 2), link, JioAddr::Ptr());
        ASSERT_TRUE(data->refFraggedSacksPtr());
        EXPECT_TRUE(data->refFraggedSacksPtr()->empty()) << bytes;
        EXPECT_LE(data->refEncBufPtr()->size(), kJioFragThresholdBytes) << bytes;
    }
    for (std::size_t bytes : {654, 900, 1400}) {
        const auto data = JioData::create(s.ha, s.hb, frame(bytes, 2), link, JioAddr::Ptr());
        ASSERT_TRUE(data->refFraggedSacksPtr());
        EXPECT_FALSE(data->refFraggedSacksPtr()->empty()) << bytes;
    }
}

// Peers that announced no protocol version (the buddies: only a seed link's
// I2 carries one) reassemble; those that announced an older one do not.
TEST(JioSackFrag, WhichPeersReassemble) {
    // 0 stands for no announced version. 19 and 20 are the two sides of the lowest version that
    // reassembles.
    EXPECT_TRUE(JioSack::peerReassembles(0));
    EXPECT_FALSE(JioSack::peerReassembles(19));
    EXPECT_TRUE(JioSack::peerReassembles(20));
    EXPECT_TRUE(JioSack::peerReassembles(60));
}

TEST(JioSackFrag, AMetaSackIsCutWithItsFlagAndReboundFragmentsFollowTheSack) {
    const Assoc one = assoc(1, 84), two = assoc(5, 85);
    auto l1 = std::make_shared<TestLink>(one.a, one.ha, one.hb);
    auto l2 = std::make_shared<TestLink>(two.a, two.ha, two.hb);
    auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, one.ha, one.hb);
    const Bytes content = pattern(1000, 1);
    JtvVal_FRAGGED_PKT::BufList b{boost::asio::buffer(content)};
    // The content only has to make the packet long enough: 40 + 16 + 1000 = 1056 bytes, cut under
    // suite 1 into 648 and 408.
    ASSERT_TRUE(packet->appendParam(JtvVal_FRAGGED_PKT::createAll(9, 16, b, 1008)->front()));
    const auto meta = JioMeta::create(one.ha, one.hb, packet, l1, JioAddr::Ptr(), true);
    const auto& fragments = meta->refFraggedSacksPtr();
    ASSERT_TRUE(fragments);
    ASSERT_EQ(fragments->size(), 2u);
    for (const auto& p : *fragments) {
        EXPECT_TRUE(std::static_pointer_cast<const JioMeta>(p)->isLasthopDstAddrNeeded());
        EXPECT_EQ(received(p).value->getTunnelType(), MSG_TUNNEL_META);
    }
    // Rebinding keeps the cut but the fragments go under the new link's keys.
    const auto sealedBefore = fragments->front()->refEncBufPtr();
    meta->rebindLink(l2);
    EXPECT_EQ(meta->refFraggedSacksPtr(), fragments);
    EXPECT_EQ(fragments->front()->refLinkPtr(), l2);
    const auto sealedAfter = fragments->front()->refEncBufPtr();
    ASSERT_TRUE(sealedAfter);
    EXPECT_NE(sealedAfter, sealedBefore);
    // The sealed sack begins with the receiver's SPI, high byte first, so byte 3 is its lowest
    // byte. It must be the SPI of the new link's peer.
    EXPECT_EQ((*sealedAfter)[3], static_cast<std::uint8_t>(two.a->peerSpi()));
}

TEST_F(Reassembly, FragmentsInAnyOrderOrTwiceGiveOneDelivery) {
    const auto data = JioData::create(s.ha, s.hb, frame(1500, 6), link, JioAddr::Ptr());
    std::vector<RxFragment> fragments;
    for (const auto& p : *data->refFraggedSacksPtr()) fragments.push_back(received(p));
    ASSERT_EQ(fragments.size(), 3u);
    // next_permutation reaches all six orders only when it starts from the sorted one. With no
    // duplicate or one of the three fragments sent twice, that gives 6 * 4 = 24 runs.
    std::vector<int> order = {0, 1, 2};
    int runs = 0;
    do {
        for (int dup = -1; dup < 3; ++dup) {
            sink->frames.clear();
            for (int i : order) {
                feed(fragments[static_cast<std::size_t>(i)]);
                // The copy comes straight after its original. When that original was the fragment
                // that completed the message, the copy finds no entry and begins a new one.
                if (i == dup) feed(fragments[static_cast<std::size_t>(i)]);
            }
            ASSERT_EQ(sink->frames.size(), 1u) << runs;
            EXPECT_EQ(sink->frames[0], pattern(1500, 6));
            // A duplicate of a finished message starts an entry that can only expire.
            EXPECT_LE(mgr->size(), 1u);
            // Every run uses the same packet id, so a leftover entry has to go before the next run
            // or its bytes would count towards that run's message.
            mgr->expire(kT0 + kJioFragExpiryUs);
            EXPECT_EQ(mgr->size(), 0u);
            ++runs;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(runs, 24);
}

// Where two fragments cover the same bytes, the one that came later wins. In the first message b
// replaces the second half of a; in the second, c replaces a from 48 to 64 and goes on to 96.
TEST_F(Reassembly, OverlappingFragmentsOverwriteWhatTheyCover) {
    const Bytes a = pattern(64, 1), b = pattern(32, 100), c = pattern(48, 50);
    EXPECT_EQ(feed(handmade(7, 0x0003, 0, a)), 0);   // [0,64) more
    EXPECT_EQ(feed(handmade(7, 0x0022, 0, b)), 0);   // [32,64) last: ends the payload at 64
    ASSERT_EQ(sink->frames.size(), 1u);
    Bytes want(a.begin(), a.begin() + 32);
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(sink->frames[0], want);
    // A fragment starting inside another and reaching past it, then the end.
    EXPECT_EQ(feed(handmade(8, 0x0003, 0, a)), 0);   // [0,64)
    EXPECT_EQ(feed(handmade(8, 0x0033, 0, c)), 0);   // [48,96) more
    EXPECT_EQ(feed(handmade(8, 0x0062, 0, b)), 0);   // [96,128) last
    ASSERT_EQ(sink->frames.size(), 2u);
    Bytes want2(a.begin(), a.begin() + 48);
    want2.insert(want2.end(), c.begin(), c.end());
    want2.insert(want2.end(), b.begin(), b.end());
    EXPECT_EQ(sink->frames[1], want2);
}

TEST_F(Reassembly, AMessageMissingAFragmentExpiresThirtySecondsAfterItsFirst) {
    const auto d1 = JioData::create(s.ha, s.hb, frame(1500, 1), link, JioAddr::Ptr());
    const auto d2 = JioData::create(s.ha, s.hb, frame(1500, 2), link, JioAddr::Ptr());
    const RxFragment p1 = received(d1->refFraggedSacksPtr()->front());
    const RxFragment p2 = received(d2->refFraggedSacksPtr()->front());
    JprLogCapture log(JLL_NOTICE);
    feed(p1, kT0);
    feed(p2, kT0 + 10000000);
    // The result is the milliseconds until the next expiry, whole ones plus one: 1 microsecond
    // left gives 0 + 1. Rounding up keeps a timer set from it from firing before the entry is due.
    EXPECT_EQ(mgr->expire(kT0 + kJioFragExpiryUs - 1), 1u);
    EXPECT_EQ(mgr->size(), 2u);
    // The first goes at exactly 30 s; the timer is re-armed for the second.
    EXPECT_EQ(mgr->expire(kT0 + kJioFragExpiryUs), 10001u);
    EXPECT_EQ(mgr->size(), 1u);
    // 0 says nothing is left to wait for.
    EXPECT_EQ(mgr->expire(kT0 + 10000000 + kJioFragExpiryUs), 0u);
    EXPECT_EQ(mgr->size(), 0u);
    EXPECT_TRUE(sink->frames.empty());
    EXPECT_TRUE(log.text().empty()) << log.text();
}

// A peer whose reassembled messages all take the reserved tunnel type: the
// line about each is a bounded drop (it used to be one error line a message).
TEST_F(Reassembly, ReservedTunnelMessagesCostAFewLinesHoweverMany) {
    const Bytes wire = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb)->toBytes();
    JprLogCapture log;
    for (int n = 0; n < 2000; ++n) {
        // Offset 0 without more following makes each fragment a whole message, so all 2000 are
        // completed and handed to delivery, and none stays as an entry.
        ASSERT_EQ(feed(handmade(static_cast<std::uint64_t>(1000 + n), 0x0002, MSG_TUNNEL_RESERVED, wire)), 0);
    }
    EXPECT_GE(log.count("TODO"), 1u);
    EXPECT_LE(log.count("TODO"), 5u) << log.text().substr(0, 2000);
    EXPECT_EQ(mgr->size(), 0u);
}

TEST_F(Reassembly, DeliveryByTunnelType) {
    auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    const Bytes wire = packet->toBytes();
    EXPECT_EQ(feed(handmade(20, 0x0002, MSG_TUNNEL_META, wire)), 0);
    ASSERT_EQ(sink->defraggedMetas.size(), 1u);
    ASSERT_TRUE(sink->defraggedMetas[0]);
    EXPECT_EQ(sink->defraggedMetas[0]->refHipPktPtr()->toBytes(), wire);
    EXPECT_EQ(sink->defraggedMetas[0]->refLinkPtr(), link);
    EXPECT_EQ(feed(handmade(21, 0x0002, MSG_TUNNEL_HIPPKT, wire)), 0);
    ASSERT_EQ(sink->defraggedPkts.size(), 1u);
    ASSERT_TRUE(sink->defraggedPkts[0]);
    EXPECT_EQ(sink->defraggedPkts[0]->toBytes(), wire);
    {
        JprLogCapture log;
        EXPECT_EQ(feed(handmade(22, 0x0002, MSG_TUNNEL_RESERVED, wire)), 0);
        EXPECT_TRUE(log.contains("TODO"));
    }
    // Tunnel type 7: an entry of channel 255, completed and dropped.
    EXPECT_EQ(feed(handmade(23, 0x0003, 7, pattern(8, 1))), 0);
    std::ostringstream os;
    mgr->toStream(os);
    EXPECT_NE(os.str().find("pktid=0x17, channel=255"), std::string::npos) << os.str();
    EXPECT_EQ(feed(handmade(23, 0x000A, 7, pattern(8, 2))), 0);
    EXPECT_EQ(mgr->size(), 0u);
    // The two are the one META and the one packet delivered above; types 7 and reserved added
    // nothing to the sink.
    EXPECT_EQ(sink->frames.size() + sink->defraggedMetas.size() + sink->defraggedPkts.size(), 2u);
    // A fragment of a known id with another tunnel type is ignored.
    EXPECT_EQ(feed(handmade(24, 0x0003, 0, pattern(8, 1))), 0);
    // Offset 8 and last: with the same tunnel type this would have completed the message. The
    // result is still 0, and the entry stays as it was, waiting for its own fragment.
    EXPECT_EQ(feed(handmade(24, 0x000A, 1, pattern(8, 2))), 0);
    EXPECT_TRUE(mgr->hasEntry(24));
}

// A peer's fragments that come together into bytes that are no HIP packet
// (tunnel 16) or no META content (tunnel 1): dropped here with the reason,
// the lines limited per peer however many come, and nothing handed on.
TEST_F(Reassembly, AWholeThatMakesNoMessageIsDroppedHere) {
    JprLogCapture log;
    std::uint64_t id = 300;
    for (int i = 0; i < 20; ++i) {
        // Each fragment is a whole message, so the failure shows only once it is complete. By then
        // the entry is gone, which is why the size is 0 after all forty.
        EXPECT_EQ(feed(handmade(++id, 0x0002, MSG_TUNNEL_HIPPKT, pattern(48, 3))), -3);
        EXPECT_EQ(feed(handmade(++id, 0x0002, MSG_TUNNEL_META, pattern(48, 4))), -3);
    }
    EXPECT_TRUE(sink->defraggedPkts.empty());
    EXPECT_TRUE(sink->defraggedMetas.empty());
    EXPECT_EQ(mgr->size(), 0u);
    EXPECT_GE(log.count("Return Error: NULL packet detected"), 1u);
    EXPECT_LE(log.count("Return Error: NULL packet detected"), 5u) << log.text();
    EXPECT_LE(log.count("Return Error: NULL inbound meta message detected"), 5u) << log.text();
}

// Two groups: fragments refused on their own, which leave no entry behind, and fragments that
// contradict what their message already has, which take the whole entry with them.
TEST_F(Reassembly, HostileFragments) {
    struct Case {
        const char* name;
        RxFragment fragment;
        int result;
        const char* line;
    };
    // Shorter than its fixed bytes: built as the parser would see it.
    static std::uint8_t shortBytes[16] = {0xFB, 0xFC, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0};
    auto tooShort = std::make_shared<JtvVal_FRAGGED_PKT>(JtvTypes::FRAGGED_PKT, shortBytes, sizeof shortBytes);
    std::vector<Case> cases = {
        {"length field under 12", {JipPacket::ConstPtr(), tooShort}, -1, "drop FRAGGED_PKT: length 8"},
        {"ends past 65534", handmade(30, 0xFFF3, 0, pattern(16, 1)), -1, "drop FRAGGED_PKT"},
        // No message of ours is longer than one sack: 2992 + 16 bytes is.
        {"ends past the longest payload", handmade(30, 0x0003 | 2992, 0, pattern(16, 1)), -1,
         "drop FRAGGED_PKT: length 28, offset 2992"},
        {"no fragment", {JipPacket::ConstPtr(), JtvVal_FRAGGED_PKT::Ptr()}, -1, nullptr},
    };
    // The limits are on where a fragment ends: 0xFFF3 is offset 65520, and 16 bytes more make
    // 65536. In the logged line, length 28 is the 12 fixed bytes plus the 16 of payload. A case
    // without a line checks the result alone.
    for (const Case& c : cases) {
        JprLogCapture log;
        EXPECT_EQ(feed(c.fragment), c.result) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
        }
    }
    EXPECT_EQ(mgr->size(), 0u);
    EXPECT_EQ(feed(handmade(31, 0x0002, 0, pattern(16, 1))), 0);  // [0,16) last: delivered at once
    EXPECT_EQ(sink->frames.size(), 1u);
    // A fragment that cannot be part of the message begun ends it at once,
    // with the reason: waiting could only end in its expiry.
    struct Later {
        const char* name;
        std::vector<RxFragment> before;  // what the message got first
        RxFragment fragment;
        const char* line;
    };
    // Bytes 0 to 16 and 32 to 48 are missing, so the message stays open while its end is already
    // known to be 56.
    const std::vector<RxFragment> endAt56 = {handmade(32, 0x0003 | 16, 0, pattern(16, 1)),   // [16,32) more
                                             handmade(32, 0x0002 | 48, 0, pattern(8, 1))};   // [48,56) last
    // The logged numbers are the fragment's start, its end and the message's known end; 65535
    // stands there while no last fragment has come. In the last case the copies fill no new bytes,
    // yet each one counts towards the limit.
    const std::vector<Later> later = {
        {"starts past the known end", endAt56, handmade(32, 0x0002 | 64, 0, pattern(8, 1)),
         "overflowed offset beyond EOF (64/72/56)"},
        {"reaches past the known end", endAt56, handmade(32, 0x0002 | 48, 0, pattern(16, 1)),
         "overflowed offset beyond EOF (48/64/56)"},
        {"another end", endAt56, handmade(32, 0x0002 | 32, 0, pattern(8, 1)), "wrong fragmented EOF (32/40/56)"},
        {"an end below bytes filled", {endAt56.front()}, handmade(32, 0x0002, 0, pattern(8, 1)),
         "wrong fragmented EOF (0/8/65535)"},
        {"more fragments than a message needs",
         std::vector<RxFragment>(kJioFragMaxPiecesPerMsg, handmade(32, 0x0003 | 16, 0, pattern(16, 1))),
         handmade(32, 0x0003 | 16, 0, pattern(16, 1)), "too many fragments (16)"},
    };
    for (const Later& c : later) {
        SCOPED_TRACE(c.name);
        for (const RxFragment& f : c.before) EXPECT_EQ(feed(f), 0);
        EXPECT_TRUE(mgr->hasEntry(32));
        JprLogCapture log;
        EXPECT_EQ(feed(c.fragment), -1);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_FALSE(mgr->hasEntry(32));
        // Dropping the entry has to give back its charged bytes too, or the link would slowly use
        // up its bound on messages it no longer holds.
        EXPECT_EQ(mgr->heldBytes(), 0u);
    }
    EXPECT_EQ(sink->frames.size(), 1u);
}

TEST_F(Reassembly, EntriesAreBoundedPerLinkAndPerProcess) {
    for (std::uint64_t id = 1; id <= kJioFragMaxEntriesPerLink + 1; ++id) {
        // Each entry gets a later time than the one before, so which is the oldest is certain:
        // 1001 first, then 1002.
        feed(handmade(1000 + id, 0x0003, 0, pattern(8, 1)), kT0 + id);
    }
    EXPECT_EQ(mgr->size(), kJioFragMaxEntriesPerLink);
    EXPECT_FALSE(mgr->hasEntry(1001));  // the oldest gave way
    EXPECT_TRUE(mgr->hasEntry(1000 + kJioFragMaxEntriesPerLink + 1));
    // Other links fill the process; the oldest entry anywhere gives way.
    std::vector<JpiDefragMgr::Ptr> others;
    std::uint64_t id = 5000;
    while (JpiDefragMgr::totalEntries() < kJioFragMaxEntriesTotal) {
        // A full manager would make room by dropping its own oldest entry; the total would stop
        // growing and this loop would not end. So a new one is begun whenever the last is full.
        if (others.empty() || others.back()->size() == kJioFragMaxEntriesPerLink) {
            others.push_back(JpiDefragMgr::create(JpsThread::Ptr(), sink));
        }
        ++id;
        // The times go on from 5001, later than those of the first link, so its 1002 remains the
        // oldest in the process.
        others.back()->recvFraggedTlv(handmade(id, 0x0003, 0, pattern(8, 1)).value, s.ha, s.hb, link,
                                      kT0 + id);
    }
    EXPECT_TRUE(mgr->hasEntry(1002));
    // A new link's first entry: the process's oldest (this link's 1002) gives way.
    const auto fresh = JpiDefragMgr::create(JpsThread::Ptr(), sink);
    fresh->recvFraggedTlv(handmade(9999, 0x0003, 0, pattern(8, 1)).value, s.ha, s.hb, link, kT0 + 99999);
    EXPECT_EQ(JpiDefragMgr::totalEntries(), kJioFragMaxEntriesTotal);
    EXPECT_FALSE(mgr->hasEntry(1002));
    EXPECT_TRUE(mgr->hasEntry(1003));
    EXPECT_TRUE(fresh->hasEntry(9999));
    // The process-wide count has to fall when managers go with entries still waiting, leaving just
    // what the two remaining ones hold.
    others.clear();
    EXPECT_EQ(JpiDefragMgr::totalEntries(), mgr->size() + fresh->size());
}

// Here the manager has a real thread, so each call that touches it runs there through onThread,
// and the times come from the boot clock that the timer goes by.
TEST(JpiDefragTimer, ArmedWithTheFirstEntryAndStoppedWithTheLast) {
    const Assoc s = assoc(1, 86);
    auto link = std::make_shared<TestLink>(s.a, s.ha, s.hb);
    auto sink = std::make_shared<DemuxSink>();
    auto thread = JpsThread::create("defrag test");
    auto mgr = JpiDefragMgr::create(thread, sink);
    const auto data = JioData::create(s.ha, s.hb, frame(1500, 1), link, JioAddr::Ptr());
    std::vector<RxFragment> fragments;
    for (const auto& p : *data->refFraggedSacksPtr()) fragments.push_back(received(p));
    onThread(thread, [&] {
        mgr->recvFraggedTlv(fragments[0].value, s.ha, s.hb, link, jprBootUs());
        return 0;
    });
    EXPECT_EQ(onThread(thread, [&] { return mgr->armedTimerMs(); }), kJioFragExpiryMs);
    onThread(thread, [&] {
        for (std::size_t i = 1; i < fragments.size(); ++i) {
            mgr->recvFraggedTlv(fragments[i].value, s.ha, s.hb, link, jprBootUs());
        }
        return 0;
    });
    // 0 means no timer is armed: completing the last waiting message has to stop it.
    EXPECT_EQ(onThread(thread, [&] { return mgr->armedTimerMs(); }), 0u);
    EXPECT_EQ(sink->frames.size(), 1u);
    onThread(thread, [&] {
        // The manager is let go on its own thread, where its timer belongs, and before the join,
        // after which nothing could run there any more.
        mgr.reset();
        return 0;
    });
    thread->join();
}
