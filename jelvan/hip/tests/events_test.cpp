/*
 * Checks that a received packet becomes an event of the class for its packet type, and that the
 * event owns the packet from then on. The factory returns an empty pointer and logs a line for a
 * type it does not route. Ownership is watched through a weak pointer, which must expire only when
 * the last reference to the event is gone.
 */
#include <gtest/gtest.h>

#include "HipTestBytes.h"
#include "JevApp.h"
#include "JevRecvHipPkt.h"
#include "JprLogCapture.h"
#include "JscEventFactory.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprLogCapture;

TEST(JscEventFactory, OneEventClassPerRoutedType) {
    const std::set<int> withEvent = {1, 2, 3, 4, 16, 18, 19, 66, 67, 68, 70, 71, 72, 73, 74};
    for (int type = 0; type <= 255; ++type) {
        // The header check passes 1..75 (bit 7 ignored); build directly for the others.
        auto p = JipPacket::createBlank(static_cast<JipPacket::PacketType>(type), hit(1), hit(2));
        JprLogCapture log;
        const auto ev = JscEventFactory::createRecvEvent(p);
        if (withEvent.count(type)) {
            EXPECT_TRUE(ev) << type;
        } else {
            EXPECT_FALSE(ev) << type;
            EXPECT_TRUE(log.contains("unknown Packet Type: " + std::to_string(type) + ".")) << type;
        }
    }
    const auto r1 = JscEventFactory::createRecvEvent(JipPacket::createBlank(JipPacket::pktype_R1, hit(1), hit(2)));
    EXPECT_NE(dynamic_cast<const JevRecvHipPkt<2>*>(r1.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const JevRecvHipPkt<1>*>(r1.get()), nullptr);
}

TEST(JscEventFactory, EventKeepsItsPacketAlive) {
    std::weak_ptr<JipPacket> weak;
    JscEventFactory::EventPtr ev;
    {
        // This local pointer dies with the block, which leaves the event as the packet's only
        // owner.
        auto p = parse(packet(1, {}));
        weak = p;
        ev = JscEventFactory::createRecvEvent(p);
    }
    EXPECT_FALSE(weak.expired());
    const auto* e = dynamic_cast<const JevRecvHipPkt<1>*>(ev.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->refPacket()->getPktType(), 1);
    // A second reference to the same event: resetting ev alone must not release the packet.
    auto clone = ev->intrusive_from_this();
    ev.reset();
    EXPECT_FALSE(weak.expired());
    clone.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(JevApp, EventsAreMade) {
    EXPECT_TRUE(JevAppOPEN::create());
    EXPECT_TRUE(JevAppCLOSE::create());
    EXPECT_TRUE(JevRecvSack::create());
}
