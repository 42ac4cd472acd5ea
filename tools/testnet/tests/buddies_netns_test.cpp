// Buddies on a qubrix network in namespaces, with the real operator node,
// daemons and front ends: alice invites bob with `qubrix-cli buddy invite`,
// each `buddy list` shows the other as the invitation stands, bob accepts,
// both see the other user and his machine online and their virtual links
// carry pings both ways; bob logs out and alice sees him offline; alice
// deletes bob and both lists drop the other; an invitation cancelled before
// it is answered leaves both lists; the inviter cannot accept or reject his
// own invitation; every order ends once its list shows its effect, and an
// answer to an invitation that never came is refused by the daemon at once.
// Carol's machine, an identity that is no user's, puts forged PAL datums
// under alice's topic and alice's list does not change, not even when alice
// logs in again and reads them all. A user name with a "," is refused with
// its reason. An accept sent as soon as the invitation's order returned
// succeeds. A machine that another user logs in on is shown as that user's,
// and a user who logs in again elsewhere is shown at the new location, even
// to a buddy who reads every datum again at his own log-in. No machine
// names another as a buddy in its configuration: every link here comes
// from the buddy manager. Needs root (skipped without).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "qtn_net_fixture.h"

using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

// Named: the test programs are built as one unit with the other tests here.
namespace buddynet {

const int kLoginDeadlineMs = scaledMs(150000);
// A buddy order waits at most 16 s for the list before it and 16 s for its
// effect.
const int kCliMs = scaledMs(60000);
// Changes reach the other side as pushed datums; generous for a busy machine.
const int kListMs = scaledMs(120000);
// A machine that logged out withdraws its datum at once; should the
// withdrawal be lost, its link's heartbeats find it gone (as in the VIF
// tests) well within one renewal period (300 s).
const int kOfflineMs = scaledMs(300000);
const int kPingMs = scaledMs(60000);
constexpr int kPings = 3;

enum : std::size_t { kAlice = 0, kBob = 1, kCarol = 2 };

class BuddyNet : public QtnNetTest {
protected:
    void SetUp() override {
        wireNet("buddynet", {"alice", "bob", "carol"});
        if (IsSkipped() || HasFatalFailure()) return;
        QtnTestNet::VifSetup vif = vifTools();
        vif.buddies = 0;  // nobody's configuration names a buddy
        startNet(vif, {}, moreUsers);
        if (HasFatalFailure()) return;
        for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(net->machine(i).userHit.size(), 32u) << net->machine(i).user;
    }
    // The machine's own user at the default location, or another user
    // (with that password) or another location.
    void logIn(std::size_t i, const std::string& location = std::string(), const std::string& asUser = std::string(),
               const std::string& password = std::string()) {
        const LoginResult r =
            net->logIn(i, password.empty() ? passwords[i] : password, kLoginDeadlineMs, nullptr, asUser, location);
        ASSERT_TRUE(r.online) << r.transcript << "\n" << lastLines(net->daemonLog(i), 40);
        EXPECT_EQ(r.status, 0) << r.transcript;
    }
    void logOut(std::size_t i) {
        net->logOut(i, scaledMs(30000));
        ASSERT_TRUE(net->machineIdle(i, scaledMs(30000))) << net->machine(i).user;
    }
    // A buddy order: it ends once machine i's list shows its effect, and
    // prints that list.
    void order(std::size_t i, const std::string& op, const std::string& peer) {
        const CommandResult r = net->cli(i, {"buddy", op, peer}, kCliMs);
        EXPECT_EQ(r.status, 0) << net->machine(i).user << " buddy " << op << " " << peer << ":\n" << r.output;
        std::vector<ListedBuddy> users;
        ASSERT_TRUE(readBuddyList(r.output, users)) << r.output << tail(i);
        const ListedBuddy* listed = findListed(users, peer);
        if (op == "invite") {
            EXPECT_TRUE(listsBuddy(users, peer, "(pending)")) << r.output;
        } else if (op == "accept") {
            EXPECT_TRUE(listed && !listed->me && (listed->status.empty() || listed->status == "(offline)"))
                << r.output;
        } else {
            EXPECT_EQ(listed, nullptr) << r.output;
        }
    }
    // A buddy order the back end refuses: the command fails with the reason
    // as its reply, a warning.
    void refusedOrder(std::size_t i, const std::string& op, const std::string& peer, const std::string& reason) {
        const CommandResult r = net->cli(i, {"buddy", op, peer}, kCliMs);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("WARNING: " + reason), std::string::npos)
            << net->machine(i).user << " buddy " << op << " " << peer << ":\n" << r.output << tail(i);
    }
    // The list of machine i once want holds of it.
    bool waitList(std::size_t i, const std::function<bool(const std::vector<ListedBuddy>&)>& want, int ms,
                  std::string& seen) {
        return net->waitBuddyList(i, want, ms, seen);
    }
    static std::function<bool(const std::vector<ListedBuddy>&)> shows(const std::string& name,
                                                                        const std::string& status,
                                                                        const std::string& vip = std::string()) {
        return [name, status, vip](const std::vector<ListedBuddy>& users) {
            return listsBuddy(users, name, status, vip);
        };
    }
    static bool onlyMe(const std::vector<ListedBuddy>& users) { return listsOnlyMe(users); }
    using Want = std::function<bool(const std::vector<ListedBuddy>&)>;
    // Alice's list once it shows what she should see, then bob's.
    // False when either did not: the steps after it would only wait in vain.
    bool expectLists(const Want& alices, const Want& bobs, int ms = kListMs) {
        std::string seen;
        const bool a = waitList(kAlice, alices, ms, seen);
        EXPECT_TRUE(a) << seen << tail(kAlice);
        const bool b = waitList(kBob, bobs, ms, seen);
        EXPECT_TRUE(b) << seen << tail(kBob);
        return a && b;
    }
    void pingBothWays(std::size_t a, std::size_t b) {
        EXPECT_EQ(net->pingShortfall(a, b, kPings, kPingMs), "");
        EXPECT_EQ(net->pingShortfall(b, a, kPings, kPingMs), "");
    }
    std::string tail(std::size_t i) { return lastLines(net->daemonLog(i), 60); }

    // Carol's machine as one daemon's DHT side (dht_stack) under an identity
    // of its own, for what the store holds; its output in dhtOut.
    bool startDhtStack() {
        dhtOut = net->machine(kCarol).dir + "/dht_stack.out";
        dht = net->startInMachine(
            kCarol,
            {QTN_DHT_STACK_PATH, "--domain", net->domainDirOf(kCarol) + "/midcfg.xml", "--port", "0", "--jcert", "on",
             "--join", "on", "--log", net->machine(kCarol).dir + "/dht_stack.log", "--level", "500"},
            false, true, dhtOut);
        if (dht.pid <= 0) return false;
        waitWithinMs([&] { return readTextFile(dhtOut).find("READY") != std::string::npos; }, kListMs);
        return readTextFile(dhtOut).find("READY") != std::string::npos;
    }
    void stopDhtStack() {
        if (dht.pid <= 0) return;
        closeFd(dht.inFd);
        stopProcess(dht.pid, 5000);
        dht = Started();
    }
    // The values the store holds (withdrawn ones left out) under user i's
    // MID topic, as dht_stack's get answers: "GET <tag> <n> <values> <nonces>",
    // "GET <tag> none", or empty when no answer came.
    std::string midDatums(std::size_t i, const std::string& tag) {
        const std::string key = "%TP$MID-" + net->machine(i).userHit;
        if (!writeAll(dht.inFd, "get " + tag + " " + key + "\n")) return std::string();
        const std::string mark = "GET " + tag + " ";
        waitWithinMs([&] { return readTextFile(dhtOut).find(mark) != std::string::npos; }, kListMs);
        const std::string all = readTextFile(dhtOut);
        const std::size_t at = all.find(mark);
        return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
    }
    // Whether a get's answer holds no datum.
    static bool noDatums(const std::string& got, const std::string& tag) {
        return got == "GET " + tag + " none" || got.rfind("GET " + tag + " 0 ", 0) == 0;
    }

    std::vector<std::string> moreUsers;  // accounts without a machine of their own
    Started dht;
    std::string dhtOut;
};

TEST_F(BuddyNet, AnInvitationAcceptedLinksBothMachinesAndADeletionUndoesIt) {
    logIn(kAlice);
    logIn(kBob);
    std::string seen;
    ASSERT_TRUE(waitList(kAlice, onlyMe, kListMs, seen)) << seen;

    order(kAlice, "invite", "bob");
    ASSERT_TRUE(expectLists(shows("bob", "(pending)"), shows("alice", "(waiting)")));

    order(kBob, "accept", "alice");
    const std::string aliceVip = net->currentVip(kAlice), bobVip = net->currentVip(kBob);
    ASSERT_TRUE(expectLists(shows("bob", "", bobVip), shows("alice", "", aliceVip)));
    pingBothWays(kAlice, kBob);

    // Bob leaves: his machine goes from alice's list, bob stays as offline.
    logOut(kBob);
    ASSERT_TRUE(waitList(kAlice, shows("bob", "(offline)"), kOfflineMs, seen)) << seen << tail(kAlice);

    // Back again, and then deleted by alice: gone from both lists.
    logIn(kBob);
    ASSERT_TRUE(expectLists(shows("bob", "", bobVip), shows("alice", "", aliceVip)));
    order(kAlice, "delete", "bob");
    expectLists(onlyMe, onlyMe);
}

// Only the invitee answers an invitation: alice's accept and reject of her
// own are refused and change neither list; her cancel ends it.
TEST_F(BuddyNet, AnInvitationCancelledBeforeItsAnswerLeavesBothLists) {
    logIn(kAlice);
    logIn(kBob);
    order(kAlice, "invite", "bob");
    ASSERT_TRUE(expectLists(shows("bob", "(pending)"), shows("alice", "(waiting)")));
    for (const char* op : {"accept", "reject"}) {
        refusedOrder(kAlice, op, "bob",
                     std::string("Unable to ") + op + " 'bob'\n\nReason: there is no invitation from 'bob' to answer.");
        std::string seen;
        EXPECT_TRUE(listsBuddy(net->buddyList(kAlice, &seen), "bob", "(pending)")) << op << ": " << seen;
    }
    order(kAlice, "cancel", "bob");
    expectLists(onlyMe, onlyMe);
}

// An answer to an invitation that never came (carol, an account that
// invited nobody, and a name that is no account) is the daemon's own: it
// reads alice's invitations once for it, finds none and refuses at once,
// and the command prints that refusal and fails, long before the order's
// own wait would run out, while another front end attaches meanwhile.
TEST_F(BuddyNet, AnAnswerToNoInvitationIsRefusedByTheDaemonAtOnce) {
    logIn(kAlice);
    // Below the order's 16 s wait, however slow the machine.
    const int answerMs = 12000;
    for (const char* op : {"reject", "accept"}) {
        for (const char* peer : {"carol", "nobody"}) {
            SCOPED_TRACE(std::string(op) + " " + peer);
            const std::string out = net->machine(kAlice).dir + "/" + op + "-" + peer + ".out";
            const Started run = net->startInMachine(
                kAlice, {net->machine(kAlice).dir + "/bin/qubrix-cli", "buddy", op, peer}, false, false, out);
            ASSERT_GT(run.pid, 0);
            std::string listed;
            EXPECT_TRUE(onlyMe(net->buddyList(kAlice, &listed))) << listed;
            int status = -1;
            waitWithinMs([&] { return !isRunning(run.pid, &status); }, answerMs);
            if (isRunning(run.pid)) stopProcess(run.pid, 5000);
            ASSERT_EQ(status, 255) << readTextFile(out) << tail(kAlice);
            const std::string refusal = std::string("Unable to ") + op + " '" + peer +
                                        "'\n\nReason: no invitation from '" + peer + "' has reached this machine.";
            EXPECT_EQ(readTextFile(out), "WARNING: " + refusal + "\n");
            // The daemon's refusal, after it read alice's invitations.
            const std::string log = readTextFile(net->daemonLog(kAlice));
            EXPECT_NE(log.find("reading my PAL datums for an invitation from '" + std::string(peer) + "'"),
                      std::string::npos)
                << tail(kAlice);
            EXPECT_NE(log.find(refusal), std::string::npos) << tail(kAlice);
        }
    }
    std::string seen;
    EXPECT_TRUE(onlyMe(net->buddyList(kAlice, &seen))) << seen;
}

// Carol's machine runs one daemon's DHT side (dht_stack) under its own
// identity, which is no user's, and puts PAL datums under alice's topic: an
// invitation in bob's name, a datum of alice's other location inviting bob,
// a committed buddyship with bob, and two invitations in its own HIT that
// claim the names alice and bob. None is believed: they are not put by the
// user they claim. A true invitation of bob's that comes after them shows
// that alice read them, and alice rejects it; a new log-in of alice's, which
// reads every datum of her topic before it is online, shows the same for
// the ones read at log-in only.
TEST_F(BuddyNet, ForgedPalDatumsUnderAlicesTopicChangeNothing) {
    logIn(kAlice);
    logIn(kBob);
    const std::string out = net->machine(kCarol).dir + "/dht_stack.out";
    Started carol = net->startInMachine(
        kCarol,
        {QTN_DHT_STACK_PATH, "--domain", net->domainDirOf(kCarol) + "/midcfg.xml", "--port", "0", "--jcert", "on",
         "--join", "on", "--log", net->machine(kCarol).dir + "/dht_stack.log", "--level", "500"},
        false, true, out);
    ASSERT_GT(carol.pid, 0);
    waitWithinMs([&] { return readTextFile(out).find("READY") != std::string::npos; }, kListMs);
    ASSERT_NE(readTextFile(out).find("READY"), std::string::npos) << readTextFile(out);
    const std::size_t at = readTextFile(out).find("HIT ");
    ASSERT_NE(at, std::string::npos) << readTextFile(out);
    const std::string strangerHit = readTextFile(out).substr(at + 4, 32);

    // Its public-key datum, so that every host can check what it puts: a
    // datum of a creator nobody can resolve is refused below the buddy logic.
    ASSERT_TRUE(writeAll(carol.inFd, "savekeys keys\n"));
    waitWithinMs([&] { return readTextFile(out).find("SAVEKEYS keys ") != std::string::npos; }, kListMs);
    ASSERT_NE(readTextFile(out).find("SAVEKEYS keys 1"), std::string::npos) << readTextFile(out);

    const std::string aliceKey = "%TP$PAL-" + net->machine(kAlice).userHit;
    const std::string bobHit = net->machine(kBob).userHit;
    const struct {
        const char* tag;
        std::string value;
    } forged[] = {
        {"invite", "01," + bobHit + ",bob"},     // an invitation in bob's name
        {"other", "02," + bobHit + ",bob"},      // alice's other location invited bob
        {"commit", "03," + bobHit + ",bob"},     // alice holds bob as her buddy
        {"asme", "01," + strangerHit + ",alice"},  // its own invitation, as alice herself
        {"asbob", "01," + strangerHit + ",bob"},   // its own invitation, as bob
    };
    for (const auto& f : forged) {
        ASSERT_TRUE(writeAll(carol.inFd, std::string("put ") + f.tag + " " + aliceKey + " " + f.value + " 65 0\n"));
        waitWithinMs([&] { return readTextFile(out).find(std::string("PUT ") + f.tag + " ") != std::string::npos; },
                     kListMs);
        // The node stores them: its checks are about signatures, not meaning.
        EXPECT_NE(readTextFile(out).find(std::string("PUT ") + f.tag + " 1"), std::string::npos) << readTextFile(out);
    }

    // Bob's own invitation, pushed after carol's datums: once alice lists it,
    // she has read theirs.
    std::string seen;
    order(kBob, "invite", "alice");
    EXPECT_TRUE(waitList(kAlice, shows("bob", "(waiting)"), kListMs, seen)) << seen << tail(kAlice);
    std::vector<ListedBuddy> users = net->buddyList(kAlice, &seen);
    EXPECT_EQ(users.size(), 2u) << seen;
    // The buddy logic itself read and refused them (the store checked only
    // their signatures).
    const std::string log = readTextFile(net->daemonLog(kAlice));
    for (const std::string& line : {"forged PAL datum dropped: type 1 put by " + strangerHit + " naming " + bobHit,
                                    "PAL invitation dropped: put by " + strangerHit + " as 'alice' (my own name)",
                                    "PAL invitation dropped: put by " + strangerHit +
                                        " as 'bob' (another identity's account)"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << tail(kAlice);
    }
    order(kAlice, "reject", "bob");
    ASSERT_TRUE(expectLists(onlyMe, onlyMe));

    // Read again at log-in, the forged commitment among them.
    logOut(kAlice);
    logIn(kAlice);
    users = net->buddyList(kAlice, &seen);
    EXPECT_TRUE(onlyMe(users)) << seen << tail(kAlice);
    closeFd(carol.inFd);
    stopProcess(carol.pid, 5000);
}

// The script's way: `buddy accept` sent as soon as `buddy invite` returned
// (the invitation may still be on its way to bob's machine), five times.
TEST_F(BuddyNet, AnAcceptRightAfterTheInvitationSucceeds) {
    logIn(kAlice);
    logIn(kBob);
    const std::string aliceVip = net->currentVip(kAlice), bobVip = net->currentVip(kBob);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        order(kAlice, "invite", "bob");
        const CommandResult r = net->cli(kBob, {"buddy", "accept", "alice"}, kCliMs);
        EXPECT_EQ(r.status, 0) << r.output << tail(kBob);
        std::vector<ListedBuddy> users;
        EXPECT_TRUE(readBuddyList(r.output, users)) << r.output;
        // The list it prints shows alice online, else it says she is not yet.
        EXPECT_TRUE(listsBuddy(users, "alice", "", aliceVip) ||
                    r.output.find("NOTICE: 'alice' is a buddy now but not online yet.") != std::string::npos)
            << r.output;
        ASSERT_TRUE(expectLists(shows("bob", "", bobVip), shows("alice", "", aliceVip)));
        order(kAlice, "delete", "bob");
        ASSERT_TRUE(expectLists(onlyMe, onlyMe));
    }
}

// A user who logs in again elsewhere: once she logged out, the store holds
// no datum of her machine (every publication of the session withdrawn), and
// bob, logging in again himself (reading every datum of her topic), shows
// her machine under the new location only.
TEST_F(BuddyNet, ABuddyWhoLogsInAgainSeesTheNewestLocation) {
    logIn(kAlice, "Lab");
    logIn(kBob);
    order(kAlice, "invite", "bob");
    order(kBob, "accept", "alice");
    const std::string aliceVip = net->currentVip(kAlice), bobVip = net->currentVip(kBob);
    ASSERT_TRUE(expectLists(shows("bob", "", bobVip), shows("alice", "", aliceVip)));
    std::string seen;
    std::vector<ListedBuddy> users = net->buddyList(kBob, &seen);
    const ListedBuddy* listed = findListed(users, "alice");
    ASSERT_TRUE(listed && listed->machines.size() == 1u) << seen;
    EXPECT_EQ(listed->machines[0].first, "Lab") << seen;

    logOut(kAlice);
    ASSERT_TRUE(waitList(kBob, shows("alice", "(offline)"), kOfflineMs, seen)) << seen << tail(kBob);
    ASSERT_TRUE(startDhtStack()) << readTextFile(dhtOut);
    const std::string afterLogout = midDatums(kAlice, "out");
    EXPECT_TRUE(noDatums(afterLogout, "out")) << afterLogout;

    logIn(kAlice, "Attic");
    ASSERT_TRUE(waitList(kBob, shows("alice", "", net->currentVip(kAlice)), kListMs, seen)) << seen << tail(kBob);
    logOut(kBob);
    logIn(kBob);
    ASSERT_TRUE(waitList(kBob, shows("alice", "", net->currentVip(kAlice)), kListMs, seen)) << seen << tail(kBob);
    users = net->buddyList(kBob, &seen);
    listed = findListed(users, "alice");
    ASSERT_TRUE(listed && listed->machines.size() == 1u) << seen;
    EXPECT_EQ(listed->machines[0].first, "Attic") << seen << tail(kBob);
    const std::string attic = midDatums(kAlice, "attic");
    EXPECT_NE(attic.find(",Attic,"), std::string::npos) << attic;
    EXPECT_EQ(attic.find(",Lab,"), std::string::npos) << attic;
    stopDhtStack();
}

// A machine whose user logged out and on which another user then logs in:
// alice leaves her machine, dora logs in there and becomes bob's buddy. Bob
// shows dora online at the machine's VIP and alice offline without it, and
// never refuses the machine.
class MachineHands : public BuddyNet {
protected:
    MachineHands() { moreUsers = {"dora"}; }
};

TEST_F(MachineHands, AnotherUserLoggedInOnAMachineIsShownAsThatUser) {
    logIn(kAlice);
    logIn(kBob);
    order(kAlice, "invite", "bob");
    order(kBob, "accept", "alice");
    const std::string bobVip = net->currentVip(kBob);
    ASSERT_TRUE(expectLists(shows("bob", "", bobVip), shows("alice", "", net->currentVip(kAlice))));
    logOut(kAlice);
    std::string seen;
    ASSERT_TRUE(waitList(kBob, shows("alice", "(offline)"), kOfflineMs, seen)) << seen << tail(kBob);

    logIn(kAlice, "", "dora", morePasswords[0]);
    const std::string machineVip = net->currentVip(kAlice);
    order(kAlice, "invite", "bob");
    order(kBob, "accept", "dora");
    const auto doraNotAlice = [&](const std::vector<ListedBuddy>& users) {
        return listsBuddy(users, "dora", "", machineVip) && listsBuddy(users, "alice", "(offline)");
    };
    EXPECT_TRUE(waitList(kBob, doraNotAlice, kListMs, seen)) << seen << tail(kBob);
    // Bob reads every datum again at his next log-in: the same.
    logOut(kBob);
    logIn(kBob);
    EXPECT_TRUE(waitList(kBob, doraNotAlice, kListMs, seen)) << seen << tail(kBob);
    EXPECT_TRUE(waitList(kAlice, shows("bob", "", net->currentVip(kBob)), kListMs, seen)) << seen << tail(kAlice);
    EXPECT_EQ(readTextFile(net->daemonLog(kBob)).find("unable to create Buddy Chum"), std::string::npos)
        << tail(kBob);
}

TEST_F(BuddyNet, AUserNameWithACommaIsRefusedWithItsReason) {
    const LoginResult r = net->logIn(kCarol, passwords[kCarol], kLoginDeadlineMs, nullptr, "car,ol");
    EXPECT_FALSE(r.online) << r.transcript;
    EXPECT_NE(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("The user name 'car,ol' holds a ',' or a control character and cannot be used"),
              std::string::npos)
        << r.transcript << "\n" << lastLines(net->daemonLog(kCarol), 30);
}

}  // namespace buddynet
