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

// The entries go in as one flat sequence, a user followed by its machines, and the text must turn
// that into a tree. The rows cover the status marks, a status and an object type outside the named
// values, and the last branch, whose machine line is indented with blanks where bob's machine has
// a bar.
TEST(CliBuddyList, IsWrittenByteForByte) {
    const JcsHitPtr me = filledHit(0x11);
    // The own-user mark has to come from comparing the bytes: alice's entry holds this copy while
    // the list is created with the other object, so a comparison of pointers would lose her [ME].
    const JcsHitPtr meCopy = filledHit(0x11);  // the same 16 bytes, another object
    // Order matters here: laptop comes right after bob and is printed under him, MyComputer right
    // after alice. The addresses are plain integers, so vip(7) must come out as 203.0.113.7.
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
    // Blanks count. An online buddy's name keeps a trailing blank ("bob "), and a blank line
    // closes the list. Status 9 is printed as (unknown), whereas the entry of object type 7,
    // "odd", leaves no line at all.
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

// With a status mark there is no blank before [ME], unlike the online form "alice [ME]" in the
// test above. The own address is empty here and the list is still written.
TEST(CliBuddyList, OfflineOwnUserShowsBothMarks) {
    const JcsHitPtr me = filledHit(0x11);
    JcsAmigoList::Amigos amigos{JcsAmigo(CHUM_OBJ_USER, CHUM_ST_OFFLINE, false, me, "alice", {}, 0)};
    EXPECT_EQ(buddyListText(*JcsAmigoList::create(amigos, "", 0, 0, false, me, me)),
              "My Buddy List:\n    +--- alice (offline)[ME]\n\n");
}

// Whether an order is a reply depends on more than its command: CMD_LOGGED_IN is one under the
// empty key and none under "list", and CMD_USER_EVENT is one in category 4 but not in category 3.
// The wording before the text also differs: category 4 gives WARNING, 5 ERROR and 6 CRITICAL
// ERROR, while the orders created without a category give NOTICE.
TEST(CliReplies, OrdersGiveRepliesByCommandKeyAndCategory) {
    struct Case {
        const char* name;
        // Two forms of create are used in the rows: command, text and a number, or a form that
        // starts with the category and also carries a title and an error code.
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
        // The text is compared for replies only, so the empty text in the other rows is a filler
        // and says nothing about what replyFor leaves in r.
        if (c.replies) {
            EXPECT_EQ(r.text, c.text) << c.name;
        }
    }
}

// The same reply can be a success for one command and a failure for another. Command 10 is what a
// stop waits for but ends a log-in badly; command 7 is good for both buddy kinds. Command 0 with
// the text "timeout error" fails for each of the three kinds of wait tried here as well as for the
// stop.
TEST(CliReplies, TimeoutsAndFailureOrdersFailTheCommand) {
    // For command 9 the text decides too: with exactly this notice a stop has succeeded, since the
    // closed connection is its result, while "CRITICAL ERROR: x" under the same command fails it.
    // A log-in fails even with this notice.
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
    // The reply is built by hand with just its command and text, so the verdict may rest on these
    // two and the kind of command; the other fields keep their defaults.
    for (const Case& c : cases) {
        CliReply r;
        r.command = c.command;
        r.text = c.text;
        EXPECT_EQ(replyIsFailure(r, c.kind), c.failure) << c.command << " " << c.text;
    }
}

// Alice's list with bob in the given status (none: not listed).
std::shared_ptr<JcsAmigoList> listWithBob(int bobStatus) {
    // This one object is both alice's identity and the list's own user, which makes alice "me" in
    // the lists that the buddy order tests use.
    const JcsHitPtr me = filledHit(0x11);
    JcsAmigoList::Amigos amigos;
    // A negative status leaves bob out altogether. The cast below is reached only for zero and
    // above, so kNotListed does not turn into a status value.
    if (bobStatus >= 0) {
        amigos.emplace_back(CHUM_OBJ_USER, static_cast<ChumStatusType>(bobStatus), false, filledHit(0x22), "bob",
                            JcsAmigo::AppList{}, 0);
    }
    // A machine of that name is no user of it.
    amigos.emplace_back(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, filledHit(0x12), "carol", JcsAmigo::AppList{},
                        vip(200));
    // Alice and the machine carol are in the list whatever bob's status is. The tests rely on that
    // for orders that name the own user or a machine.
    amigos.emplace_back(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, me, "alice", JcsAmigo::AppList{}, 0);
    return JcsAmigoList::create(amigos, "203.0.113.200", 0, 0, false, me, filledHit(0x12));
}

// Must stay below zero, because listWithBob takes any value from zero up as a status for bob.
constexpr int kNotListed = -1;

// listShowsEffect judges one list by itself, with no memory of earlier ones. An invite shows as
// pending, an accept as online or offline, a reject or remove as the absence of a user of that
// name. A reject of an unlisted bob therefore counts as shown here, although BuddyOrderWatch must
// not take the first such list for the answer.
TEST(CliBuddyOrder, AListShowsTheEffectOfEachOrder) {
    using Op = JcsF2BdoCARIS;
    // The peer is compared with case: an invite of "Bob" is not shown by a pending "bob".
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
    // A new list is built for each row, so no row can see bob's status from the one before.
    for (const Case& c : cases) {
        EXPECT_EQ(listShowsEffect(*listWithBob(c.bob), BuddyOrder{c.op, c.peer}), c.shows)
            << c.op << " " << c.peer << " " << c.bob;
    }
}

// Refusals arrive as plain text, so the peer has to be found in the words. A name must match
// whole, quoted or not: "bo" is not refused by a text about 'bob', nor "bob" by one about bobby.
// Two texts name nobody and are matched by the order instead: the empty-name text fits an order
// with an empty peer, and the one about removing yourself fits a remove but not an invite.
TEST(CliBuddyOrder, ARefusalNamesThePeer) {
    using Op = JcsF2BdoCARIS;
    // The shutting-down row shows that a text which neither names the peer nor fits the order is
    // no refusal, even though it reports trouble.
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
        // A failed operation names the peer without quotes.
        {Op::OP_ACCEPT, "bob", "Cannot accept bob as my buddy. (Error code: 3/1/64)", true},
        {Op::OP_ACCEPT, "bo", "Cannot accept bob as my buddy. (Error code: 3/1/64)", false},
        {Op::OP_INVITE, "bob", "Cannot invite bobby as my buddy. (Error code: 1/1/64)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusesOrder(c.text, BuddyOrder{c.op, c.peer}), c.refuses) << c.peer << ": " << c.text;
    }
}

// What one buddy order of bob makes of the orders its proxy delivers, step
// by step: nothing, the moment to send its request, a provisional reply
// (printed should the wait run out) or the final one.
enum class Kind { None, Send, Provisional, Final };
// One order handed to the watch and what must come of it. The failure flag is compared for
// provisional and final replies only, so rows that expect nothing or a send leave it out.
struct WatchStep {
    JuiOrder::Ptr order;
    // Null for orders that come without a list. A step whose text ends in "list" must set it,
    // because runWatchCases dereferences it to write the expected text.
    std::shared_ptr<JcsAmigoList> list;
    Kind kind;
    std::string text;  // of a provisional or final reply; "list" stands for the list's text
    bool failure = false;
};
// The peer stands last and has a default, so a row names it only when the order is about someone
// other than bob.
struct WatchCase {
    const char* name;
    JcsF2BdoCARIS::OpType op;
    std::vector<WatchStep> steps;
    const char* peer = "bob";
};

// Plays each case against a single watch, since the answer to a step depends on the ones before
// it: the same list can mean send at first, nothing the second time, and the end of the order
// later.
void runWatchCases(const std::vector<WatchCase>& cases) {
    for (const WatchCase& c : cases) {
        // Created per case, so nothing a watch has seen or sent leaks into the next one.
        BuddyOrderWatch watch(BuddyOrder{c.op, c.peer});
        int i = 0;
        for (const WatchStep& s : c.steps) {
            // The trace is renewed on each pass, so a failed check reports the case name and the
            // step, counted from 0.
            SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(i++));
            CliReply r;
            const bool replied = watch.replyFor(*s.order, s.list.get(), r);
            // An assertion and not an expectation: after a wrong answer the watch's state no
            // longer fits the remaining steps. It returns from this function, so the later cases
            // of the same call are not run either.
            ASSERT_EQ(replied, s.kind != Kind::None);
            if (!replied) continue;
            // These three checks together prove that exactly one of the flags is set, as the kind
            // can equal only one of them.
            EXPECT_EQ(r.sendOrder, s.kind == Kind::Send);
            EXPECT_EQ(r.provisional, s.kind == Kind::Provisional);
            EXPECT_EQ(r.final, s.kind == Kind::Final);
            // A send is a signal to the caller and has no text to compare.
            if (s.kind == Kind::Send) continue;
            std::string want = s.text;
            // Only a "list" at the very end is a placeholder. In "NOTICE: 'bob' is not in the
            // buddy list.\nlist" the search from the back finds the last one and leaves the word
            // in the sentence alone. The npos test is needed because npos + 4 wraps round to 3 and
            // would equal the size of a text of three characters.
            const std::size_t at = want.rfind("list");
            if (at != std::string::npos && at + 4 == want.size()) want.replace(at, 4, buddyListText(*s.list));
            EXPECT_EQ(r.text, want);
            // The verdict uses the reply just as the watch filled it, so this also checks that the
            // watch sets a command that replyIsFailure can judge.
            EXPECT_EQ(replyIsFailure(r, CliCommandKind::BuddyOrder), s.failure);
            if (s.kind == Kind::Provisional) {
                // A provisional reply does not end the wait, so it has to state how long to go on
                // waiting for the final one.
                EXPECT_EQ(r.waitSeconds, kReplyWaitSeconds);
            }
        }
    }
}

// The order only announces a list and carries none; the list itself is handed to the watch beside
// it. That is why one object can serve all the steps.
const auto kList = JuiOrder::create(JuiOrder::CMD_BUDDY_LIST, "", 0);
// The category is separate from the command and picks the prefix of the printed reply: the alerts
// made with 4 come out as "WARNING: ", the one made with 5 as "ERROR: ".
JuiOrder::Ptr alertOf(int category, JuiOrder::CommandType command, const std::string& text) {
    return JuiOrder::create(category, command, "t", text, EAC_NONE, 0);
}

// Only the order's own answers end it: another front end attaching (its
// log-in state, the list as it stands), notices, alerts about others and
// progress pass by; a refusal naming bob, an error, the back end's end do not.
TEST(CliBuddyOrder, OnlyTheOrdersOwnAnswersEndIt) {
    // For a remove, "gone" is the effect and "listed" is the state before it. Seeing "listed"
    // again after the send means only that nothing has happened yet.
    const auto listed = listWithBob(CHUM_ST_OFFLINE), gone = listWithBob(kNotListed);
    const auto loggedIn = JuiOrder::create(JuiOrder::CMD_LOGGED_IN, "203.0.113.9", 0);
    const auto notice = alertOf(3, JuiOrder::CMD_USER_EVENT, "news");
    // Same category and command as the refusal below. Only the name in the text tells them apart,
    // so the watch cannot go by the category alone.
    const auto otherAlert = alertOf(4, JuiOrder::CMD_USER_EVENT, "Unable to reject 'carol'");
    const auto refusal = alertOf(4, JuiOrder::CMD_USER_EVENT, "Cannot remove 'bob' from Buddy List");
    // The peer stands here without quotes, the other form in which a refusal may name it.
    const auto failed = alertOf(4, JuiOrder::CMD_USER_EVENT, "Cannot remove bob as my buddy. (Error code: 5/1/64)");
    // Does not mention bob and still ends the order: an error counts whatever its text is.
    const auto error = alertOf(5, JuiOrder::CMD_ERROR, "Internal Error: broke");
    // Ends the order at any stage, even before the first list, when nothing has been sent.
    const auto exited = JuiOrder::create(JuiOrder::CMD_EXIT, "", 0);
    // With the number 0 this is a line of text and not a log-in state; it comes after the send and
    // must pass by.
    const auto progressText = JuiOrder::create(JuiOrder::CMD_PROGRESS, "x", 0);
    using Op = JcsF2BdoCARIS;
    // The typical path is two lists: the first, with bob in it, gives the moment to send, and the
    // second, without him, is the final reply. The longer case puts the passing orders between
    // these two, so one that ended the wait early would fail at its own step.
    runWatchCases({
        {"deleted", Op::OP_REMOVE, {{kList, listed, Kind::Send, ""}, {kList, gone, Kind::Final, "list"}}},
        {"another front end attaches first",
         Op::OP_REMOVE,
         {{kList, listed, Kind::Send, ""},
          {loggedIn, nullptr, Kind::None, ""},
          {kList, listed, Kind::None, ""},
          {notice, nullptr, Kind::None, ""},
          {otherAlert, nullptr, Kind::None, ""},
          {progressText, nullptr, Kind::None, ""},
          {kList, gone, Kind::Final, "list"}}},
        {"refused", Op::OP_REMOVE,
         {{kList, listed, Kind::Send, ""},
          {refusal, nullptr, Kind::Final, "WARNING: Cannot remove 'bob' from Buddy List", true}}},
        {"failed in the DHT", Op::OP_REMOVE,
         {{kList, listed, Kind::Send, ""},
          {failed, nullptr, Kind::Final, "WARNING: Cannot remove bob as my buddy. (Error code: 5/1/64)", true}}},
        {"an error of the back end", Op::OP_REMOVE,
         {{kList, listed, Kind::Send, ""}, {error, nullptr, Kind::Final, "ERROR: Internal Error: broke", true}}},
        {"the back end ends", Op::OP_REMOVE,
         {{kList, listed, Kind::Send, ""}, {exited, nullptr, Kind::Final, "NOTICE: ", true}}},
        {"gone before the list", Op::OP_REMOVE, {{exited, nullptr, Kind::Final, "NOTICE: ", true}}},
        {"a list order without a list", Op::OP_REMOVE, {{kList, nullptr, Kind::None, ""}}},
    });
}

// An order whose effect the list before it already shows is not sent: it
// says so at once and succeeds. A session that answers the attach with its
// log-in state is not online: said at once, nothing sent.
TEST(CliBuddyOrder, WhatHoldsAlreadyOrCannotBeDoneEndsAtOnce) {
    using Op = JcsF2BdoCARIS;
    // The number is the percentage of the log-in state, and the text goes into brackets behind its
    // wording: 20 gives "[20%] joining the network ... (login: wait for Qubrix to initialize)".
    // With an empty text, as in the next order, the brackets are left out.
    const auto joining = JuiOrder::create(JuiOrder::CMD_PROGRESS, "login: wait for Qubrix to initialize", 20);
    const auto pairing = JuiOrder::create(JuiOrder::CMD_PROGRESS, "", 80);
    // The check before sending is finer than listShowsEffect. That function calls a remove of
    // "carol" shown, as no user has this name, yet the watch must send it because a machine is
    // called so. An invite is also cut short for a peer who is a buddy already, though its effect
    // would be a pending entry. The joining order is final before the first list and ignored once
    // the request is on its way.
    runWatchCases({
        {"invite of a pending peer", Op::OP_INVITE,
         {{kList, listWithBob(CHUM_ST_PENDING), Kind::Final,
           "NOTICE: 'bob' is already invited; the invitation waits for an answer.\nlist"}}},
        {"delete of a name not listed", Op::OP_REMOVE,
         {{kList, listWithBob(kNotListed), Kind::Final, "NOTICE: 'bob' is not in the buddy list.\nlist"}}},
        {"accept of a buddy", Op::OP_ACCEPT,
         {{kList, listWithBob(CHUM_ST_ONLINE), Kind::Final, "NOTICE: 'bob' is already a buddy.\nlist"}}},
        {"invite of a buddy online", Op::OP_INVITE,
         {{kList, listWithBob(CHUM_ST_ONLINE), Kind::Final, "NOTICE: 'bob' is already a buddy.\nlist"}}},
        {"invite of a buddy offline", Op::OP_INVITE,
         {{kList, listWithBob(CHUM_ST_OFFLINE), Kind::Final, "NOTICE: 'bob' is already a buddy.\nlist"}}},
        // Bob invited me: the back end says what to do instead.
        {"invite of a peer who invited me", Op::OP_INVITE, {{kList, listWithBob(CHUM_ST_WAITING), Kind::Send, ""}}},
        {"joining", Op::OP_INVITE,
         {{joining, nullptr, Kind::Final,
           "ERROR: Qubrix is not online yet: [20%] joining the network ... (login: wait for Qubrix to initialize); "
           "the buddy order was not sent.",
           true}}},
        {"pairing", Op::OP_REMOVE,
         {{pairing, nullptr, Kind::Final,
           "ERROR: Qubrix is not online yet: [80%] pairing with buddies ...; the buddy order was not sent.", true}}},
        {"a log-in state after the list passes by", Op::OP_INVITE,
         {{kList, listWithBob(kNotListed), Kind::Send, ""}, {joining, nullptr, Kind::None, ""}}},
        // What the back end refuses with its reason goes to it: my own name,
        // a machine's location.
        {"delete of myself", Op::OP_REMOVE, {{kList, listWithBob(kNotListed), Kind::Send, ""}}, "alice"},
        {"delete of a location", Op::OP_REMOVE, {{kList, listWithBob(kNotListed), Kind::Send, ""}}, "carol"},
        {"accept of a location", Op::OP_ACCEPT, {{kList, listWithBob(kNotListed), Kind::Send, ""}}, "carol"},
        {"reject of myself", Op::OP_REJECT, {{kList, listWithBob(kNotListed), Kind::Send, ""}}, "alice"},
    });
}

// An accept or reject of a peer the list does not hold is sent at once:
// the back end looks for the invitation (one on its way is stored already)
// and answers the order, or refuses it with its reason. The list without
// the peer that a reject starts from, and any like it that comes before
// the peer was listed, is not its effect. An accept ends once the new
// buddy shows online, or says she is not online yet.
TEST(CliBuddyOrder, AnAnswerToAPeerNotListedIsSentAtOnceAndAnAcceptWaitsForThePresence) {
    using Op = JcsF2BdoCARIS;
    // Begins with the two line breaks that divide the back end's sentence from its reason; a
    // printed warning must keep them.
    const std::string reason = "\n\nReason: no invitation from 'bob' has reached this machine.";
    const std::string noAccept = "Unable to accept 'bob'" + reason;
    const std::string noReject = "Unable to reject 'bob'" + reason;
    // Ends in the placeholder that runWatchCases replaces with the text of the step's list, here
    // the one showing bob offline.
    const std::string notOnline = "NOTICE: 'bob' is a buddy now but not online yet.\nlist";
    const auto none = listWithBob(kNotListed), waiting = listWithBob(CHUM_ST_WAITING);
    const auto offline = listWithBob(CHUM_ST_OFFLINE), online = listWithBob(CHUM_ST_ONLINE);
    // The reject shows why the watch needs a memory: none gives the send, none again gives
    // nothing, waiting gives nothing but proves bob was listed, and only the next none is the
    // effect. For an accept, the first offline list gives the provisional reply, a second one adds
    // nothing, and online ends it. That reply is no failure, so an accept whose buddy stays
    // offline still succeeds when the wait runs out.
    runWatchCases({
        {"accept of an invitation the back end finds", Op::OP_ACCEPT,
         {{kList, none, Kind::Send, ""},
          {kList, none, Kind::None, ""},
          {kList, waiting, Kind::None, ""},
          {kList, online, Kind::Final, "list"}}},
        {"accept of no invitation", Op::OP_ACCEPT,
         {{kList, none, Kind::Send, ""},
          {alertOf(4, JuiOrder::CMD_USER_EVENT, noAccept), nullptr, Kind::Final, "WARNING: " + noAccept, true}}},
        {"reject of an invitation the back end finds", Op::OP_REJECT,
         {{kList, none, Kind::Send, ""},
          {kList, none, Kind::None, ""},
          {kList, waiting, Kind::None, ""},
          {kList, none, Kind::Final, "list"}}},
        {"reject of no invitation", Op::OP_REJECT,
         {{kList, none, Kind::Send, ""},
          {kList, none, Kind::None, ""},
          {alertOf(4, JuiOrder::CMD_USER_EVENT, noReject), nullptr, Kind::Final, "WARNING: " + noReject, true}}},
        {"accepted, online a moment later", Op::OP_ACCEPT,
         {{kList, waiting, Kind::Send, ""},
          {kList, offline, Kind::Provisional, notOnline},
          {kList, offline, Kind::None, ""},
          {kList, online, Kind::Final, "list"}}},
        {"my own invitation: the back end says why", Op::OP_ACCEPT,
         {{kList, listWithBob(CHUM_ST_PENDING), Kind::Send, ""},
          {alertOf(4, JuiOrder::CMD_USER_EVENT,
                   "Unable to accept 'bob'\n\nReason: there is no invitation from 'bob' to answer."),
           nullptr, Kind::Final,
           "WARNING: Unable to accept 'bob'\n\nReason: there is no invitation from 'bob' to answer.", true}}},
    });
}

// A join that timed out names the network and the seeds that were tried and
// how to name another network, with one that is installed (never the one
// just tried); every other reply, and a progress line, gets no hint.
TEST(CliReplies, AJoinTimeoutNamesTheNetworkAndTheSeedsTried) {
    // The hint hangs on this exact wording in a final reply: the timeout of the login to finish
    // and the front end's own "timeout error" get none.
    const std::string timeout = "ERROR: Timeout waiting for connecting to network";
    // A single seed gives "its seed"; with two the wording changes to "its seeds" and they are
    // joined with "; ".
    const std::vector<std::string> seed = {"198.51.100.1:443/udp"};
    struct Case {
        const char* name;
        std::string text;
        bool final;
        // The values are, in order, the network tried, whether it is the built-in one, the seeds
        // contacted and the networks installed. With mynet tried and {"mynet", "lab"} installed,
        // the example names lab. If nothing else is installed, the advice depends on the flag:
        // falling back to the built-in network, or how to install one.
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
    // The command of the reply keeps its default, so the hint may depend only on the text, the
    // final flag and what was tried.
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
    // Builds a printed line with just the two fields that matter here, its text and whether it is
    // final.
    const auto line = [](const std::string& text, bool final) {
        CliReply r;
        r.text = text;
        r.final = final;
        return r;
    };
    tried.noteSeeds(line("[20%] joining the network ...", false));
    tried.noteSeeds(line("contacting seed 198.51.100.1:443/udp ...", false));
    // Speaks of a seed but gives no address, so looking for the word "seed" alone would not be
    // enough.
    tried.noteSeeds(line("no seed has answered yet; waiting for an answer ...", false));
    // The same seed contacted again must not be added a second time, or the hint would name it
    // twice.
    tried.noteSeeds(line("contacting seed 198.51.100.1:443/udp ...", false));
    tried.noteSeeds(line("contacting seed 198.51.100.9:443/udp ...", true));  // a reply names none
    tried.noteSeeds(line("contacting seed 203.0.113.5:443/udp ...", false));
    // The vectors are compared element by element, so the seeds must also stay in the order in
    // which they were first contacted.
    EXPECT_EQ(tried.seeds, (std::vector<std::string>{"198.51.100.1:443/udp", "203.0.113.5:443/udp"}));
}

// A log-in shows its progress and notices as they come (none of them is a
// reply); the wait after a state covers the back end's limit for it, so the
// back end's own reason for a failure arrives before the front end gives up.
TEST(CliProgress, LinesAndWaitsOfALogIn) {
    // progressFor is the counterpart of replyFor: a warning and the logged-in order are replies
    // there and print nothing here, while news in category 3 and log-in states are the reverse.
    // The states carry a wait of 40 or 50 seconds; plain text and news carry 0. Under the key
    // "list" even a log-in state prints nothing.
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
        // Text and wait are compared for printed lines only, so these columns are fillers in the
        // rows that print nothing.
        if (!c.prints) continue;
        // Must stay false: JoinTried reads seeds from lines that are not final, and a final line
        // with the timeout text would get the join hint.
        EXPECT_FALSE(line.final) << c.name;
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.waitSeconds, c.wait) << c.name;
    }
}

// The count is fixed on purpose, so a line added to the usage text or taken from it has to be
// matched here.
TEST(CliUsage, HasThirtyTwoLines) {
    const std::string u = usageText();
    // Counts line ends, so the last line is included only if it ends with a line break as well.
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 32);
    // A backward search from position 0 can match only at the very start, so nothing may be
    // printed before the usage line.
    EXPECT_EQ(u.rfind("usage: qubrix-cli COMMAND [ARGS]\n", 0), 0u);
    EXPECT_NE(u.find("       - The default LOCATION value, if not specified, is \"MyComputer\".\n"), std::string::npos);
}

}  // namespace
