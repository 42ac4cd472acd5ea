// The buddy operations: every row of the user entries' transitions for the
// local orders and for the operations read from PAL datums, with the exact
// texts the user is shown; the queue of inbound operations at login; the
// committed buddies of the login; and the failures presence reports.
#include "chum_fixture.h"

namespace chumtest {
namespace {

// Lies outside the status values used in the tables (0 to 5), so one int column can say both what
// state bob is in and that he is not listed.
constexpr int kAbsent = -1;
// The id bob's entry is placed with. It differs from kNextId, so the id of a started operation
// shows whether it was taken from the entry or newly drawn. In decimal it is 85, as the error
// texts below print it.
constexpr std::uint32_t kEntryId = 0x55;
constexpr std::uint32_t kNextId = 0x99;

// Everything one order or datum may change, gathered so that a table row states it in full: a
// column that should stay untouched is compared just like one that should move.
struct Outcome {
    int result;
    int after;     // bob's status afterwards, kAbsent when gone
    int startedOp; // the operation handed to presence, 0 for none
    std::uint32_t startedId;
    bool published;
};
// Outcomes are compared through this text, so a failing row prints all five columns on both sides
// at once.
std::string str(const Outcome& o) {
    return "result " + std::to_string(o.result) + ", status " + std::to_string(o.after) + ", op " +
           std::to_string(o.startedOp) + " id " + std::to_string(o.startedId) +
           (o.published ? ", published" : ", not published");
}

// Adds to the manager fixture a buddy named bob who can be put in any state, and a way to run one
// action and collect what it did. The usual sequence is restart, placeBob, then run.
class ChumOpsTest : public ChumMgrTest {
protected:
    // Puts bob in the table at status before (kAbsent: not there).
    void placeBob(int before) {
        if (before == kAbsent) return;
        // The entry is made offline and its status is then overwritten, which also reaches states
        // such as 0 or 1 that no single call here would produce. The records are cleared last so
        // that the set-up's own publications are not taken for results of the action.
        auto u = addUser("bob", CHUM_ST_OFFLINE, kEntryId);
        ASSERT_TRUE(u);
        u->setStatus(static_cast<ChumStatusType>(before));
        clearRecords();
    }
    // Found by bob's identity and not by name, so it also works when the entry is listed under
    // another name.
    int bobStatus() {
        auto u = userOf(Ids::get("bob"));
        return u ? static_cast<int>(u->getStatus()) : kAbsent;
    }
    // Runs one action and reports its effects. Publications are counted from the moment of the
    // call, but started operations are not: presence->ops must be empty beforehand, or an older
    // one would be reported as this action's.
    Outcome run(const std::function<int()>& action) {
        const auto publishedBefore = lists.size();
        const int result = action();
        Outcome o{result, bobStatus(), 0, 0, lists.size() > publishedBefore};
        if (!presence->ops.empty()) {
            // One action may start at most one operation, since the outcome has room for just one.
            EXPECT_EQ(1u, presence->ops.size());
            const auto& op = presence->ops.back();
            o.startedOp = op.op;
            o.startedId = op.inviteId;
            // What this side starts goes out as a local operation aimed at bob, even when it was a
            // peer's datum that set it off.
            EXPECT_EQ(PFT_LOCAL_ME, op.flow);
            EXPECT_EQ(*hitOf(Ids::get("bob")), *op.target);
            EXPECT_EQ("bob", op.name);
        }
        return o;
    }
};

// The same text serves as the alert shown to the user and, in the rows that ask for it, as the
// expected log line.
const char* const kAcceptNone = "Unable to accept 'bob'\n\nReason: there is no invitation from 'bob' to answer.";
const char* const kRejectNone = "Unable to reject 'bob'\n\nReason: there is no invitation from 'bob' to answer.";

TEST_F(ChumOpsTest, LocalOperations) {
    enum Action { Invite, Accept, Reject, Remove };
    struct Case {
        const char* what;
        Action action;
        int before;
        Outcome expected;
        // Null means that no alert at all may appear, whereas a null log column below leaves the
        // log unchecked.
        const char* alert;  // category 4
        const char* log;
    };
    // An invitation draws the next id, 0x99; each other order reuses the entry's 0x55. Removal
    // depends on the status: 4 and 5 are committed and start operation 5 (remove), while 0 to 3
    // start operation 2 (cancel). "cancel waiting" thus goes from 3 to absent with operation 2 and
    // id 0x55. A refusal leaves status, presence and list alone.
    const Case cases[] = {
        {"invite a new user", Invite, kAbsent, {0, 2, 1, kNextId, true}, nullptr, nullptr},
        {"invite a buddy", Invite, 5, {JghChumMgr::LR_ALREADY_LISTED, 5, 0, 0, false},
         "The user 'bob' already exists in your list.\nPlease try a different username.", nullptr},
        {"invite a waiting user", Invite, 3, {JghChumMgr::LR_ALREADY_LISTED, 3, 0, 0, false},
         "The user 'bob' already exists in your list.\nPlease try a different username.", nullptr},
        // A name not listed: my PAL datums are read first (below).
        {"accept nobody", Accept, kAbsent, {0, kAbsent, 0, 0, false}, nullptr, nullptr},
        {"accept waiting", Accept, 3, {0, 5, 3, kEntryId, true}, nullptr, nullptr},
        // Only an invitation received is answered: my own waits for the invitee.
        {"accept my invitation", Accept, 2, {JghChumMgr::LR_NOT_INVITED, 2, 0, 0, false}, kAcceptNone, kAcceptNone},
        {"accept offline", Accept, 5, {JghChumMgr::LR_NOT_INVITED, 5, 0, 0, false}, kAcceptNone, nullptr},
        {"accept online", Accept, 4, {JghChumMgr::LR_NOT_INVITED, 4, 0, 0, false}, kAcceptNone, nullptr},
        {"accept probing", Accept, 1, {JghChumMgr::LR_NOT_INVITED, 1, 0, 0, false}, kAcceptNone, nullptr},
        {"reject waiting", Reject, 3, {0, kAbsent, 4, kEntryId, true}, nullptr, nullptr},
        {"reject my invitation", Reject, 2, {JghChumMgr::LR_NOT_INVITED, 2, 0, 0, false}, kRejectNone, kRejectNone},
        {"reject a buddy", Reject, 5, {JghChumMgr::LR_NOT_INVITED, 5, 0, 0, false}, kRejectNone, nullptr},
        {"reject an online buddy", Reject, 4, {JghChumMgr::LR_NOT_INVITED, 4, 0, 0, false}, kRejectNone, nullptr},
        {"reject nobody", Reject, kAbsent, {0, kAbsent, 0, 0, false}, nullptr, nullptr},
        {"remove offline", Remove, 5, {0, kAbsent, 5, kEntryId, true}, nullptr, nullptr},
        {"remove online", Remove, 4, {0, kAbsent, 5, kEntryId, true}, nullptr, nullptr},
        {"cancel pending", Remove, 2, {0, kAbsent, 2, kEntryId, true}, nullptr, nullptr},
        {"cancel waiting", Remove, 3, {0, kAbsent, 2, kEntryId, true}, nullptr, nullptr},
        {"cancel probing", Remove, 1, {0, kAbsent, 2, kEntryId, true}, nullptr, nullptr},
        {"cancel unknown status", Remove, 0, {0, kAbsent, 2, kEntryId, true}, nullptr, nullptr},
        {"remove nobody", Remove, kAbsent, {JghChumMgr::LR_REFUSED, kAbsent, 0, 0, false}, nullptr,
         "inconsistency betw Chum & FrontEnd: bob."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager for each row, so that no entry, id or started operation is carried into
        // the next.
        restart();
        placeBob(c.before);
        // Bob is not listed but must still be known as an account, or the invitation of a new user
        // would fail at the look-up.
        if (c.before == kAbsent) buddy("bob");
        // Set after placeBob, so that 0x99 in an outcome can come only from an id drawn during the
        // action.
        mgr->setNextInviteId(kNextId);
        testsupport::JprLogCapture log;
        const Outcome got = run([&] {
            switch (c.action) {
                case Invite: return mgr->onLocalMeInvitePeer("bob");
                case Accept: return mgr->onLocalMeAcceptPeer("bob");
                case Reject: return mgr->onLocalMeRejectPeer("bob");
                // Remove is handled as the default so that the lambda returns a value on every
                // path.
                default: return mgr->onLocalMeSunderOrCancelPal("bob");
            }
        });
        EXPECT_EQ(str(c.expected), str(got));
        if (c.alert) {
            expectOneAlert(4, c.alert);
        } else {
            // The message after << is evaluated only when the check fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(alerts.empty()) << alerts.front().text;
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        // These are the rows that give 0 although nothing has been decided yet: the read has been
        // asked for, and the answer waits for its end.
        const bool looks = c.before == kAbsent && (c.action == Accept || c.action == Reject);
        ASSERT_EQ(looks ? 1u : 0u, presence->looks.size());
        if (looks) {
            EXPECT_EQ("bob", presence->looks[0].name);
        }
    }
}

// An accept or reject of a name the list does not hold: the invitation may
// be stored already but not yet told to this machine, so my PAL datums are
// read once first. What that read finds is taken as its notification would
// be, and the order is then answered; finding none, it is refused with its
// reason; a read that cannot be asked for refuses at once. Never a second read.
TEST_F(ChumOpsTest, AnAnswerToAnUnlistedNameReadsMyPalsOnceFirst) {
    // What the read of my PAL datums leads to: bob's invitation turns up, it ends without one, or
    // it cannot be started.
    enum Found { Invitation, Nothing, NoRead };
    struct Case {
        const char* what;
        bool accept;
        Found found;
        Outcome expected;  // after the read (the order itself gave 0), or at once
        const char* alert;
    };
    const char* const acceptNone = "Unable to accept 'bob'\n\nReason: no invitation from 'bob' has reached this machine.";
    const char* const rejectNone = "Unable to reject 'bob'\n\nReason: no invitation from 'bob' has reached this machine.";
    // An order that finds its invitation ends like an order on a waiting entry: accept gives a
    // committed, offline bob and reject removes him, both with the invitation's own id 0x55. The
    // rows without one differ just in the result: 0 when the refusal comes after a read,
    // LR_REFUSED when no read could be started.
    const Case cases[] = {
        {"accept, the read finds it", true, Invitation, {0, CHUM_ST_OFFLINE, POP_ACCEPT, kEntryId, true}, nullptr},
        {"reject, the read finds it", false, Invitation, {0, kAbsent, POP_REJECT, kEntryId, true}, nullptr},
        {"accept, nothing read", true, Nothing, {0, kAbsent, 0, 0, false}, acceptNone},
        {"reject, nothing read", false, Nothing, {0, kAbsent, 0, 0, false}, rejectNone},
        {"accept, no read", true, NoRead, {JghChumMgr::LR_REFUSED, kAbsent, 0, 0, false}, acceptNone},
        {"reject, no read", false, NoRead, {JghChumMgr::LR_REFUSED, kAbsent, 0, 0, false}, rejectNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const auto bob = buddy("bob");
        // Must be set before the order is given, because the order asks for the read straight
        // away.
        if (c.found == NoRead) presence->lookResult = -1;
        testsupport::JprLogCapture log;
        int result = 99;
        const auto order = [&] { return c.accept ? mgr->onLocalMeAcceptPeer("bob") : mgr->onLocalMeRejectPeer("bob"); };
        if (c.found == NoRead) {
            result = order();
            EXPECT_TRUE(presence->looks.empty());
        } else {
            // 0 means accepted for later. Neither alert nor operation may appear yet, since the
            // read can still turn up the invitation.
            EXPECT_EQ(0, order());
            ASSERT_EQ(1u, presence->looks.size());
            EXPECT_EQ("bob", presence->looks[0].name);
            EXPECT_TRUE(alerts.empty());
            EXPECT_TRUE(presence->ops.empty());
            // The datum read: bob's invitation, as its notification makes it.
            if (c.found == Invitation) {
                // The datum is delivered before the read is reported finished, as the pending
                // order looks for the entry when the read ends. Were the order swapped, bob would
                // still be absent and the answer refused.
                ASSERT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_INVITE, PFT_PEER, hitOf(bob), "bob", kEntryId)));
                EXPECT_EQ(CHUM_ST_WAITING, bobStatus());
            }
            // Ending the read is what carries out the waiting order. The action returns 0 itself,
            // so the result column says nothing here; the started operation and bob's status do.
            const Outcome answered = run([&] {
                presence->finishLook(0);
                return 0;
            });
            result = answered.result;
        }
        // Built anew rather than taken from run(), so that one expression also serves the rows
        // without a read. The last column covers the whole row, including the publication caused
        // by the invitation's arrival.
        const Outcome got{result, bobStatus(), presence->ops.empty() ? 0 : static_cast<int>(presence->ops[0].op),
                          presence->ops.empty() ? 0 : presence->ops[0].inviteId, !lists.empty()};
        EXPECT_EQ(str(c.expected), str(got));
        if (c.alert) {
            expectOneAlert(4, c.alert);
            EXPECT_TRUE(log.contains(c.alert)) << log.text();
        } else {
            EXPECT_TRUE(alerts.empty()) << alerts.front().text;
        }
        EXPECT_LE(presence->looks.size(), 1u) << "a second read";
        // This line belongs to a reject that finds no entry in the end; an accept must not write
        // it, nor a reject that was carried out.
        EXPECT_EQ(!c.accept && c.found != Invitation, log.contains("rejected PAL is not in ChumList? bob"))
            << log.text();
    }
}

TEST_F(ChumOpsTest, InviteLooksTheAccountUpByNameAndDomain) {
    struct Case {
        const char* what;
        // The look-up can give no list, an empty list or a list with several accounts, and the
        // first two are different answers: the network failed, or the account does not exist.
        int records;  // -1: no answer
        int result;
        GSUCategoryType category;
        std::string alert;
    };
    const Case cases[] = {
        {"no answer", -1, JghChumMgr::LR_NO_ANSWER, 4,
         "Network error while searching for user 'bob' at domain 'qubrix.test\n\nPlease chech your network "
         "connection\n"},
        {"no record", 0, JghChumMgr::LR_NO_ACCOUNT, 4,
         "The user 'bob' does not exist on the qubrix.test Network.\n\nPlease try a different username.\n"},
        {"two records", 2, JghChumMgr::LR_MANY_ACCOUNTS, 5,
         "Internal Error:\nMultiple Account Records for user 'bob' are found on the 'qubrix.test Network. "
         "(2).\n\nPlease report this problem to Administrator\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        testsupport::JprLogCapture log;
        // Left null for -1. With 0 records the pointer is set and the list is empty.
        JipHostID::QListPtr answer;
        if (c.records >= 0) answer = std::make_shared<JipHostID::QList>();
        if (c.records >= 1) answer->push_back(Ids::get("bob"));
        if (c.records >= 2) answer->push_back(Ids::get("carol"));
        // Look-ups go by the full name, the user name and the domain joined by a dot, so the
        // answer is filed under that key.
        accounts["bob.qubrix.test"] = answer;
        EXPECT_EQ(c.result, mgr->onLocalMeInvitePeer("bob"));
        EXPECT_EQ(std::vector<std::string>{"bob.qubrix.test"}, lookedUpNames);
        expectOneAlert(c.category, c.alert);
        EXPECT_FALSE(mgr->find_PalChum_Ptr(hitOf(Ids::get("bob"))));
        EXPECT_TRUE(presence->ops.empty());
        EXPECT_TRUE(lists.empty());
        // With several accounts the log also lists their HITs, which the alert does not show.
        if (c.records == 2) {
            EXPECT_TRUE(log.contains("Lookup Error: " + c.alert + ", HITs: " + to_string(*hitOf(Ids::get("bob"))) +
                                     " " + to_string(*hitOf(Ids::get("carol"))) + " "));
        } else {
            EXPECT_TRUE(log.contains(c.alert));
        }
    }
}

// A name that would not come back out of a PAL value is refused before
// anything is looked up or posted.
TEST_F(ChumOpsTest, InviteRefusesANameThatCannotTravelInAPalValue) {
    // The length is given for the name with a zero byte, because a string built from the bare
    // literal would stop at "b". A lone comma is included to show that the check is not about a
    // comma between other characters.
    const std::string cases[] = {"bob,carol", "bob\n", std::string("b\0b", 3), "tab\tname", "del\x7f", ","};
    for (const auto& name : cases) {
        SCOPED_TRACE(name);
        restart();
        // An account exists under precisely this name, so a look-up would succeed and the refusal
        // can come only from the name check.
        accounts[name + ".qubrix.test"] = std::make_shared<JipHostID::QList>(JipHostID::QList{Ids::get("bob")});
        EXPECT_EQ(JghChumMgr::LR_BAD_NAME, mgr->onLocalMeInvitePeer(name));
        EXPECT_EQ(0, nameLookups);
        EXPECT_TRUE(presence->ops.empty());
        EXPECT_TRUE(lists.empty());
        EXPECT_FALSE(mgr->find_PalChum_Ptr(hitOf(Ids::get("bob"))));
        expectOneAlert(4, "The user name '" + name + "' cannot be used: it holds a comma or a control character.");
    }
    restart();
    // The empty name gives the same result code but has its own text, as there is no name to
    // quote.
    EXPECT_EQ(JghChumMgr::LR_BAD_NAME, mgr->onLocalMeInvitePeer(""));
    expectOneAlert(4, "The user name cannot be empty.");
    // Names with spaces, dots and non-ASCII letters travel as they are.
    restart();
    // The bytes of the ë lie above 0x7F; a check on signed characters could mistake them for
    // control characters, which are below 0x20.
    accounts["Zoë Smith.jr.qubrix.test"] =
        std::make_shared<JipHostID::QList>(JipHostID::QList{Ids::get("bob")});
    EXPECT_EQ(0, mgr->onLocalMeInvitePeer("Zoë Smith.jr"));
}

TEST_F(ChumOpsTest, MachineNamesAndMyOwnNameAreNotBuddies) {
    makeLoaded();
    // Bob is there to own the machine "laptop"; the orders below then use a machine's name and my
    // own name in turn.
    auto bob = addUser("bob", CHUM_ST_OFFLINE, kEntryId);
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(hiptest::hit(0x30), "laptop", {ip("198.51.100.31")}, hitOf(bob->refIdentity()),
                                         {}));
    // Both names also exist as accounts, so the orders cannot be refused for want of one. That no
    // look-up takes place shows that the list is consulted first.
    accounts["laptop.qubrix.test"] = std::make_shared<JipHostID::QList>(JipHostID::QList{Ids::get("carol")});
    accounts["alice.qubrix.test"] = std::make_shared<JipHostID::QList>(JipHostID::QList{me});
    clearRecords();
    testsupport::JprLogCapture log;

    EXPECT_EQ(JghChumMgr::LR_ALREADY_LISTED, mgr->onLocalMeInvitePeer("laptop"));
    EXPECT_EQ(JghChumMgr::LR_ALREADY_LISTED, mgr->onLocalMeInvitePeer("alice"));
    // A machine and my own entry are both refused with the same code, but each has its own
    // explanation for the user.
    EXPECT_EQ(JghChumMgr::LR_REFUSED, mgr->onLocalMeSunderOrCancelPal("laptop"));
    EXPECT_EQ(JghChumMgr::LR_REFUSED, mgr->onLocalMeSunderOrCancelPal("alice"));
    // The text is the same as for a user who has not invited me, but the result differs:
    // LR_REFUSED here, LR_NOT_INVITED for a user entry in the wrong state.
    EXPECT_EQ(JghChumMgr::LR_REFUSED, mgr->onLocalMeAcceptPeer("laptop"));
    EXPECT_EQ(JghChumMgr::LR_REFUSED, mgr->onLocalMeRejectPeer("laptop"));
    EXPECT_EQ(JghChumMgr::LR_REFUSED, mgr->onLocalMeRejectPeer("alice"));
    EXPECT_EQ(JghChumMgr::LR_REFUSED, mgr->onLocalMeAcceptPeer("alice"));

    // The alerts are compared in the order of the eight calls, so each order must give just one.
    std::vector<std::string> texts;
    for (const auto& a : alerts) texts.push_back(a.text);
    EXPECT_EQ((std::vector<std::string>{
                  "The user 'laptop' already exists in your list.\nPlease try a different username.",
                  "The user 'alice' already exists in your list.\nPlease try a different username.",
                  "Cannot remove 'laptop' from Buddy List;  only Username can be removed, not machine Location",
                  "You cannot remove yourself from the list.",
                  "Unable to accept 'laptop'\n\nReason: there is no invitation from 'laptop' to answer.",
                  "Unable to reject 'laptop'\n\nReason: there is no invitation from 'laptop' to answer.",
                  "Unable to reject 'alice'\n\nReason: there is no invitation from 'alice' to answer.",
                  "Unable to accept 'alice'\n\nReason: there is no invitation from 'alice' to answer.",
              }),
              texts);
    EXPECT_TRUE(log.contains("unable to create PAL Entry: laptop."));
    EXPECT_TRUE(log.contains("rejected PAL is not in ChumList? laptop"));
    EXPECT_TRUE(presence->ops.empty());
    EXPECT_TRUE(lists.empty());
    EXPECT_EQ(0, nameLookups);
    // After all eight orders the machine and my own entry are still in the table.
    EXPECT_TRUE(mgr->find_PalChum_Ptr(hiptest::hit(0x30)));
    EXPECT_TRUE(mgr->find_PalChum_Ptr(hitOf(me)));
}

// An account already listed under another name (the one its own invitation
// gave) is not invited a second time.
TEST_F(ChumOpsTest, InviteOfAnAccountListedUnderAnotherName) {
    makeLoaded();
    const auto bob = buddy("bob");
    // The invitation lists the account as "Bob", while the account is registered as "bob". Only
    // the identity ties the two together.
    ASSERT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_INVITE, PFT_PEER, hitOf(bob), "Bob", 0x41)));
    clearRecords();
    EXPECT_EQ(JghChumMgr::LR_ALREADY_LISTED, mgr->onLocalMeInvitePeer("bob"));
    expectOneAlert(4, "The user 'bob' already exists in your list.\nPlease try a different username.");
    EXPECT_TRUE(presence->ops.empty());
    // The refused invitation must not touch the entry: it keeps the name it came in with and still
    // waits for my answer.
    EXPECT_EQ("Bob", userOf(bob)->refNameStr());
    EXPECT_EQ(CHUM_ST_WAITING, userOf(bob)->getStatus());
    // 0x40 is the first id of a manager whose login set none, so getting it here shows that the
    // refusal came before an id was drawn.
    EXPECT_EQ(0x40u, mgr->takeNextInviteId());  // no id was used up
}

// A buddy may name a machine after another buddy: the name then means the user.
TEST_F(ChumOpsTest, ANameSharedByAUserAndAMachineMeansTheUser) {
    makeLoaded();
    auto bob = addUser("bob", CHUM_ST_OFFLINE, kEntryId);
    auto carol = addUser("carol", CHUM_ST_OFFLINE, 0x60);
    // Carol's machine takes the name "bob" after the user bob was listed, so a name index that
    // simply kept the latest entry would now lead to the machine.
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(hiptest::hit(0x30), "bob", {ip("198.51.100.31")},
                                         hitOf(carol->refIdentity()), {}));
    clearRecords();
    ASSERT_EQ(0, mgr->onLocalMeSunderOrCancelPal("bob"));
    ASSERT_EQ(1u, presence->ops.size());
    EXPECT_EQ(POP_REMOVE, presence->ops[0].op);
    // The removal must aim at bob's HIT, and not at the machine's or at carol's.
    EXPECT_EQ(*hitOf(bob->refIdentity()), *presence->ops[0].target);
    EXPECT_FALSE(userOf(bob->refIdentity()));
    // The machine belongs to carol and stays, although it shares the name of the removed user.
    EXPECT_TRUE(mgr->find_PalChum_Ptr(hiptest::hit(0x30)));
}

// An entry that shares my name (however it came in) is the one the orders
// mean: it can be answered and removed, and my own entry stays.
TEST_F(ChumOpsTest, AnEntryUnderMyOwnNameCanBeAnswered) {
    enum Action { Accept, Reject, Remove };
    // "delete" expects a cancel and not a remove, since the entry is still waiting. An accept is
    // the one order after which the entry stays.
    const struct {
        const char* what;
        Action action;
        PREZ_OP_TYPE started;
        bool stays;
    } cases[] = {
        {"reject", Reject, POP_REJECT, false},
        {"accept", Accept, POP_ACCEPT, true},
        {"delete", Remove, POP_CANCEL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const auto mallory = buddy("mallory");
        // Inviting "alice" locally is refused, so the shared name comes in through a peer's
        // invitation, which lists its sender under the name it claims.
        ASSERT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_INVITE, PFT_PEER, hitOf(mallory), "alice", 0x41)));
        ASSERT_TRUE(userOf(mallory));
        clearRecords();
        const int rc = c.action == Accept   ? mgr->onLocalMeAcceptPeer("alice")
                       : c.action == Reject ? mgr->onLocalMeRejectPeer("alice")
                                            : mgr->onLocalMeSunderOrCancelPal("alice");
        EXPECT_EQ(0, rc);
        ASSERT_EQ(1u, presence->ops.size());
        EXPECT_EQ(c.started, presence->ops[0].op);
        EXPECT_EQ(*hitOf(mallory), *presence->ops[0].target);
        EXPECT_EQ(c.stays, static_cast<bool>(userOf(mallory)));
        EXPECT_TRUE(alerts.empty()) << alerts.front().text;
        // Looked up by HIT, because the name "alice" no longer points to one entry alone.
        auto mine = std::dynamic_pointer_cast<JghUID>(mgr->find_PalChum_Ptr(hitOf(me)));
        ASSERT_TRUE(mine);
        EXPECT_EQ(CHUM_ST_ONLINE, mine->getStatus());
    }
}

// The name an invitation received claims must be its putter's account: the
// one account of that name, looked up in the network's domain; my own name
// is never looked up.
TEST_F(ChumOpsTest, AnInvitationsClaimedNameMustBeItsPuttersAccount) {
    makeLoaded();
    const auto bob = Ids::get("bob"), dave = Ids::get("dave"), mallory = Ids::get("mallory");
    // Builds a look-up answer. Called with {} it gives an empty list, which is "no such account"
    // and not the null pointer of "no answer".
    const auto list = [](std::initializer_list<JipHostID::ConstPtr> ids) {
        return std::make_shared<JipHostID::QList>(ids);
    };
    // One record, so the count is right, but it has no identity to compare. It must be judged as
    // another account and not dereferenced.
    const auto hitless = std::make_shared<JipHostID::QList>(JipHostID::QList{JipHostID::ConstPtr()});
    const struct {
        const char* what;
        std::string name;
        JipHostID::ConstPtr putter;
        JipHostID::QListPtr records;  // the look-up's answer for name
        JghInviterClaim verdict;
        // 0 where the verdict must be reached from the name alone, otherwise exactly 1.
        int lookUps;
    } cases[] = {
        {"the putter's own account", "bob", bob, list({bob}), JGH_CLAIM_HOLDS, 1},
        {"my own name", "alice", mallory, list({mallory}), JGH_CLAIM_MY_NAME, 0},
        {"another user's account", "dave", mallory, list({dave}), JGH_CLAIM_OTHER_ACCOUNT, 1},
        {"no such account", "nobody", mallory, list({}), JGH_CLAIM_NO_ACCOUNT, 1},
        {"two accounts, the putter's among them", "bob", bob, list({bob, mallory}), JGH_CLAIM_MANY_ACCOUNTS, 1},
        {"no answer", "bob", bob, JipHostID::QListPtr(), JGH_CLAIM_NO_ANSWER, 1},
        {"a record without an identity", "bob", bob, hitless, JGH_CLAIM_OTHER_ACCOUNT, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each row, so that a look-up under any other name would find no answer from
        // an earlier row.
        accounts.clear();
        accounts[c.name + "." + kDomain] = c.records;
        clearRecords();
        EXPECT_EQ(c.verdict, mgr->judgeInviterClaim(c.name, hitOf(c.putter)));
        EXPECT_EQ(c.lookUps, nameLookups);
        if (c.lookUps) {
            EXPECT_EQ(std::vector<std::string>{c.name + ".qubrix.test"}, lookedUpNames);
        }
        // The judgement of the records is a function of its own and must agree with the manager's
        // verdict for the same answer. My own name is the exception: it is settled before there
        // are any records.
        EXPECT_EQ(c.verdict, c.lookUps ? jghJudgeAccountClaim(hitOf(c.putter), c.records) : JGH_CLAIM_MY_NAME);
    }
    // No putter: nothing can hold.
    EXPECT_EQ(JGH_CLAIM_OTHER_ACCOUNT, jghJudgeAccountClaim(JipHIT::ConstPtr(), list({bob})));
}

// Removing a committed buddy disables the link to each of its machines
// before the entry goes, and takes the machines out of the table.
TEST_F(ChumOpsTest, RemovingABuddyDisablesItsMachines) {
    makeLoaded();
    auto bob = addUser("bob", CHUM_ST_OFFLINE, kEntryId);
    // Office is seen first but has the higher HIT. The links are disabled in HIT order, so laptop
    // (0x30) is expected before office (0x40).
    onlineMachine(bob->refIdentity(), hiptest::hit(0x40), "office", ip("198.51.100.41"));
    onlineMachine(bob->refIdentity(), hiptest::hit(0x30), "laptop", ip("198.51.100.31"));
    clearRecords();
    ASSERT_EQ(0, mgr->onLocalMeSunderOrCancelPal("bob"));
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ("disable", links[0].kind);
    EXPECT_EQ(*hiptest::hit(0x30), *links[0].peer);
    EXPECT_EQ("disable", links[1].kind);
    EXPECT_EQ(*hiptest::hit(0x40), *links[1].peer);
    EXPECT_FALSE(mgr->find_PalChum_Ptr(hiptest::hit(0x30)));
    EXPECT_FALSE(mgr->find_PalChum_Ptr(hiptest::hit(0x40)));
    // A single operation goes out for the user; the machines are dealt with locally through their
    // links.
    ASSERT_EQ(1u, presence->ops.size());
    EXPECT_EQ(POP_REMOVE, presence->ops[0].op);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(1u, lists.back()->refAmigos().size());  // my own record only
}

TEST_F(ChumOpsTest, InboundOperations) {
    struct Case {
        const char* what;
        int before;
        PREZ_OP_TYPE op;
        PREZ_FLOW_TYPE flow;
        std::uint32_t inviteId;
        // When false, the key store is emptied and the key look-up fails with code 2.
        bool keyKnown;
        Outcome expected;
        // Holds just the start of the alert; the name, fingerprint and reason that follow are the
        // same for each row and are added in the loop.
        const char* alertFirstLine;
        const char* log;
    };
    // Differs from the entry's 0x55, to show which id an operation uses when the datum and the
    // entry disagree.
    constexpr std::uint32_t kOther = 0x66;
    // A peer's invitation for an entry that is neither absent nor waiting is accepted at once:
    // with status 5 and id 0x66, operation 3 goes out with 0x66, the datum's id and not the
    // entry's 0x55. The status stays and nothing is published. A repeated invitation for a waiting
    // entry gives 1 and changes nothing. An acceptance commits the entry whatever its status, and
    // an online one stays online; a different id is logged but does not stop it.
    const Case cases[] = {
        // the peer invites me
        {"peer invites, new", kAbsent, POP_INVITE, PFT_PEER, kEntryId, true, {0, 3, 0, 0, true}, nullptr, nullptr},
        {"peer invites, no key", kAbsent, POP_INVITE, PFT_PEER, kEntryId, false, {-1, kAbsent, 0, 0, false},
         "Error receiving buddy invitation:\nUnable to find Public Key for: ", nullptr},
        {"peer invites again", 3, POP_INVITE, PFT_PEER, kOther, true, {1, 3, 0, 0, false}, nullptr, nullptr},
        {"peer invites a buddy", 5, POP_INVITE, PFT_PEER, kOther, true, {0, 5, 3, kOther, false}, nullptr, nullptr},
        {"peer invites an online buddy", 4, POP_INVITE, PFT_PEER, kOther, true, {0, 4, 3, kOther, false}, nullptr,
         nullptr},
        {"peer invites, crossed", 2, POP_INVITE, PFT_PEER, kOther, true, {0, 2, 3, kOther, false}, nullptr,
         "PAL is already approved (2)"},
        {"peer invites, probing", 1, POP_INVITE, PFT_PEER, kOther, true, {0, 1, 3, kOther, false}, nullptr,
         "PAL is already approved (1)"},
        {"peer invites, unknown status", 0, POP_INVITE, PFT_PEER, kOther, true, {0, 0, 3, kOther, false}, nullptr,
         "PAL is already approved (0)"},
        // the peer accepts my invitation
        {"peer accepts, new", kAbsent, POP_ACCEPT, PFT_PEER, kEntryId, true, {0, 5, 0, 0, true}, nullptr, nullptr},
        {"peer accepts, no key", kAbsent, POP_ACCEPT, PFT_PEER, kEntryId, false, {-1, kAbsent, 0, 0, false},
         "Error reading buddy acceptance of my invitation:\nUnable to find Public Key for: ", nullptr},
        {"peer accepts pending", 2, POP_ACCEPT, PFT_PEER, kEntryId, true, {0, 5, 0, 0, true}, nullptr, nullptr},
        {"peer accepts, online", 4, POP_ACCEPT, PFT_PEER, kEntryId, true, {0, 4, 0, 0, true}, nullptr,
         "why? Pal-Status=4"},
        {"peer accepts, waiting", 3, POP_ACCEPT, PFT_PEER, kEntryId, true, {0, 5, 0, 0, true}, nullptr,
         "why? Pal-Status=3"},
        {"peer accepts another id", 2, POP_ACCEPT, PFT_PEER, kOther, true, {0, 5, 0, 0, true}, nullptr,
         "VERIFYME: why? multiple invites at the same time???"},
        // the peer cancels, rejects or removes
        {"peer cancels", 2, POP_CANCEL, PFT_PEER, kEntryId, true, {0, kAbsent, 0, 0, true}, nullptr, nullptr},
        {"peer rejects", 2, POP_REJECT, PFT_PEER, kEntryId, true, {0, kAbsent, 0, 0, true}, nullptr, nullptr},
        {"peer removes", 4, POP_REMOVE, PFT_PEER, kEntryId, true, {0, kAbsent, 0, 0, true}, nullptr, nullptr},
        {"peer removes, other id", 5, POP_REMOVE, PFT_PEER, kOther, true, {0, kAbsent, 0, 0, true}, nullptr,
         "VERIFYME: why? multiple invites at the same time"},
        {"peer drops nobody", kAbsent, POP_REMOVE, PFT_PEER, kEntryId, true, {0, kAbsent, 0, 0, false}, nullptr,
         nullptr},
        // my other location invites
        {"other location invites, new", kAbsent, POP_INVITE, PFT_REMOTE_ME, kEntryId, true, {0, 2, 0, 0, true},
         nullptr, nullptr},
        {"other location invites, no key", kAbsent, POP_INVITE, PFT_REMOTE_ME, kEntryId, false,
         {-1, kAbsent, 0, 0, false}, "Error reading my buddy invitation:\nUnable to find Public Key for: ", nullptr},
        {"other location invites pending", 2, POP_INVITE, PFT_REMOTE_ME, kEntryId, true, {0, 2, 0, 0, false},
         nullptr, nullptr},
        {"other location invites waiting", 3, POP_INVITE, PFT_REMOTE_ME, kEntryId, true, {0, 3, 0, 0, false},
         nullptr, nullptr},
        {"other location invites a buddy", 5, POP_INVITE, PFT_REMOTE_ME, kEntryId, true, {0, 2, 0, 0, true}, nullptr,
         nullptr},
        {"other location invites online", 4, POP_INVITE, PFT_REMOTE_ME, kEntryId, true, {0, 2, 0, 0, true}, nullptr,
         nullptr},
        {"other location invites probing", 1, POP_INVITE, PFT_REMOTE_ME, kEntryId, true, {0, 2, 0, 0, true}, nullptr,
         nullptr},
        // my other location accepts
        {"other location accepts, new", kAbsent, POP_ACCEPT, PFT_REMOTE_ME, kEntryId, true, {0, 5, 0, 0, true},
         nullptr, nullptr},
        {"other location accepts, no key", kAbsent, POP_ACCEPT, PFT_REMOTE_ME, kEntryId, false,
         {-1, kAbsent, 0, 0, false}, "Error reading my acceptance to buddy invitation:\nUnable to find Public Key for: ",
         nullptr},
        {"other location accepts waiting", 3, POP_ACCEPT, PFT_REMOTE_ME, kEntryId, true, {0, 5, 0, 0, true}, nullptr,
         nullptr},
        {"other location accepts online", 4, POP_ACCEPT, PFT_REMOTE_ME, kEntryId, true, {0, 4, 0, 0, true}, nullptr,
         nullptr},
        {"other location accepts another id", 3, POP_ACCEPT, PFT_REMOTE_ME, kOther, true, {0, 5, 0, 0, true},
         nullptr, "VERIFYME: why? multiple invites at the same time"},
        // my other location cancels, rejects or removes
        {"other location cancels", 2, POP_CANCEL, PFT_REMOTE_ME, kEntryId, true, {0, kAbsent, 0, 0, true}, nullptr,
         nullptr},
        {"other location rejects", 3, POP_REJECT, PFT_REMOTE_ME, kEntryId, true, {0, kAbsent, 0, 0, true}, nullptr,
         nullptr},
        {"other location removes", 5, POP_REMOVE, PFT_REMOTE_ME, kEntryId, true, {0, kAbsent, 0, 0, true}, nullptr,
         nullptr},
        {"other location drops nobody", kAbsent, POP_CANCEL, PFT_REMOTE_ME, kEntryId, true,
         {0, kAbsent, 0, 0, false}, nullptr, nullptr},
        // what no datum may carry
        {"op 0", 5, POP_UNKNOWN, PFT_PEER, kEntryId, true, {-2, 5, 0, 0, false}, nullptr, "unknown PrezOp Type: 0/3"},
        {"op 6", 5, static_cast<PREZ_OP_TYPE>(6), PFT_PEER, kEntryId, true, {-2, 5, 0, 0, false}, nullptr,
         "unknown PrezOp Type: 6/3"},
        {"flow 1", 5, POP_REMOVE, PFT_LOCAL_ME, kEntryId, true, {-1, 5, 0, 0, false}, nullptr,
         "illegal Flow Type: 5/1"},
        {"flow 0", 5, POP_REMOVE, PFT_UNKNOWN, kEntryId, true, {-1, 5, 0, 0, false}, nullptr,
         "illegal Flow Type: 5/0"},
        {"flow 4", 5, POP_INVITE, static_cast<PREZ_FLOW_TYPE>(4), kEntryId, true, {-1, 5, 0, 0, false}, nullptr,
         "illegal Flow Type: 1/4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a new manager that has its PAL datums loaded; before that,
        // handleInbPalOp() would queue the operation and give 0.
        restart();
        placeBob(c.before);
        const auto bob = Ids::get("bob");
        if (c.keyKnown) {
            buddy("bob");
        } else {
            // Removes the keys that are already registered, so the look-up for bob must fail. The
            // rows that come here start without an entry, as the key is needed to make one.
            keys.clear();
        }
        testsupport::JprLogCapture log;
        const Outcome got =
            run([&] { return mgr->handleInbPalOp(prez_caris_op(c.op, c.flow, hitOf(bob), "bob", c.inviteId)); });
        EXPECT_EQ(str(c.expected), str(got));
        // A missing key is told twice: to the user with name, fingerprint and reason, and in the
        // log with the invite id in decimal as well.
        if (c.alertFirstLine) {
            expectOneAlert(4, std::string(c.alertFirstLine) + "bob\n(Fingerprint: " + to_string(*hitOf(bob)) +
                                  ")\nReason: no key (2)");
            EXPECT_TRUE(log.contains("unable to get PAL public key: 2, no key (2) (" + to_string(*hitOf(bob)) +
                                     ", bob, " + std::to_string(c.inviteId) + ")."));
        } else {
            EXPECT_TRUE(alerts.empty()) << alerts.front().text;
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        // A new entry keeps the invite id of the operation that made it.
        if (c.before == kAbsent && got.after != kAbsent) {
            // Later operations are compared with this id, so an entry that took another would make
            // the peer's next datum look like a second invitation.
            EXPECT_EQ(c.inviteId, userOf(bob)->getInviteId());
        }
    }
    restart();
    testsupport::JprLogCapture log;
    // An operation without a HIT names nobody. It must be refused before the key look-up; the log
    // prints operation/flow as 1/3 and the id 0x41 as 65.
    EXPECT_EQ(-1, mgr->handleInbPalOp(prez_caris_op(POP_INVITE, PFT_PEER, JipHIT::ConstPtr(), "bob", 0x41)));
    EXPECT_TRUE(log.contains("buddy operation without a user HIT: 1/3 (bob,65)"));
    EXPECT_EQ(0, keyLookups);
    EXPECT_TRUE(lists.empty());
}

// Operations read before my own PAL datums are loaded wait, and then apply
// in the order they came: here an invitation, its cancellation and a second
// invitation end as the second invitation.
TEST_F(ChumOpsTest, InboundOperationsWaitForMyPalsAndReplayInOrder) {
    // makeMgr() leaves the manager loading, which is the state the queue exists for; makeLoaded()
    // would be past it.
    makeMgr();
    const auto bob = buddy("bob");
    const auto carol = buddy("carol");
    const auto dave = buddy("dave");
    // For bob the sequence gives waiting with 0x41, then absent, then waiting with 0x42. Left out
    // of order or merged, it would end without an entry or with the id 0x41. The operations of
    // carol and dave in between show that the queue is one for all users.
    const std::vector<prez_caris_op> ops = {
        prez_caris_op(POP_INVITE, PFT_PEER, hitOf(bob), "bob", 0x41),
        prez_caris_op(POP_ACCEPT, PFT_PEER, hitOf(carol), "carol", 0x77),
        prez_caris_op(POP_CANCEL, PFT_PEER, hitOf(bob), "bob", 0x41),
        prez_caris_op(POP_INVITE, PFT_PEER, hitOf(bob), "bob", 0x42),
        prez_caris_op(POP_UNKNOWN, PFT_PEER, hitOf(dave), "dave", 0x43),  // dropped on replay, the rest goes on
        prez_caris_op(POP_INVITE, PFT_REMOTE_ME, hitOf(dave), "dave", 0x44),
    };
    clearRecords();
    // Even the unknown operation gives 0 here, though it would give -2 if applied: while loading,
    // an operation is stored without being examined.
    for (const auto& op : ops) EXPECT_EQ(0, mgr->handleInbPalOp(op));
    EXPECT_TRUE(lists.empty());
    EXPECT_EQ(0, keyLookups);
    EXPECT_FALSE(mgr->existsPAL(hitOf(bob)));

    // A committed buddy of the login comes in before the queue is replayed.
    const auto erin = buddy("erin");
    // Unlike the operations above, a committed buddy is entered at once while the list is still
    // loading.
    ASSERT_EQ(0, mgr->addExistingPAL(hitOf(erin), "erin", 0x45));
    EXPECT_EQ(CHUM_ST_OFFLINE, userOf(erin)->getStatus());

    testsupport::JprLogCapture log;
    // Ends the loading and replays the queue. The bad operation in the middle must not turn the
    // result into a failure or stop dave's second one.
    ASSERT_EQ(0, mgr->doneGotMyPALs());
    EXPECT_FALSE(mgr->isLoadingPALs());
    ASSERT_TRUE(userOf(bob));
    EXPECT_EQ(CHUM_ST_WAITING, userOf(bob)->getStatus());
    EXPECT_EQ(0x42u, userOf(bob)->getInviteId());
    // Carol had no entry when her acceptance was replayed; it creates her as a committed buddy,
    // offline until a machine comes up.
    EXPECT_EQ(CHUM_ST_OFFLINE, userOf(carol)->getStatus());
    EXPECT_EQ(CHUM_ST_PENDING, userOf(dave)->getStatus());
    EXPECT_TRUE(log.contains("unknown PrezOp Type: 0/3"));
    ASSERT_FALSE(alerts.empty());
    // The message for the user comes last, after whatever alerts the replay caused.
    EXPECT_EQ(2, alerts.back().category);
    EXPECT_EQ("received my Buddy list; connecting...", alerts.back().text);

    // From now on operations apply at once.
    EXPECT_EQ(0, mgr->handleInbPalOp(prez_caris_op(POP_REJECT, PFT_PEER, hitOf(bob), "bob", 0x42)));
    // The rejection takes effect within the call, since nothing is queued once loading has ended.
    EXPECT_FALSE(userOf(bob));
}

TEST_F(ChumOpsTest, CommittedBuddiesOfTheLogin) {
    makeMgr();
    clearRecords();
    const auto bob = buddy("bob");
    ASSERT_EQ(0, mgr->addExistingPAL(hitOf(bob), "bob", 0x51));
    EXPECT_EQ(1u, lists.size());
    // The repeat counts as success, but the entry keeps its first id, 0x51, and no further list
    // goes out.
    ASSERT_EQ(0, mgr->addExistingPAL(hitOf(bob), "bob", 0x52));  // already there: nothing more
    EXPECT_EQ(1u, lists.size());
    EXPECT_EQ(0x51u, userOf(bob)->getInviteId());

    // The identity exists but was not registered through buddy(), so its key cannot be found.
    const auto carol = Ids::get("carol");  // no key to be found
    // The failure concerns carol alone: she is not listed and the user is told, while the loading
    // can still be completed below.
    EXPECT_EQ(-1, mgr->addExistingPAL(hitOf(carol), "carol", 0x53));
    expectOneAlert(4, "Unable to find Public Key for: carol\n(Fingerprint: " + to_string(*hitOf(carol)) +
                          ")\nReason: no key (2)");
    EXPECT_FALSE(userOf(carol));

    ASSERT_EQ(0, mgr->doneGotMyPALs());
    testsupport::JprLogCapture log;
    const auto dave = buddy("dave");
    // Coming too late is logged, yet the buddy is added all the same and the result is 0.
    EXPECT_EQ(0, mgr->addExistingPAL(hitOf(dave), "dave", 0x54));
    EXPECT_TRUE(log.contains("addExistingPAL() should be called BEFORE doneGotMyPALs()."));
    EXPECT_EQ(CHUM_ST_OFFLINE, userOf(dave)->getStatus());
}

TEST_F(ChumOpsTest, ABuddyWhoRemovedMeWhileIWasOffline) {
    makeLoaded();
    auto bob = addUser("bob", CHUM_ST_OFFLINE, kEntryId);
    onlineMachine(bob->refIdentity(), hiptest::hit(0x30), "laptop", ip("198.51.100.31"));
    clearRecords();
    // An unknown HIT is no error: the buddy may be gone from the list already, and there is nobody
    // to tell the user about.
    EXPECT_EQ(0, mgr->recvPriorUnpal(hiptest::hit(0x99)));  // nobody: nothing
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(0, mgr->recvPriorUnpal(hitOf(bob->refIdentity())));
    expectOneAlert(3, "'bob' has removed you from their buddy list while you were offline.");
    EXPECT_FALSE(userOf(bob->refIdentity()));
    EXPECT_FALSE(mgr->find_PalChum_Ptr(hiptest::hit(0x30)));
    // The removal goes the way of any other: the machine leaves the table with its user and its
    // link is disabled.
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ("disable", links[0].kind);
    EXPECT_FALSE(lists.empty());
    // My own entry is never removed this way.
    EXPECT_EQ(-1, mgr->recvPriorUnpal(hitOf(me)));
    EXPECT_TRUE(userOf(me));
}

TEST_F(ChumOpsTest, AFailedOperationIsShownAndLeavesTheListAlone) {
    struct Case {
        PREZ_OP_TYPE op;
        const char* text;
    };
    // The code in brackets is operation/flow/invite id: 1/1/85 is an invitation (1) from this side
    // (1) with the id 0x55, which is 85 in decimal.
    const Case cases[] = {
        {POP_INVITE, "Cannot invite bob as my buddy. (Error code: 1/1/85)"},
        {POP_CANCEL, "Cannot cancel bob as my buddy. (Error code: 2/1/85)"},
        {POP_ACCEPT, "Cannot accept bob as my buddy. (Error code: 3/1/85)"},
        {POP_REJECT, "Cannot reject bob as my buddy. (Error code: 4/1/85)"},
        {POP_REMOVE, "Cannot remove bob as my buddy. (Error code: 5/1/85)"},
        {POP_UNKNOWN, "Cannotbob as my buddy. (Error code: 0/1/85)"},
    };
    // One manager serves all the rows, because a reported failure must leave bob's entry as it
    // was; each row checks that he is still pending.
    makeLoaded();
    auto bob = addUser("bob", CHUM_ST_PENDING, kEntryId);
    for (const auto& c : cases) {
        clearRecords();
        testsupport::JprLogCapture log;
        // The status 9 handed in does not appear in the text shown, which is built from the
        // operation alone.
        EXPECT_EQ(0, mgr->handlePrezError(9, prez_caris_op(c.op, PFT_LOCAL_ME, hitOf(bob->refIdentity()), "bob",
                                                           kEntryId)));
        expectOneAlert(4, c.text);
        EXPECT_TRUE(log.contains(std::string(c.text) + ". PalHIT=" + to_string(*hitOf(bob->refIdentity()))));
        EXPECT_TRUE(lists.empty());
        EXPECT_EQ(CHUM_ST_PENDING, userOf(bob->refIdentity())->getStatus());
    }
}

// The DHT client refuses requests while it stops at logout: the presence
// logic's exception must not leave the session thread, and the list stays
// as the user made it.
TEST_F(ChumOpsTest, ARefusedRequestDoesNotEscapeTheEntryPoints) {
    makeLoaded();
    buddy("bob");
    auto carol = addUser("carol", CHUM_ST_WAITING, 0x60);
    // From here each operation handed to presence throws. It is still recorded first, so the
    // attempts can be counted at the end.
    presence->throwOnOp = true;
    testsupport::JprLogCapture log;

    int result = 0;
    EXPECT_NO_THROW(result = mgr->onLocalMeInvitePeer("bob"));
    // -1 tells the caller that the request did not go out, but bob stays listed as pending: the
    // entry is made before the request is posted and is not taken back.
    EXPECT_EQ(-1, result);
    EXPECT_EQ(CHUM_ST_PENDING, userOf(Ids::get("bob"))->getStatus());
    // The exception is shown as a failed operation. Its last number, 64, is the invite id 0x40,
    // the first one of a manager without a login value.
    EXPECT_TRUE(hasAlert(4, "Cannot invite bob as my buddy. (Error code: 1/1/64)"));
    EXPECT_TRUE(log.contains("request refused at posting"));

    EXPECT_NO_THROW(result = mgr->onLocalMeAcceptPeer("carol"));
    EXPECT_EQ(-1, result);
    // The same holds for an accept: carol counts as committed here although the request failed,
    // which is why the next order removes a buddy and does not cancel an invitation.
    EXPECT_EQ(CHUM_ST_OFFLINE, userOf(carol->refIdentity())->getStatus());

    EXPECT_NO_THROW(result = mgr->onLocalMeSunderOrCancelPal("carol"));
    EXPECT_EQ(-1, result);
    EXPECT_FALSE(userOf(carol->refIdentity()));

    // A peer's invitation for a committed buddy starts an accept at once.
    auto dave = addUser("dave", CHUM_ST_OFFLINE, 0x61);
    // Here the operation is started by a datum and not by the user, so the exception has to be
    // caught on the inbound path as well. Dave's status is untouched, as it is when such an accept
    // succeeds.
    EXPECT_NO_THROW(result = mgr->handleInbPalOp(
                        prez_caris_op(POP_INVITE, PFT_PEER, hitOf(dave->refIdentity()), "dave", 0x61)));
    EXPECT_EQ(-1, result);
    EXPECT_EQ(CHUM_ST_OFFLINE, userOf(dave->refIdentity())->getStatus());
    // The invitation, two accepts and one removal: each was tried once and none was repeated after
    // its failure.
    EXPECT_EQ(4u, presence->ops.size());
    // The list is whole: my own record is still last.
    EXPECT_EQ("alice", mgr->getAmigoListPtr()->refAmigos().back().refNameStr());
}

// Hooks that throw (a look-up or the VIF failing inside) do not leave the session thread either.
TEST_F(ChumOpsTest, AThrowingLookUpIsCaught) {
    // The manager is built by hand because the throwing hooks must be in place before create(),
    // which already asks for my VIPs.
    thread = JpsThread::create("SESSION facade");
    presence = std::make_shared<RecordingPresence>();
    auto h = hooks();
    h.findOrQueryByName = [](const std::string&) -> JipHostID::QListPtr { throw std::runtime_error("boom"); };
    h.findOrQuery = [](const JipHIT::ConstPtr&, JipHostID::ConstPtr&) -> int { throw std::runtime_error("boom"); };
    // Runs during creation. The failure must cost no more than the VIP text: the manager is still
    // made and the first list is published with an empty one.
    h.myVIPs = []() -> JghChumMgr::VIPs { throw std::runtime_error("no VIF"); };
    mgr = JghChumMgr::create(kDomain, "home", "alice", me, myMachine, thread, h);
    ASSERT_TRUE(mgr);
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ("", lists[0]->refOwnVIPs());
    // Without this the inbound operation below would just be queued and give 0, and its key
    // look-up would not run.
    ASSERT_EQ(0, mgr->doneGotMyPALs());
    testsupport::JprLogCapture log;
    int result = 0;
    EXPECT_NO_THROW(result = mgr->onLocalMeInvitePeer("bob"));
    // Each entry point turns the exception into its own kind of failure: LR_REFUSED for the order,
    // -1 for the datum and "no answer" for the claim.
    EXPECT_EQ(JghChumMgr::LR_REFUSED, result);
    EXPECT_NO_THROW(result = mgr->handleInbPalOp(
                        prez_caris_op(POP_INVITE, PFT_PEER, hitOf(Ids::get("bob")), "bob", 0x41)));
    EXPECT_EQ(-1, result);
    // Starts as the opposite of what is expected, so the check passes only if the call really
    // assigned a verdict.
    JghInviterClaim claim = JGH_CLAIM_HOLDS;
    EXPECT_NO_THROW(claim = mgr->judgeInviterClaim("bob", hitOf(Ids::get("bob"))));
    // A look-up that throws must count as unanswered. It neither confirms the claim nor says that
    // the name belongs to someone else.
    EXPECT_EQ(JGH_CLAIM_NO_ANSWER, claim);
    // Each log line names the entry point that caught the exception, so the three failures can be
    // told apart although all of them carry the same text, "boom".
    EXPECT_TRUE(log.contains("JghChumMgr::judgeInviterClaim failed: boom"));
    EXPECT_TRUE(log.contains("JghChumMgr::onLocalMeInvitePeer failed: boom"));
    EXPECT_TRUE(log.contains("JghChumMgr::handleInbPalOp failed: boom"));
}

}  // namespace
}  // namespace chumtest
