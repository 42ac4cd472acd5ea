// The texts of qubrix-cli: the buddy list byte for byte, replies and their outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "JipTestKit.h"
#include "QbxCliText.h"

using namespace jelvan;
using namespace qbxcli;

namespace {

using hiptest::filledHit;

// 203.0.113.x as the back end fills the field: the first number is the top
// byte (boost::asio::ip::address_v4::to_uint()).
std::uint32_t vip(std::uint8_t last) { return (203u << 24) | (0u << 16) | (113u << 8) | last; }

TEST(CliBuddyList, IsWrittenByteForByte) {
    const JcsHitPtr me = filledHit(0x11);
    const JcsHitPtr meCopy = filledHit(0x11);  // the same 16 bytes, another object
    JcsAmigoList::Amigos amigos{
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, filledHit(0x22), "bob", {}, 0),
        JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, filledHit(0x23), "laptop", {}, vip(7)),
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_PENDING, false, filledHit(0x33), "carol", {}, 0),
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_WAITING, false, filledHit(0x44), "dave", {}, 0),
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_PROBING, false, filledHit(0x45), "erin", {}, 0),
        JcsAmigo(CHUM_OBJ_USER, static_cast<ChumStatusType>(9), false, filledHit(0x46), "fay", {}, 0),
        JcsAmigo(static_cast<ChumObjType>(7), CHUM_ST_ONLINE, false, filledHit(0x47), "odd", {}, 0),
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, meCopy, "alice", {}, 0),
        JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, filledHit(0x12), "MyComputer", {}, vip(200)),
    };
    const auto list = JcsAmigoList::create(amigos, "203.0.113.200", 0, 0, false, me, filledHit(0x12));
    EXPECT_EQ(buddyListText(*list),
              "My Buddy List:\n"
              "    +--- bob \n"
              "    |     +--- laptop [203.0.113.7]\n"
              "    +--- carol (pending)\n"
              "    +--- dave (waiting)\n"
              "    +--- erin (probing)\n"
              "    +--- fay (unknown)\n"
              "    +--- alice [ME]\n"
              "          +--- MyComputer [203.0.113.200]\n"
              "\n");
}

TEST(CliBuddyList, OfflineOwnUserShowsBothMarks) {
    const JcsHitPtr me = filledHit(0x11);
    JcsAmigoList::Amigos amigos{JcsAmigo(CHUM_OBJ_USER, CHUM_ST_OFFLINE, false, me, "alice", {}, 0)};
    EXPECT_EQ(buddyListText(*JcsAmigoList::create(amigos, "", 0, 0, false, me, me)),
              "My Buddy List:\n    +--- alice (offline)[ME]\n\n");
}

TEST(CliReplies, OrdersGiveRepliesByCommandKeyAndCategory) {
    struct Case {
        const char* name;
        JuiOrder::Ptr order;
        const char* key;
        bool replies;
        const char* text;
    } cases[] = {
        {"attach failed", JuiOrder::create(JuiOrder::CMD_ATTACH_FAILED, "no", 0), "", true, "NOTICE: no"},
        {"session failed", JuiOrder::create(JuiOrder::CMD_SESSION_FAILED, "idle", 0), "", true, "NOTICE: idle"},
        {"logged in", JuiOrder::create(JuiOrder::CMD_LOGGED_IN, "203.0.113.9", 0), "", true, "NOTICE: 203.0.113.9"},
        {"logged in, list", JuiOrder::create(JuiOrder::CMD_LOGGED_IN, "x", 0), "list", false, ""},
        {"notice event", JuiOrder::create(3, JuiOrder::CMD_USER_EVENT, "t", "hello", EAC_NONE, 0), "", false, ""},
        {"warning event", JuiOrder::create(4, JuiOrder::CMD_USER_EVENT, "t", "bad pw", EAC_NONE, 0), "", true,
         "WARNING: bad pw"},
        {"error", JuiOrder::create(5, JuiOrder::CMD_ERROR, "t", "broke", EAC_NONE, 0), "", true, "ERROR: broke"},
        {"fatal", JuiOrder::create(6, JuiOrder::CMD_FATAL, "t", "dead", EAC_NONE, 0), "", true,
         "CRITICAL ERROR: dead"},
        {"progress", JuiOrder::create(JuiOrder::CMD_PROGRESS, "joining", 20), "", false, ""},
        {"app progress", JuiOrder::create(8, JuiOrder::CMD_APP_PROGRESS, "t", "50::x", EAC_NONE, 0), "", false, ""},
        {"exit", JuiOrder::create(JuiOrder::CMD_EXIT, "", 0), "", true, "NOTICE: "},
        {"list, no key", JuiOrder::create(JuiOrder::CMD_BUDDY_LIST, "", 0), "", false, ""},
    };
    for (const Case& c : cases) {
        CliReply r;
        EXPECT_EQ(replyFor(*c.order, c.key, r), c.replies) << c.name;
        if (c.replies) {
            EXPECT_EQ(r.text, c.text) << c.name;
        }
    }
}

TEST(CliReplies, TimeoutsAndFailureOrdersFailTheCommand) {
    const std::string closed = "NOTICE: System Message: \nConnection to local Qubrix Service is closed.";
    struct Case {
        int command;
        std::string text;
        CliCommandKind kind;
        bool failure;
    } cases[] = {
        {0, "timeout error", CliCommandKind::Login, true},
        {0, "timeout error", CliCommandKind::Stop, true},
        {0, "timeout error", CliCommandKind::Buddy, true},  // no list came
        {0, "timeout error", CliCommandKind::BuddyOrder, true},  // no effect showed
        {7, "My Buddy List:\n\n", CliCommandKind::BuddyOrder, false},  // the effect showed
        {4, "ERROR: The user 'bob' already exists in your list.", CliCommandKind::BuddyOrder, true},
        {8, "ERROR: x", CliCommandKind::BuddyOrder, true},
        {1, "NOTICE: x", CliCommandKind::Stop, true},
        {2, "NOTICE: x", CliCommandKind::Login, true},
        {3, "NOTICE: x", CliCommandKind::Login, false},
        {4, "WARNING: x", CliCommandKind::Buddy, true},
        {7, "My Buddy List:\n\n", CliCommandKind::Buddy, false},
        {8, "ERROR: x", CliCommandKind::Login, true},
        {9, "CRITICAL ERROR: x", CliCommandKind::Stop, true},
        {9, closed, CliCommandKind::Stop, false},
        {9, closed, CliCommandKind::Login, true},
        {10, "NOTICE: ", CliCommandKind::Stop, false},
        {10, "NOTICE: ", CliCommandKind::Login, true},
    };
    for (const Case& c : cases) {
        CliReply r;
        r.command = c.command;
        r.text = c.text;
        EXPECT_EQ(replyIsFailure(r, c.kind), c.failure) << c.command << " " << c.text;
    }
}

// Alice's list with bob in the given status (none: not listed).
std::shared_ptr<JcsAmigoList> listWithBob(int bobStatus) {
    const JcsHitPtr me = filledHit(0x11);
    JcsAmigoList::Amigos amigos;
    if (bobStatus >= 0) {
        amigos.emplace_back(CHUM_OBJ_USER, static_cast<ChumStatusType>(bobStatus), false, filledHit(0x22), "bob",
                            JcsAmigo::AppList{}, 0);
    }
    // A machine of that name is no user of it.
    amigos.emplace_back(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, filledHit(0x12), "carol", JcsAmigo::AppList{},
                        vip(200));
    amigos.emplace_back(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, me, "alice", JcsAmigo::AppList{}, 0);
    return JcsAmigoList::create(amigos, "203.0.113.200", 0, 0, false, me, filledHit(0x12));
}

constexpr int kNotListed = -1;

TEST(CliBuddyOrder, AListShowsTheEffectOfEachOrder) {
    using Op = JcsF2BdoCARIS;
    struct Case {
        Op::OpType op;
        const char* peer;
        int bob;  // bob's status in the list
        bool shows;
    } cases[] = {
        {Op::OP_INVITE, "bob", CHUM_ST_PENDING, true},
        {Op::OP_INVITE, "bob", CHUM_ST_WAITING, false},
        {Op::OP_INVITE, "bob", kNotListed, false},
        {Op::OP_ACCEPT, "bob", CHUM_ST_OFFLINE, true},
        {Op::OP_ACCEPT, "bob", CHUM_ST_ONLINE, true},
        {Op::OP_ACCEPT, "bob", CHUM_ST_WAITING, false},
        {Op::OP_ACCEPT, "bob", CHUM_ST_PENDING, false},
        {Op::OP_ACCEPT, "bob", kNotListed, false},
        {Op::OP_REJECT, "bob", kNotListed, true},
        {Op::OP_REJECT, "bob", CHUM_ST_WAITING, false},
        {Op::OP_REMOVE, "bob", kNotListed, true},
        {Op::OP_REMOVE, "bob", CHUM_ST_PENDING, false},
        {Op::OP_REMOVE, "bob", CHUM_ST_OFFLINE, false},
        {Op::OP_REMOVE, "carol", kNotListed, true},   // a machine's name: no user entry
        {Op::OP_INVITE, "carol", kNotListed, false},
        {Op::OP_ACCEPT, "alice", kNotListed, false},  // my own entry is never the peer
        {Op::OP_INVITE, "Bob", CHUM_ST_PENDING, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listShowsEffect(*listWithBob(c.bob), BuddyOrder{c.op, c.peer}), c.shows)
            << c.op << " " << c.peer << " " << c.bob;
    }
}

TEST(CliBuddyOrder, ARefusalNamesThePeer) {
    using Op = JcsF2BdoCARIS;
    struct Case {
        Op::OpType op;
        const char* peer;
        const char* text;
        bool refuses;
    } cases[] = {
        {Op::OP_INVITE, "bob", "The user 'bob' already exists in your list.\nPlease try a different username.", true},
        {Op::OP_ACCEPT, "bob", "Unable to accept 'bob'\n\nReason: there is no invitation from 'bob' to answer.",
         true},
        {Op::OP_ACCEPT, "bo", "Unable to accept 'bob'\n\nReason: there is no invitation from 'bob' to answer.",
         false},
        {Op::OP_REJECT, "carol", "Unable to reject 'bob'\n\nReason: there is no invitation from 'bob' to answer.",
         false},
        {Op::OP_INVITE, "", "The user name cannot be empty.", true},
        {Op::OP_INVITE, "bob", "The user name cannot be empty.", false},
        {Op::OP_REMOVE, "alice", "You cannot remove yourself from the list.", true},
        {Op::OP_INVITE, "alice", "You cannot remove yourself from the list.", false},
        {Op::OP_REMOVE, "bob", "cannot attach: Qubrix is shutting down", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusesOrder(c.text, BuddyOrder{c.op, c.peer}), c.refuses) << c.peer << ": " << c.text;
    }
}

// What a delete of bob makes of the orders its proxy delivers: the list
// before it, then only its own answers.
TEST(CliBuddyOrder, OnlyTheOrdersOwnAnswersEndIt) {
    const auto listed = listWithBob(CHUM_ST_OFFLINE);
    const auto gone = listWithBob(kNotListed);
    const auto list = JuiOrder::create(JuiOrder::CMD_BUDDY_LIST, "", 0);
    const auto loggedIn = JuiOrder::create(JuiOrder::CMD_LOGGED_IN, "203.0.113.9", 0);
    const auto alert = [](int category, JuiOrder::CommandType command, const std::string& text) {
        return JuiOrder::create(category, command, "t", text, EAC_NONE, 0);
    };
    const auto notice = alert(3, JuiOrder::CMD_USER_EVENT, "news");
    const auto otherAlert = alert(4, JuiOrder::CMD_USER_EVENT, "Unable to reject 'carol'");
    const auto refusal = alert(4, JuiOrder::CMD_USER_EVENT, "Cannot remove 'bob' from Buddy List");
    const auto otherError = alert(5, JuiOrder::CMD_ERROR, "broke");
    const auto exited = JuiOrder::create(JuiOrder::CMD_EXIT, "", 0);
    const auto progress = JuiOrder::create(JuiOrder::CMD_PROGRESS, "x", 0);
    struct Step {
        JuiOrder::Ptr order;
        const JcsAmigoList* list;
        bool sent;           // the order has been sent
        const char* reply;   // nullptr: none
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"deleted", {{list, listed.get(), false, ""}, {list, gone.get(), true, "list"}}},
        {"another front end attaches first",
         {{list, listed.get(), false, ""},
          {loggedIn, nullptr, true, nullptr},
          {list, listed.get(), true, nullptr},
          {notice, nullptr, true, nullptr},
          {otherAlert, nullptr, true, nullptr},
          {otherError, nullptr, true, nullptr},
          {progress, nullptr, true, nullptr},
          {list, gone.get(), true, "list"}}},
        {"never listed: no list shows a deletion",
         {{list, gone.get(), false, ""}, {loggedIn, nullptr, true, nullptr}, {list, gone.get(), true, nullptr}}},
        {"gone before the order, back and gone again",
         {{list, listed.get(), false, ""},
          {list, gone.get(), false, nullptr},
          {list, listed.get(), true, nullptr},
          {list, gone.get(), true, "list"}}},
        {"refused",
         {{list, gone.get(), false, ""}, {refusal, nullptr, true, "WARNING: Cannot remove 'bob' from Buddy List"}}},
        {"a refusal before the order is another's",
         {{list, listed.get(), false, ""}, {refusal, nullptr, false, nullptr}}},
        {"the back end ends", {{list, listed.get(), false, ""}, {exited, nullptr, true, "NOTICE: "}}},
        {"not online", {{exited, nullptr, false, "NOTICE: "}}},
        {"a list order without a list", {{list, nullptr, false, nullptr}}},
    };
    for (const Case& c : cases) {
        BuddyOrderWatch watch(BuddyOrder{JcsF2BdoCARIS::OP_REMOVE, "bob"});
        int i = 0;
        for (const Step& s : c.steps) {
            if (s.sent) watch.orderSent();
            CliReply r;
            const bool replied = watch.replyFor(*s.order, s.list, r);
            EXPECT_EQ(replied, s.reply != nullptr) << c.name << " step " << i;
            if (replied && s.reply) {
                EXPECT_EQ(r.command, s.order->getCommand()) << c.name << " step " << i;
                EXPECT_EQ(r.text, std::string(s.reply) == "list" ? buddyListText(*s.list) : std::string(s.reply))
                    << c.name << " step " << i;
            }
            ++i;
        }
    }
}

// A join that timed out names the network and the seeds that were tried and
// how to name another network, with one that is installed (never the one
// just tried); every other reply, and a progress line, gets no hint.
TEST(CliReplies, AJoinTimeoutNamesTheNetworkAndTheSeedsTried) {
    const std::string timeout = "ERROR: Timeout waiting for connecting to network";
    const std::vector<std::string> seed = {"198.51.100.1:443/udp"};
    struct Case {
        const char* name;
        std::string text;
        bool final;
        JoinTried tried;
        std::string hint;  // empty: none
    } cases[] = {
        {"a named network", timeout, true, {"mynet", false, seed, {"mynet", "othernet"}},
         "The network tried was 'mynet', through its seed 198.51.100.1:443/udp; to log in to another network, "
         "name it with QUBRIX_NETWORK, e.g. QUBRIX_NETWORK=othernet qubrix-cli start USER"},
        {"the built-in network", timeout, true, {"qubrix-default", true, seed, {"mynet"}},
         "The network tried was 'qubrix-default' (the built-in one, used when QUBRIX_NETWORK is not set), through "
         "its seed 198.51.100.1:443/udp; to log in to another network, name it with QUBRIX_NETWORK, e.g. "
         "QUBRIX_NETWORK=mynet qubrix-cli start USER"},
        {"two seeds", timeout, true, {"mynet", false, {"198.51.100.1:443/udp", "198.51.100.2:443/udp"}, {"lab"}},
         "The network tried was 'mynet', through its seeds 198.51.100.1:443/udp; 198.51.100.2:443/udp; to log in "
         "to another network, name it with QUBRIX_NETWORK, e.g. QUBRIX_NETWORK=lab qubrix-cli start USER"},
        {"no seed contacted", timeout, true, {"mynet", false, {}, {"mynet", "lab"}},
         "The network tried was 'mynet', and no seed of it could be contacted; to log in to another network, name "
         "it with QUBRIX_NETWORK, e.g. QUBRIX_NETWORK=lab qubrix-cli start USER"},
        {"only the one tried installed", timeout, true, {"mynet", false, seed, {"mynet"}},
         "The network tried was 'mynet', through its seed 198.51.100.1:443/udp; no other network is installed "
         "here; without QUBRIX_NETWORK the built-in one is used"},
        {"the built-in one alone", timeout, true, {"qubrix-default", true, seed, {}},
         "The network tried was 'qubrix-default' (the built-in one, used when QUBRIX_NETWORK is not set), through "
         "its seed 198.51.100.1:443/udp; no other network is installed here (a network is a directory under "
         "networks/ beside qubrix-cli, named with QUBRIX_NETWORK=NAME)"},
        {"another timeout", "ERROR: Timeout waiting for login to finish", true, {"mynet", false, seed, {"lab"}}, ""},
        {"the front end's own", "timeout error", true, {"mynet", false, seed, {"lab"}}, ""},
        {"a progress line", timeout, false, {"mynet", false, seed, {"lab"}}, ""},
    };
    for (const Case& c : cases) {
        CliReply r;
        r.text = c.text;
        r.final = c.final;
        EXPECT_EQ(joinTimeoutHint(r, c.tried), c.hint) << c.name;
    }
}

// The seeds a log-in tried are read from the back end's progress lines, once each.
TEST(CliReplies, TheSeedsTriedComeFromTheProgressLines) {
    JoinTried tried;
    const auto line = [](const std::string& text, bool final) {
        CliReply r;
        r.text = text;
        r.final = final;
        return r;
    };
    tried.noteSeeds(line("[20%] joining the network ...", false));
    tried.noteSeeds(line("contacting seed 198.51.100.1:443/udp ...", false));
    tried.noteSeeds(line("no seed has answered yet; waiting for an answer ...", false));
    tried.noteSeeds(line("contacting seed 198.51.100.1:443/udp ...", false));
    tried.noteSeeds(line("contacting seed 198.51.100.9:443/udp ...", true));  // a reply names none
    tried.noteSeeds(line("contacting seed 203.0.113.5:443/udp ...", false));
    EXPECT_EQ(tried.seeds, (std::vector<std::string>{"198.51.100.1:443/udp", "203.0.113.5:443/udp"}));
}

// A log-in shows its progress and notices as they come (none of them is a
// reply); the wait after a state covers the back end's limit for it, so the
// back end's own reason for a failure arrives before the front end gives up.
TEST(CliProgress, LinesAndWaitsOfALogIn) {
    struct Case {
        const char* name;
        JuiOrder::Ptr order;
        const char* key;
        bool prints;
        const char* text;
        int wait;
    } cases[] = {
        {"joining", JuiOrder::create(JuiOrder::CMD_PROGRESS, "", 20), "", true, "[20%] joining the network ...", 50},
        {"logging in", JuiOrder::create(JuiOrder::CMD_PROGRESS, "", 40), "", true,
         "[40%] network joined; logging in ...", 40},
        {"interface", JuiOrder::create(JuiOrder::CMD_PROGRESS, "203.0.113.9", 60), "", true,
         "[60%] logged in; opening the virtual network interface ... (203.0.113.9)", 50},
        {"pairing", JuiOrder::create(JuiOrder::CMD_PROGRESS, "", 80), "", true, "[80%] pairing with buddies ...", 50},
        {"progress text", JuiOrder::create(JuiOrder::CMD_PROGRESS, "probing seeds", 0), "", true, "probing seeds", 0},
        {"empty progress text", JuiOrder::create(JuiOrder::CMD_PROGRESS, "", 0), "", false, "", 0},
        {"news", JuiOrder::create(3, JuiOrder::CMD_USER_EVENT, "t", "Welcome", EAC_NONE, 0), "", true,
         "NOTICE: Welcome", 0},
        {"warning is a reply", JuiOrder::create(4, JuiOrder::CMD_USER_EVENT, "t", "bad pw", EAC_NONE, 0), "", false,
         "", 0},
        {"buddy list prints no progress", JuiOrder::create(JuiOrder::CMD_PROGRESS, "", 20), "list", false, "", 0},
        {"logged in is a reply", JuiOrder::create(JuiOrder::CMD_LOGGED_IN, "x", 0), "", false, "", 0},
    };
    for (const Case& c : cases) {
        CliReply line;
        EXPECT_EQ(progressFor(*c.order, c.key, line), c.prints) << c.name;
        if (!c.prints) continue;
        EXPECT_FALSE(line.final) << c.name;
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.waitSeconds, c.wait) << c.name;
    }
}

TEST(CliUsage, HasThirtyTwoLines) {
    const std::string u = usageText();
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 32);
    EXPECT_EQ(u.rfind("usage: qubrix-cli COMMAND [ARGS]\n", 0), 0u);
    EXPECT_NE(u.find("       - The default LOCATION value, if not specified, is \"MyComputer\".\n"), std::string::npos);
}

}  // namespace
