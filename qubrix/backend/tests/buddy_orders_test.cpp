// The front ends' buddy orders reach the buddy manager's calls through one
// table: the bus's order numbers are not the buddy protocol's operation
// numbers, and a mix-up would turn an acceptance into a cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JprLog.h"
#include "JprLogCapture.h"
#include "QbxBuddyOrders.h"

using namespace jelvan;

namespace {

// Records which of the manager's calls an order made, with its name.
struct RecordingMgr {
    std::vector<std::string> calls;
    int onLocalMeInvitePeer(const std::string& name) { return note("invite " + name, 11); }
    int onLocalMeAcceptPeer(const std::string& name) { return note("accept " + name, 12); }
    int onLocalMeRejectPeer(const std::string& name) { return note("reject " + name, 13); }
    int onLocalMeSunderOrCancelPal(const std::string& name) { return note("sunder-or-cancel " + name, 14); }
    int note(const std::string& call, int result) {
        calls.push_back(call);
        return result;
    }
};

TEST(BuddyOrders, EachBusOrderCodeMakesItsOneManagerCallAndHandsBackItsResult) {
    struct Case {
        std::uint16_t code;
        std::string call;  // empty: none
        int result;
    } cases[] = {
        {1, "invite bob", 11}, {2, "accept bob", 12}, {3, "reject bob", 13}, {4, "sunder-or-cancel bob", 14},
        {0, "", -1},           {5, "", -1},           {0xFFFF, "", -1},
    };
    for (const Case& c : cases) {
        RecordingMgr mgr;
        testsupport::JprLogCapture log;
        EXPECT_EQ(QbxBuddyOrders<RecordingMgr>::run(mgr, c.code, "bob"), c.result) << c.code;
        if (c.call.empty()) {
            EXPECT_TRUE(mgr.calls.empty()) << c.code;
            EXPECT_TRUE(log.contains("unknown F2BdoCARIS operation: " + std::to_string(c.code) + " (bob)")) << c.code;
        } else {
            EXPECT_EQ(mgr.calls, std::vector<std::string>{c.call}) << c.code;
        }
    }
}

TEST(BuddyOrders, TheBusCodesAreTheFrontEndsOwnNotTheProtocolsOperations) {
    // The codes a front end sends, by name: 2 is accept here, where the
    // buddy protocol's 2 is cancel and its 3 accept.
    EXPECT_EQ(JcsF2BdoCARIS::OP_INVITE, 1);
    EXPECT_EQ(JcsF2BdoCARIS::OP_ACCEPT, 2);
    EXPECT_EQ(JcsF2BdoCARIS::OP_REJECT, 3);
    EXPECT_EQ(JcsF2BdoCARIS::OP_REMOVE, 4);
    RecordingMgr mgr;
    QbxBuddyOrders<RecordingMgr>::run(mgr, JcsF2BdoCARIS::OP_ACCEPT, "carol");
    QbxBuddyOrders<RecordingMgr>::run(mgr, JcsF2BdoCARIS::OP_REMOVE, "dave");
    EXPECT_EQ(mgr.calls, (std::vector<std::string>{"accept carol", "sunder-or-cancel dave"}));
}

}  // namespace
