// The channel message tree: ids, names and topics in both widths, payload
// extraction, system-message dispatch, and the bytes on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JchCatalog.h"
#include "JchMsg.h"
#include "JchTestMsgs.h"
#include "chan_test_util.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;

namespace {

// Builds the archive setup for one id width. The four message classes are registered one by one,
// while the payload kinds go through the shared helper. A round trip hands the same info to write
// and read, so both sides work from one set of registrations. A refused registration marks the
// test as failed but still returns info.
template <class IdT>
std::shared_ptr<JzaArchBinInfo<IdT>> busPair() {
    auto info = JzaArchBinInfo<IdT>::create();
    EXPECT_EQ(info->template registerSerableClass<JchMsgI<IdT>>(), 0);
    EXPECT_EQ(info->template registerSerableClass<JchMsgSys<IdT>>(), 0);
    EXPECT_EQ(info->template registerSerableClass<JchMsgSysRSub<IdT>>(), 0);
    EXPECT_EQ(info->template registerSerableClass<JchMsgSysRUnsub<IdT>>(), 0);
    EXPECT_EQ(registerAllSerablePayloads(*info, IdT(0)), 0);
    return info;
}

// Serializes through the base pointer, yet the bytes start with the id of the object's own class:
// a plain system message gives 51 50, not just 50. Callers have to spell out the width, as in
// write<std::uint8_t>(...), because template deduction does not convert a pointer to a derived
// message into the base pointer.
template <class IdT>
std::string write(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const std::shared_ptr<const JchMsgI<IdT>>& msg) {
    std::stringbuf buf(std::ios::out | std::ios::binary);
    JzaOutArchBin<IdT> ar(info, &buf);
    gfSerialize(ar, msg, 0);
    // The string is taken while the archive is still alive, so every byte must have reached the
    // buffer by the end of gfSerialize. The result may hold zero bytes, so its size counts, not a
    // terminator.
    return buf.str();
}

// The inverse of write. The message starts as a null pointer and the archive fills it in. The
// caller gets the base type back and must cast, or ask a carrier for its payload, to learn which
// class was built.
template <class IdT>
std::shared_ptr<const JchMsgI<IdT>> read(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const std::string& bytes) {
    std::stringbuf buf(bytes, std::ios::in | std::ios::binary);
    JzaInArchBin<IdT> ar(info, &buf);
    std::shared_ptr<const JchMsgI<IdT>> msg;
    gfSerialize(ar, msg, 0);
    return msg;
}

// Records what a system message asks of its bridge.
template <class IdT>
class RecordingBridge : public JchBridgeI<IdT> {
public:
    // Apart from the two recvInb methods, the overrides only satisfy the interface with fixed
    // answers.
    void sendOutbMsg(const typename JchBridgeI<IdT>::MsgPtr&) override {}
    void recvInbSysRSub(IdT topic) override { calls.push_back("sub " + std::to_string(topic)); }
    void recvInbSysRUnsub(IdT topic) override { calls.push_back("unsub " + std::to_string(topic)); }
    JchTcpEndpoint getLocalEndpt() const override { return JchTcpEndpoint(); }
    JchTcpEndpoint getRemoteEndpt() const override { return JchTcpEndpoint(); }
    bool markAnnounced(IdT) override { return true; }
    bool markWithdrawn(IdT) override { return true; }
    void closeConnection() override {}
    void admit() override {}
    bool isAdmitted() const override { return true; }
    std::size_t queuedBytes() const override { return 0; }
    // Subscribes and unsubscribes share one list, so a test can check their order relative to each
    // other.
    std::vector<std::string> calls;
};

using Msg8 = JchMsgI<std::uint64_t>;
using Msg1 = JchMsgI<std::uint8_t>;

// The 7 given to the remote subscribe and unsubscribe messages goes into their topic list and
// leaves refTopic at 0. A carrier's topic is the id of its payload, and its own id is one higher:
// the tree payload is 0x6E and its carrier 0x6F.
TEST(ChannelMessages, IdsNamesAndTopics) {
    struct Case {
        const char* what;
        std::uint64_t dynamicId;
        std::uint64_t topic;
        std::string name;
    };
    const Case cases[] = {
        {"JchMsgI", JchMsgI<std::uint64_t>().dynamicTypeID(), JchMsgI<std::uint64_t>().refTopic(), Msg8::srefClassName()},
        {"JchMsgSys", JchMsgSys<std::uint64_t>().dynamicTypeID(), JchMsgSys<std::uint64_t>().refTopic(),
         JchMsgSys<std::uint64_t>::srefClassName()},
        {"RSub", JchMsgSysRSub<std::uint64_t>(7).dynamicTypeID(), JchMsgSysRSub<std::uint64_t>(7).refTopic(),
         JchMsgSysRSub<std::uint64_t>::srefClassName()},
        {"RUnsub", JchMsgSysRUnsub<std::uint8_t>(7).dynamicTypeID(), JchMsgSysRUnsub<std::uint8_t>(7).refTopic(),
         JchMsgSysRUnsub<std::uint8_t>::srefClassName()},
        {"tree carrier", JchMsgUsr<std::uint64_t, JchTkTree>().dynamicTypeID(),
         JchMsgUsr<std::uint64_t, JchTkTree>().refTopic(), JchMsgUsr<std::uint64_t, JchTkTree>::srefClassName()},
        {"status carrier, 1-byte", JchMsgUsr<std::uint8_t, JchTkStatus>().dynamicTypeID(),
         JchMsgUsr<std::uint8_t, JchTkStatus>().refTopic(), JchMsgUsr<std::uint8_t, JchTkStatus>::srefClassName()},
    };
    const Case expected[] = {
        {"JchMsgI", 0x50, 0, "JchMsgI Class"},
        {"JchMsgSys", 0x51, 0, "JchMsgSys Class"},
        {"RSub", 0x52, 0, "JchMsgSysRSub Class"},
        {"RUnsub", 0x53, 0, "JchMsgSysRUnsub Class"},
        {"tree carrier", 0x6F, 0x6E, "chantest::JchTkTree_Carrier"},
        {"status carrier, 1-byte", 0x69, 0x68, "chantest::JchTkStatus_Carrier"},
    };
    // Rows are paired by index and the bound comes from cases alone. A new row must go into both
    // tables at the same position, or the loop compares the wrong rows or reads past the end of
    // expected.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].dynamicId, expected[i].dynamicId) << cases[i].what;
        EXPECT_EQ(cases[i].topic, expected[i].topic) << cases[i].what;
        EXPECT_EQ(cases[i].name, expected[i].name) << cases[i].what;
    }
    // The traits give the topic name and carrier id without building a message. The topic name is
    // the payload's class name without the _Carrier ending.
    EXPECT_EQ(JchMsgUTraits<JchTkAnswer>::srefTopicNAME(), "chantest::JchTkAnswer");
    EXPECT_EQ(JchMsgUTraits<JchTkPing>::srefCarrierID<std::uint8_t>(), 0x65);
    EXPECT_EQ(JchMsgUTraits<JchTkLarge>::srefCarrierID<std::uint64_t>(), 0x6Du);
}

TEST(ChannelMessages, PayloadComesOutOnlyOfItsOwnCarrier) {
    auto payload = JchTkAnswer::create(7, "seven");
    std::shared_ptr<const Msg1> own = std::make_shared<JchMsgUsr<std::uint8_t, JchTkAnswer>>(payload);
    // Holds the same 7 and "seven" as the first message, so nothing but the payload's class can
    // tell the two apart.
    std::shared_ptr<const Msg1> other =
        std::make_shared<JchMsgUsr<std::uint8_t, JchTkStatus>>(JchTkStatus::create(7, "seven"));
    std::shared_ptr<const Msg1> sys = JchMsgSysRSub<std::uint8_t>::create(3);

    using Carrier = JchMsgUsr<std::uint8_t, JchTkAnswer>;
    EXPECT_EQ(Carrier::getPayloadPtr(own).get(), payload.get()) << "the payload itself, not a copy";
    EXPECT_FALSE(Carrier::getPayloadPtr(other));
    EXPECT_FALSE(Carrier::getPayloadPtr(sys));
    // A null message gives an empty result, just as a foreign one does, so a handler can test the
    // returned pointer once for both cases.
    EXPECT_FALSE(Carrier::getPayloadPtr(std::shared_ptr<const Msg1>()));
}

TEST(ChannelMessages, SystemMessagesDispatchTheirTopicsInOrder) {
    RecordingBridge<std::uint64_t> bridge;
    auto sub = JchMsgSysRSub<std::uint64_t>::create();
    sub->inboundDispatch(bridge);
    EXPECT_TRUE(bridge.calls.empty()) << "an empty list calls nothing";

    // The topics are dispatched as they stand in the list at the time of the call, so filling
    // mTopics after creation is enough.
    sub->mTopics = {162, 164, 174};
    sub->inboundDispatch(bridge);
    JchMsgSysRUnsub<std::uint64_t>(164).inboundDispatch(bridge);
    // The plain system message carries no topics and must add nothing, which is why the expected
    // list ends with "unsub 164".
    JchMsgSys<std::uint64_t>().inboundDispatch(bridge);
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"sub 162", "sub 164", "sub 174", "unsub 164"}));
}

// Class ids run from the message's own class to the base, so a remote subscribe opens with 52 51
// 50. After the 21 (33 in decimal) comes a two-byte count, high byte first: 00 00 for an empty
// list, 00 01 for one topic. Ids and topics take eight bytes or one depending on the width, but
// the count stays at two. Topic 162 is A2 in the 1-byte form.
TEST(ChannelMessages, WireFormsInBothWidths) {
    auto info8 = busPair<std::uint64_t>();
    auto info1 = busPair<std::uint8_t>();
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // In the small carrier, 65 50 64 are the ids of the carrier, the base message and the payload.
    // The code 258 follows the 05 as 01 02, high byte first, and "hi" ends the message as length
    // 00 02 and characters 68 69. The empty carrier is just its three 8-byte ids, hence 24 bytes.
    const Case cases[] = {
        {"empty remote subscribe, 8-byte", write<std::uint64_t>(info8, JchMsgSysRSub<std::uint64_t>::create()),
         h8(0x52) + " " + h8(0x51) + " " + h8(0x50) + " " + h8(33) + " 00 00"},
        {"remote subscribe of 162, 8-byte", write<std::uint64_t>(info8, JchMsgSysRSub<std::uint64_t>::create(162)),
         h8(0x52) + " " + h8(0x51) + " " + h8(0x50) + " " + h8(33) + " 00 01 " + h8(11) + " " + h8(162)},
        {"remote subscribe of 162, 1-byte", write<std::uint8_t>(info1, JchMsgSysRSub<std::uint8_t>::create(162)),
         "52 51 50 21 00 01 03 A2"},
        {"remote unsubscribe of 5, 1-byte", write<std::uint8_t>(info1, JchMsgSysRUnsub<std::uint8_t>::create(5)),
         "53 51 50 21 00 01 03 05"},
        {"plain system message", write<std::uint8_t>(info1, std::make_shared<JchMsgSys<std::uint8_t>>()), "51 50"},
        {"empty carrier (24 bytes)",
         write<std::uint64_t>(info8, std::make_shared<JchMsgUsr<std::uint64_t, JchTkEmpty>>(JchTkEmpty::create())),
         h8(0x61) + " " + h8(0x50) + " " + h8(0x60)},
        {"small carrier, 1-byte",
         write<std::uint8_t>(info1, std::make_shared<JchMsgUsr<std::uint8_t, JchTkPing>>(JchTkPing::create(258, "hi"))),
         "65 50 64 05 01 02 20 00 02 68 69"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.bytes), c.expected) << c.what;
}

TEST(ChannelMessages, SystemMessagesReadBack) {
    auto info = busPair<std::uint64_t>();
    auto sub = JchMsgSysRSub<std::uint64_t>::create();
    // Descending on purpose as test data: a reader or writer that sorted the topics would fail the
    // comparison below.
    sub->mTopics = {164, 162};
    // The cast gives null if the reader built another class, and the assertion then stops the test
    // before back is used.
    auto back = std::dynamic_pointer_cast<const JchMsgSysRSub<std::uint64_t>>(read<std::uint64_t>(info, write<std::uint64_t>(info, sub)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mTopics, (std::vector<std::uint64_t>{164, 162}));
    EXPECT_EQ(back->refTopic(), 0u);
}

// Every shape of the catalogue comes back whole and as its own class, in
// both widths: the tests that carry these messages over sockets rely on it.
template <class IdT>
class CatalogueShapes : public ::testing::Test {};
using Widths = ::testing::Types<std::uint64_t, std::uint8_t>;
// Runs each typed test of this suite twice, once with 8-byte and once with 1-byte ids.
TYPED_TEST_SUITE(CatalogueShapes, Widths);

TYPED_TEST(CatalogueShapes, ReadBackWhole) {
    using IdT = TypeParam;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;
    auto info = busPair<IdT>();
    auto roundTrip = [&](const MsgPtr& m) { return read<IdT>(info, write<IdT>(info, m)); };
    const std::string blob(65000, 'b');

    using EmptyCarrier = JchMsgUsr<IdT, JchTkEmpty>;
    // An empty payload has no fields to compare, so a non-null result is the whole proof that its
    // class came back.
    EXPECT_TRUE(EmptyCarrier::getPayloadPtr(roundTrip(std::make_shared<EmptyCarrier>(JchTkEmpty::create()))));

    using PushCarrier = JchMsgUsr<IdT, JchTkPush>;
    using AskCarrier = JchMsgUsr<IdT, JchTkAsk>;
    // 65535 sets all sixteen bits of an unsigned 16-bit value, so a code that was cut short or
    // sign-extended on the way would show.
    const MsgPtr pushBack = roundTrip(std::make_shared<PushCarrier>(JchTkPush::create(65535, "pushed")));
    auto small = PushCarrier::getPayloadPtr(pushBack);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->getCode(), 65535);
    EXPECT_EQ(small->refText(), "pushed");
    EXPECT_FALSE(AskCarrier::getPayloadPtr(pushBack)) << "another small kind is another class";

    for (std::uint32_t seq : {0u, 1u, 16u, 0xFFFFFFFFu}) {
        using LargeCarrier = JchMsgUsr<IdT, JchTkLarge>;
        auto large = LargeCarrier::getPayloadPtr(roundTrip(std::make_shared<LargeCarrier>(JchTkLarge::create(seq, blob))));
        ASSERT_TRUE(large) << seq;
        EXPECT_TRUE(large->matches(seq, blob)) << seq;
        // A control that matches really looks at the sequence number. For 0xFFFFFFFF the unsigned
        // addition wraps, so the value to be rejected is 0.
        EXPECT_FALSE(large->matches(seq + 1, blob)) << seq;
    }

    // The first element names the pair type because the bare braces after it cannot be used to
    // deduce one. The shapes are no branches, one branch without leaves, and three branches with
    // four leaves each.
    for (auto [branches, leaves] : {std::pair<int, int>{0, 0}, {1, 0}, {3, 4}}) {
        const auto sent = JchTkTree::create("t", branches, leaves);
        using TreeCarrier = JchMsgUsr<IdT, JchTkTree>;
        auto tree = TreeCarrier::getPayloadPtr(roundTrip(std::make_shared<TreeCarrier>(sent)));
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->text(), sent->text());
        EXPECT_EQ(tree->refBranches().size(), static_cast<std::size_t>(branches));
    }
    // Pins the text form that the loop above relies on when it compares trees. With two branches
    // of two leaves, b0 holds 0 and then 0,1, while b1 holds 100 and then 100,101, so a leaf moved
    // to another branch changes the text.
    EXPECT_EQ(JchTkTree::create("t", 2, 2)->text(), "t[b0(l0:0)(l1:0,1)][b1(l0:100)(l1:100,101)]");
}

}  // namespace
