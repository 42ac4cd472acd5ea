// Receiving sacks: size, SPI lookup, receive window, ICV, padding, and what a
// sack that fails changes (nothing: no address learnt, no liveness).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "JioData.h"
#include "JioEndpoint.h"
#include "JioMeta.h"
#include "JioSackInb.h"
#include "JioXportConstants.h"
#include "JisXform.h"
#include "JprLogCapture.h"
#include "XportTestEnv.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Seals sacks at one end of a test association, feeds their bytes to
// JioSackInb::decryptAndCreateInbSack at the other, and checks the result, the log and what the
// receiving link was told. Sacks are sealed through tx, spis leads from the receiver's SPI to rx,
// and rx records liveness in alive and addresses in refreshed. Sealing advances the sender's
// sequence number and a good sack marks the receive window, so the order of sealing and handing
// over matters. gtest builds a new fixture for each test, so none of this carries over.
class SackInb : public ::testing::Test {
protected:
    // The two links mirror each other: tx seals with end a from ha to hb, rx opens with end b and
    // the HITs swapped. The SPI must come from end b, as an inbound sack is looked up by the SPI
    // its receiver handed out; without that entry even a good sack would be dropped as unknown.
    void SetUp() override {
        s = assoc(1, 71);
        tx = std::make_shared<TestLink>(s.a, s.ha, s.hb);
        rx = std::make_shared<TestLink>(s.b, s.hb, s.ha);
        spis.add(s.b->newSpi(), rx);
    }
    // Returns a copy of the encrypted bytes, which a test may alter or deliver twice. Each call
    // seals anew under a fresh sequence number, so two calls with the same arguments still give
    // two sacks that the receive window accepts.
    Bytes sealed(std::size_t n, std::uint8_t seed) {
        const auto d = JioData::create(s.ha, s.hb, frame(n, seed), tx, JioAddr::Ptr());
        return *d->refEncBufPtr();
    }
    // Opening decrypts in place, so the bytes are copied into a new buffer first and the caller's
    // sack stays intact for another delivery. A null start with length 0 selects the whole buffer.
    std::shared_ptr<const JioData> receive(const Bytes& bytes, const JioAddr::Ptr& from) {
        auto buf = std::make_shared<Bytes>(bytes);
        return JioSackInb::decryptAndCreateInbSack<JioData>(spis, from, buf, nullptr, 0);
    }

    Assoc s;
    std::shared_ptr<TestLink> tx, rx;
    TestSpis spis;
    const JioAddr::Ptr from = JioUdpEndpoint::create(4000, boost::asio::ip::make_address_v4("127.0.0.7"));
};

}  // namespace

TEST_F(SackInb, AGoodSackOpensInPlaceAndRefreshesItsSender) {
    auto buf = std::make_shared<Bytes>(sealed(1400, 5));
    const auto data = JioSackInb::decryptAndCreateInbSack<JioData>(spis, from, buf, nullptr, 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->refBufPtr(), buf);  // no copy: the payload stays in the received buffer
    // The frame starts after 8 bytes of SPI and sequence number and 16 bytes of IV.
    EXPECT_EQ(data->frameOffset(), 24u);
    EXPECT_EQ(Bytes(data->frameData(), data->frameData() + data->getPktLength()), pattern(1400, 5));
    EXPECT_EQ(data->refSndrHITPtr(), s.ha);
    EXPECT_EQ(data->refRcvrHITPtr(), s.hb);
    EXPECT_EQ(data->refLinkPtr(), rx);
    EXPECT_EQ(rx->alive, 1);
    ASSERT_EQ(rx->refreshed.size(), 1u);
    EXPECT_EQ(rx->refreshed[0], from);
}

TEST_F(SackInb, HostileInput) {
    const Bytes good = sealed(100, 9);
    // Overwrites the SPI, the first four bytes in network order. Both helpers take the sack by
    // value, so the good one stays unchanged for the next case.
    auto withSpi = [](Bytes b, std::uint32_t spi) {
        b[0] = static_cast<std::uint8_t>(spi >> 24);
        b[1] = static_cast<std::uint8_t>(spi >> 16);
        b[2] = static_cast<std::uint8_t>(spi >> 8);
        b[3] = static_cast<std::uint8_t>(spi);
        return b;
    };
    auto flip = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    // The cases follow the checks a sack passes: size, SPI, ICV, then the shape of the ciphertext.
    // The tampered ones share one sequence number and each must still reach the ICV error; had a
    // failure marked that number as received, the next would be dropped as a replay without a log
    // line. The last two keep 8 bytes of header, 16 of IV and 20 of ICV, leaving 0 and 17 bytes of
    // ciphertext.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* line;  // the line logged; null: nothing at notice or above
    } cases[] = {
        {"3001 bytes", Bytes(3001, 1), "malformed UndecBuf size: 3001"},
        {"7 bytes", Bytes(7, 1), "malformed UndecBuf size: 7"},
        {"unknown SPI", withSpi(good, 0x00001234), nullptr},
        {"unknown META SPI", withSpi(good, 0x80001234), nullptr},
        {"tampered ICV", flip(good, good.size() - 1), "unable to decrypt inbound msg."},
        {"tampered ciphertext", flip(good, 40), "unable to decrypt inbound msg."},
        {"tampered sequence", flip(good, 7), "unable to decrypt inbound msg."},
        {"short for one block", Bytes(good.begin(), good.begin() + 8 + 16 + 20), "inbound sack body too short"},
        {"not whole blocks", Bytes(good.begin(), good.begin() + 8 + 16 + 17 + 20),
         "inbound sack ciphertext not whole blocks"},
    };
    for (const Case& c : cases) {
        // One link serves all cases, so its records are cleared to charge a report to the case
        // that caused it.
        rx->refreshed.clear();
        rx->alive = 0;
        JprLogCapture log(JLL_NOTICE);
        EXPECT_FALSE(receive(c.bytes, from)) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
        } else {
            EXPECT_TRUE(log.text().empty()) << c.name << ": " << log.text();
        }
        // A sack that fails teaches nothing: no address, no liveness.
        EXPECT_TRUE(rx->refreshed.empty()) << c.name;
        EXPECT_EQ(rx->alive, 0) << c.name;
    }
}

TEST_F(SackInb, MisPaddedSacksAreRefused) {
    // Suite 5 carries the plaintext in clear: sign one whose pad length passes it.
    const Assoc c = assoc(5, 72);
    auto link = std::make_shared<TestLink>(c.b, c.hb, c.ha);
    TestSpis table;
    table.add(c.b->newSpi(), link);
    auto out = JioBufPool::take(kJioMaxMsgBytes);
    const Bytes six = {1, 2, 3, 4, 5, 6};
    const boost::asio::const_buffer part(six.data(), six.size());
    // Six bytes get 4 of padding: 12 bytes of plaintext. Then the pad length
    // byte is changed and the ICV made anew with the sender's key.
    std::size_t n = JisXform::sealInto(*c.a, &part, 1, out->data(), out->size());
    // Must stop the test on zero: the body would be empty, and the fixed offsets and the
    // subtraction of 20 below would run outside it.
    ASSERT_GT(n, 0u);
    Bytes body(out->begin(), out->begin() + static_cast<long>(n));
    // Offset 18 is 8 bytes of header, 6 of data and 4 of padding; this suite has no IV in between.
    // The byte held 4 and now claims 200, more than the 12 bytes of plaintext (6 + 4 + 2 of
    // trailer).
    body[8 + 6 + 4] = 200;  // the pad length byte
    const auto auth = c.a->keyView(JipKeyVault::XKT_MY_ESP_AUTH);
    unsigned int len = 0;
    // The ICV covers everything before its own 20 bytes, here the first 20 of 40, and is written
    // over the old one. Without this the sack would fail at the ICV and the pad length would not
    // be looked at.
    HMAC(EVP_sha1(), auth.first, static_cast<int>(auth.second), body.data(), body.size() - 20,
         body.data() + body.size() - 20, &len);
    JprLogCapture log;
    EXPECT_FALSE(JioSackInb::decryptAndCreateInbSack<JioData>(table, from, std::make_shared<Bytes>(body), nullptr, 0));
    EXPECT_TRUE(log.contains("inbound sack pad length past its plaintext: 200 of 12 bytes."));
    EXPECT_TRUE(log.contains("unable to decrypt inbound msg."));
    EXPECT_TRUE(link->refreshed.empty());
}

TEST_F(SackInb, AReplayedSackIsDroppedQuietly) {
    const Bytes once = sealed(200, 3);
    ASSERT_TRUE(receive(once, from));
    JprLogCapture log(JLL_NOTICE);
    rx->refreshed.clear();
    EXPECT_FALSE(receive(once, from));
    EXPECT_TRUE(log.text().empty()) << log.text();
    EXPECT_TRUE(rx->refreshed.empty());
    // Newer sacks still pass, and an older one within the window once.
    const Bytes older = sealed(10, 1);
    // Sealed after the older one, so it has the higher sequence number; delivering it first makes
    // the older one arrive late but still inside the window.
    const Bytes newer = sealed(10, 2);
    ASSERT_TRUE(receive(newer, from));
    ASSERT_TRUE(receive(older, from));
    EXPECT_FALSE(receive(older, from));
}

TEST_F(SackInb, MetaSacksCarryTheirPacket) {
    auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    const auto meta = JioMeta::create(s.ha, s.hb, packet, tx, JioAddr::Ptr(), false);
    auto buf = std::make_shared<Bytes>(*meta->refEncBufPtr());
    // The top bit of the SPI's first byte marks a META sack.
    EXPECT_EQ((*buf)[0] & 0x80, 0x80);
    const auto in = JioSackInb::decryptAndCreateInbSack<JioMeta>(spis, from, buf, nullptr, 0);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->refHipPktPtr()->getPktType(), JipPacket::pktype_UPDATE);
    EXPECT_EQ(in->refHipPktPtr()->toBytes(), packet->toBytes());
    EXPECT_EQ((*buf)[0] & 0x80, 0);  // cleared in the buffer itself
    EXPECT_EQ(rx->alive, 0);         // the router tells the link for META
    EXPECT_EQ(rx->refreshed.size(), 1u);
    // A META sack whose content is no HIP packet.
    const auto junk = JioData::create(s.ha, s.hb, frame(60, 1), tx, JioAddr::Ptr());
    // A valid DATA sack is turned into META by setting the mark after sealing. The receiver clears
    // that bit before it checks the ICV, so the sack still authenticates and fails at parsing,
    // which is the step wanted here.
    auto jb = std::make_shared<Bytes>(*junk->refEncBufPtr());
    (*jb)[0] |= 0x80;
    JprLogCapture log;
    EXPECT_FALSE(JioSackInb::decryptAndCreateInbSack<JioMeta>(spis, from, jb, nullptr, 0));
    EXPECT_TRUE(log.contains("unable to parse META msg into Hip Packet."));
}

TEST_F(SackInb, StartAndLengthSelectPartOfTheBuffer) {
    const Bytes body = sealed(64, 4);
    // Ten filler bytes in front and five behind: a receiver that ignored the start would read 0xEE
    // as the SPI, and one that ignored the length would look for the ICV in the wrong place.
    Bytes framed(10 + body.size() + 5, 0xEE);
    std::copy(body.begin(), body.end(), framed.begin() + 10);
    auto buf = std::make_shared<Bytes>(framed);
    const auto data =
        JioSackInb::decryptAndCreateInbSack<JioData>(spis, JioAddr::Ptr(), buf, buf->data() + 10, body.size());
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->frameData(), data->frameData() + 64), pattern(64, 4));
    EXPECT_TRUE(rx->refreshed.empty());  // no address given
    JprLogCapture log;
    // Counted from offset 10, a length equal to the whole buffer ends 10 bytes past it, so the
    // size check must refuse it before any content is read.
    EXPECT_FALSE(JioSackInb::decryptAndCreateInbSack<JioData>(spis, from, buf, buf->data() + 10, framed.size()));
    EXPECT_TRUE(log.contains("malformed UndecBuf size"));
}

// Within a receive batch the link hears of a run of its DATA sacks from one
// address once; a new address, a META sack in between, a cleared memo or no
// memo at all tell it again. A sack that fails tells nothing and keeps the run.
TEST_F(SackInb, ARunOfDataSacksTellsItsLinkOnce) {
    const JioAddr::Ptr other = JioUdpEndpoint::create(4001, boost::asio::ip::make_address_v4("127.0.0.8"));
    // Returns the bytes by value, since the META sack that owns them is gone once the lambda
    // returns.
    auto metaFromTx = [&] {
        auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
        return *JioMeta::create(s.ha, s.hb, packet, tx, JioAddr::Ptr(), false)->refEncBufPtr();
    };
    enum Kind { Data, BadData, Meta, Clear, NoMemo };
    struct Step {
        Kind kind;
        bool fromOther;
    };
    // A run is compared with the last address alone: from, other, other, from tells the link three
    // times, as going back to the first address starts a new run. With a META sack in between,
    // refreshed reaches 3 but alive 2, because META refreshes the address without reporting
    // liveness here.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int alive;      // recvSackFromPeer calls
        int refreshed;  // refreshPeerAddr calls
    } cases[] = {
        {"one run", {{Data, false}, {Data, false}, {Data, false}}, 1, 1},
        {"a failed sack inside the run", {{Data, false}, {BadData, false}, {Data, false}}, 1, 1},
        {"the address changes", {{Data, false}, {Data, true}, {Data, true}, {Data, false}}, 3, 3},
        {"a META sack in between", {{Data, false}, {Meta, false}, {Data, false}}, 2, 3},
        {"the batch ends in between", {{Data, false}, {Clear, false}, {Data, false}}, 2, 2},
        {"no memo", {{NoMemo, false}, {NoMemo, false}, {NoMemo, false}}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rx->alive = 0;
        rx->refreshed.clear();
        // A new memo per case, or the first DATA sack would continue the previous case's run and
        // go unreported.
        JioInbMemo memo;
        for (const Step& st : c.steps) {
            const JioAddr::Ptr& a = st.fromOther ? other : from;
            switch (st.kind) {
                case Data:
                case NoMemo: {
                    // Sealed anew at every step, because a repeated sack would be dropped as a
                    // replay before the memo mattered.
                    auto buf = std::make_shared<Bytes>(sealed(300, 4));
                    EXPECT_TRUE(JioSackInb::decryptAndCreateInbSack<JioData>(spis, a, buf, nullptr, 0,
                                                                             st.kind == Data ? &memo : nullptr));
                    break;
                }
                case BadData: {
                    Bytes b = sealed(300, 4);
                    // The last byte belongs to the ICV, so this sack finds its link by SPI and
                    // then fails authentication; the memo must come through unchanged.
                    b.back() ^= 1;
                    auto buf = std::make_shared<Bytes>(b);
                    JprLogCapture quiet;
                    EXPECT_FALSE(JioSackInb::decryptAndCreateInbSack<JioData>(spis, a, buf, nullptr, 0, &memo));
                    break;
                }
                case Meta: {
                    auto buf = std::make_shared<Bytes>(metaFromTx());
                    EXPECT_TRUE(JioSackInb::decryptAndCreateInbSack<JioMeta>(spis, a, buf, nullptr, 0, &memo));
                    break;
                }
                case Clear:
                    memo.clear();
                    break;
            }
        }
        EXPECT_EQ(rx->alive, c.alive);
        EXPECT_EQ(static_cast<int>(rx->refreshed.size()), c.refreshed);
    }
}
