// JcmParams: the RELAYED parameter of a sack relaying carries. A sack goes
// relayed only in its sealed wire form.
#include <gtest/gtest.h>

#include "JcmParams.h"
#include "JcmTestKit.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JpcException.h"
#include "JprLogCapture.h"

using namespace jcmtest;
using jelvan::testsupport::JprLogCapture;

TEST(RelayedParam, OnlyASealedSackIsRelayed) {
    const auto a = peer(1), b = peer(2);
    const auto frame = std::make_shared<Bytes>(Bytes(60, 0x5A));
    // A sack that carries nothing gives no parameter; one of no association
    // cannot come from a peer (received sacks are opened, never relayed
    // again): sealing it is a fault of this host.
    enum Outcome { NONE, BROKEN_INVARIANT };
    struct Case {
        const char* name;
        JioSack::ConstPtr sack;
        Outcome outcome;
    } cases[] = {
        {"DATA sack with an empty frame",
         JioData::create(a, b, std::make_shared<Bytes>(), JioLinkIf::ConstPtr(), JioAddr::Ptr()), NONE},
        {"DATA sack of no association", JioData::create(a, b, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr()),
         BROKEN_INVARIANT},
        {"META sack of no association",
         JioMeta::create(a, b, JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, a, b), JioLinkIf::ConstPtr(),
                         JioAddr::Ptr(), false),
         BROKEN_INVARIANT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.sack);
        if (c.outcome == BROKEN_INVARIANT) {
            EXPECT_THROW(JcmParams::createRelayed(*c.sack), JpcException);
            continue;
        }
        JprLogCapture log;
        EXPECT_FALSE(JcmParams::createRelayed(*c.sack));
        EXPECT_FALSE(log.contains("error encryting data")) << log.text();
    }
}
