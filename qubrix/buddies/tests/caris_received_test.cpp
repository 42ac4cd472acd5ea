// Datums under my PAL topic: which become operations of my other location
// (flow 2) or of the peer (flow 3), what this location posts for them, and
// which are dropped because their putter may not have put them.
#include <gtest/gtest.h>

#include "JgpFakeMgr.h"
#include "JprLogCapture.h"

namespace jelvan {

using testsupport::JprLogCapture;
namespace {

// Carol is the third party, neither me nor the peer: her datums show that the putter's HIT
// decides, whatever the value claims. Only the peer is entered as committed.
class CarisReceived : public JgpBench {
protected:
    void SetUp() override {
        JgpBench::SetUp();
        name(peer, "PEER");
        name(carol, "CAROL");
        mgr.committed.insert(peer);
    }
    const JipHIT::ConstPtr peer = hiptest::hit(0x20);
    const JipHIT::ConstPtr carol = hiptest::hit(0x70);
};

struct DatumCase {
    const char* name;
    // Puts carry the invite id here, 0x41 giving 65 in the calls. Removals carry -1, and their
    // invite id is read from the annex instead.
    std::int32_t nonce;
    char putter;  // 'M' me, 'P' the peer, 'C' carol
    std::string value;  // for puts; symbols ME/PEER/CAROL are replaced by HIT texts
    std::string annex;  // for removals, likewise
    bool atLogin;
    // The codes tell the reasons apart: -2 for a value or nonce that does not parse, -3 for a bad
    // annex, -4 for a datum whose putter does not fit its content.
    int rc;
    std::vector<std::string> calls;
    std::vector<std::string> requests;
    // Empty means that the log is not checked, not that nothing was logged.
    std::string log;
};

TEST_F(CarisReceived, DatumsMapToOperationsAndFlows) {
    const std::string subPeer = "sub ME %TP$MID-PEER other=PEER follower=M ttl=600";
    const std::string aclDel = "aclDel ME %TP$MID-ME other=PEER";
    const std::string unsub = "unsub ME %TP$MID-PEER other=PEER follower=M ttl=600";
    const std::vector<DatumCase> cases = {
        // puts
        {"invitation from the peer", 0x41, 'P', "01,PEER,bob", "", false, 0,
         {"handleInbPalOp op=1 flow=3 PEER 'bob' 65"}, {}, ""},
        {"invitation put by another user in the peer's name", 0x41, 'C', "01,PEER,bob", "", false, -4, {}, {},
         "forged PAL datum dropped: type 1 put by CAROL naming PEER"},
        {"invitation from myself", 0x41, 'M', "01,ME,alice", "", false, -4, {}, {}, "forged PAL datum dropped"},
        {"invitation under another user's account name", 0x41, 'P', "01,PEER,dave", "", false, -4, {}, {},
         "PAL invitation dropped: put by PEER as 'dave' (another identity's account)"},
        {"invitation under my own name", 0x41, 'P', "01,PEER,alice", "", false, -4, {}, {},
         "PAL invitation dropped: put by PEER as 'alice' (my own name)"},
        {"invitation under a name the look-up did not answer", 0x41, 'P', "01,PEER,erin", "", true, -4, {}, {},
         "PAL invitation dropped: put by PEER as 'erin' (no answer from the account look-up)"},
        {"my other location invited", 0x41, 'M', "02,PEER,bob", "", false, 0,
         {"handleInbPalOp op=1 flow=2 PEER 'bob' 65"}, {}, ""},
        {"another user poses as my other location", 0x41, 'C', "02,PEER,bob", "", false, -4, {}, {},
         "forged PAL datum dropped: type 2 put by CAROL"},
        {"my buddy, notified", 0x41, 'M', "03,PEER,bob", "", false, 0, {}, {}, ""},
        {"my buddy, at login", 0x41, 'M', "03,PEER,bob", "", true, 0, {"addExistingPAL PEER bob 65"}, {}, ""},
        {"a forged acceptance at login", 0x41, 'C', "03,PEER,bob", "", true, -4, {}, {},
         "forged PAL datum dropped: type 3 put by CAROL"},
        {"a value that does not parse", 0x41, 'P', "01,PEER", "", false, -2, {}, {}, "bad PAL-List Value: 01,PEER"},
        {"a nonce that is no invite id", 0x3f, 'P', "01,PEER,bob", "", false, -2, {}, {}, "bad PAL-List Nonce: 63"},
        // removals
        {"I cancelled", -1, 'M', "", "02,00000041,PEER,bob", false, 0, {"handleInbPalOp op=2 flow=2 PEER 'bob' 65"},
         {}, ""},
        {"the peer cancelled", -1, 'P', "", "02,00000041,ME,alice", false, 0,
         {"handleInbPalOp op=2 flow=3 PEER '' 65"}, {}, ""},
        {"I accepted", -1, 'M', "", "03,00000041,PEER,bob", false, 0, {"handleInbPalOp op=3 flow=2 PEER 'bob' 65"},
         {subPeer}, ""},
        {"the peer accepted", -1, 'P', "", "03,00000041,ME,alice", false, 0,
         {"handleInbPalOp op=3 flow=3 PEER '' 65"}, {subPeer}, ""},
        {"I rejected", -1, 'M', "", "04,00000041,PEER,bob", false, 0, {"handleInbPalOp op=4 flow=2 PEER 'bob' 65"},
         {}, ""},
        {"the peer rejected", -1, 'P', "", "04,00000041,ME,alice", false, 0,
         {"handleInbPalOp op=4 flow=3 PEER '' 65"}, {aclDel}, ""},
        {"I removed", -1, 'M', "", "05,00000041,PEER,bob", false, 0, {"handleInbPalOp op=5 flow=2 PEER 'bob' 65"},
         {unsub}, ""},
        {"the peer removed me", -1, 'P', "", "05,00000041,ME,alice", false, 0,
         {"handleInbPalOp op=5 flow=3 PEER '' 65"}, {aclDel, unsub}, ""},
        {"reason invite", -1, 'P', "", "01,00000041,ME,alice", false, -3, {}, {}, "bad RD Annex: 01,"},
        {"the peer names himself", -1, 'P', "", "03,00000041,PEER,bob", false, -4, {}, {},
         "PAL removal with impossible target dropped"},
        {"I name myself", -1, 'M', "", "05,00000041,ME,alice", false, -4, {}, {},
         "PAL removal with impossible target dropped"},
    };
    // The table holds the names whose look-up goes wrong. Bob is left out on purpose: his
    // invitation in the first case must pass.
    mgr.claims["dave"] = JGH_CLAIM_OTHER_ACCOUNT;
    mgr.claims["alice"] = JGH_CLAIM_MY_NAME;
    mgr.claims["erin"] = JGH_CLAIM_NO_ANSWER;
    for (const DatumCase& c : cases) {
        JgpFakeDhtCmd::reset();
        mgr.clearCalls();
        mgr.claimsAsked.clear();
        JprLogCapture log;
        const JipHIT::ConstPtr putter = c.putter == 'M' ? mgr.userHIT : c.putter == 'P' ? peer : carol;
        // Turns the readable symbols of the table into the HIT texts that a real datum holds, so
        // "01,PEER,bob" becomes 01, the peer's HIT text and bob.
        auto concrete = [&](std::string s) {
            for (const auto& [text, symbol] : mgr.names) {
                // The search goes on behind the inserted text, so a replacement is not searched
                // again.
                for (std::size_t p = s.find(symbol); p != std::string::npos; p = s.find(symbol, p + text.size())) {
                    // only whole symbols between separators
                    const bool startOk = p == 0 || s[p - 1] == ',';
                    // A symbol counts only if a comma or the end of the string follows; the check
                    // before it does the same for the start. Letters that happen to match inside a
                    // longer field stay as they are.
                    const bool endOk = p + symbol.size() == s.size() || s[p + symbol.size()] == ',';
                    if (startOk && endOk) s.replace(p, symbol.size(), text);
                }
            }
            return s;
        };
        const auto d = gotum(c.nonce, putter, myPalKey(), concrete(c.value), concrete(c.annex));
        int rc = 99;
        onSession([&] { rc = presence->refCaris()->parse_PalGDatum(d, c.atLogin); });
        EXPECT_EQ(c.rc, rc) << c.name;
        EXPECT_EQ(c.calls, mgr.calls()) << c.name;
        EXPECT_EQ(c.requests, texts()) << c.name;
        // The log holds HIT texts; they are turned back into symbols so that the table can say
        // PEER or CAROL.
        const std::string logged = symbolic(log.text());
        if (!c.log.empty()) {
            EXPECT_NE(std::string::npos, logged.find(c.log)) << c.name << ": " << logged;
        }
        // Only an invitation in its putter's own HIT is worth an account look-up.
        const bool claimAsked = c.nonce >= 0x40 && c.value.rfind("01,PEER,", 0) == 0 && c.putter == 'P';
        // Dropping the 8 characters of "01,PEER," leaves the name, so "01,PEER,bob" expects the
        // look-up "bob PEER". The look-up is expected for dave, alice and erin as well, because
        // their refusal comes from its answer. Bad nonces, removals and forged putters must be
        // dropped without asking.
        EXPECT_EQ(claimAsked ? std::vector<std::string>{c.value.substr(8) + " PEER"} : std::vector<std::string>{},
                  mgr.claimsAsked)
            << c.name;
    }
}

// A stranger who puts invitation after invitation gets a few lines a
// window, not one each.
TEST_F(CarisReceived, DroppedInvitationsAreLoggedWithinABound) {
    // With this claim, carol's invitation in her own HIT passes the putter check and fails at the
    // name, while the one naming the peer fails at the putter check. Both ways of dropping are
    // thus exercised.
    mgr.claims["bob"] = JGH_CLAIM_OTHER_ACCOUNT;
    JprLogCapture log;
    const auto d = gotum(0x41, carol, myPalKey(), "01," + jgpHitText(carol) + ",bob", "");
    const auto forged = gotum(0x41, carol, myPalKey(), "01," + jgpHitText(peer) + ",bob", "");
    int claimDrops = 0, forgeryDrops = 0;
    onSession([&] {
        for (int i = 0; i < 100; ++i) {
            claimDrops += presence->refCaris()->parse_PalGDatum(d, false) == -4 ? 1 : 0;
            forgeryDrops += presence->refCaris()->parse_PalGDatum(forged, false) == -4 ? 1 : 0;
        }
    });
    // The limit applies to the log lines only: each of the 200 datums must still be refused with
    // -4.
    EXPECT_EQ(100, claimDrops);
    EXPECT_EQ(100, forgeryDrops);
    const std::string logged = symbolic(log.text());
    const std::size_t claims = log.count("PAL invitation dropped: put by "), forgeries = log.count("forged PAL datum");
    EXPECT_GE(claims, 1u) << logged;
    // The range leaves the exact limit open. At least one line must appear, so that the drops do
    // not go unnoticed, and at most 10 for 100 datums of a kind.
    EXPECT_LE(claims, 10u) << logged;
    EXPECT_GE(forgeries, 1u) << logged;
    EXPECT_LE(forgeries, 10u) << logged;
    EXPECT_TRUE(mgr.calls().empty());
}

TEST_F(CarisReceived, ADatumUnderAnotherTopicIsDropped) {
    JprLogCapture log;
    const std::string key = JfsDhtCmd::topic2PutKeyStr(getTopicStr4PAL(peer));
    // Apart from its key, this is the valid invitation of the table's first case, so only the
    // wrong topic can explain the drop.
    const auto d = gotum(0x41, peer, key, "01," + jgpHitText(peer) + ",bob", "");
    int rc = 99;
    onSession([&] { rc = presence->refCaris()->parse_PalGDatum(d, false); });
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(log.contains("notifiedPAL with wrong key: " + key));
    EXPECT_TRUE(mgr.calls().empty());
}

TEST_F(CarisReceived, ARefusedRequestIsReportedAndTheManagerStillLearnsTheRejection) {
    // Refusing from index 0 hits the aclDel, the one request posted when a peer rejects.
    JgpFakeDhtCmd::refuseFrom(0, -101);
    JprLogCapture log;
    const auto d = gotum(-1, peer, myPalKey(), "", "04,00000041," + jgpHitText(mgr.userHIT) + ",alice");
    onSession([&] { presence->refCaris()->parse_PalGDatum(d, false); });
    // The order matters: the error is reported first, then the operation is still handed over, so
    // a failed ACL request does not hide the rejection from the manager.
    EXPECT_EQ((std::vector<std::string>{"handlePrezError -101 op=4 flow=3 PEER '' 65",
                                        "handleInbPalOp op=4 flow=3 PEER '' 65"}),
              mgr.calls());
    EXPECT_TRUE(log.contains("ACL error (" + jgpHitText(peer) + ")"));
}

// An order to answer bob's invitation before it is listed reads my PAL
// topic once: of what the read brings, only invitations in bob's name are
// taken (as their notifications would be, with the same checks), and the
// order's answer runs once the read is in, whatever it gave; after the
// presence is gone it runs no more.
TEST_F(CarisReceived, ALookForAnInvitationTakesOnlyThatNamesInvitations) {
    int answered = 0;
    int rc = 99;
    onSession([&] { rc = presence->lookForInvitation("bob", [&] { ++answered; }); });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::vector<std::string>{"get ZERO %TP$PAL-ME"}, texts());
    // Posting the read must not run the answer; it waits for the result of the get.
    EXPECT_EQ(0, answered);
    // Each put has its own nonce, 0x41 to 0x44, so a wrongly accepted one would show up in the
    // calls as 66, 67 or 68 instead of 65.
    auto datums = std::make_shared<GDatumQs_info::GotumList>();
    const std::string bobInvites = "01," + jgpHitText(peer) + ",bob";
    datums->push_back(gotum(0x41, peer, myPalKey(), bobInvites, ""));
    // Carol's own invitation, carol's forgery in bob's name, my other
    // location's invitation of bob, a removal: none is bob's invitation to take.
    datums->push_back(gotum(0x42, carol, myPalKey(), "01," + jgpHitText(carol) + ",carol", ""));
    datums->push_back(gotum(0x43, carol, myPalKey(), bobInvites, ""));
    datums->push_back(gotum(0x44, mgr.userHIT, myPalKey(), "02," + jgpHitText(peer) + ",bob", ""));
    datums->push_back(gotum(-1, peer, myPalKey(), "", "02,00000041," + jgpHitText(mgr.userHIT) + ",alice"));
    answerGet(0, datums, std::make_shared<GDatumQs_info::NonceSet>());
    EXPECT_EQ(std::vector<std::string>{"handleInbPalOp op=1 flow=3 PEER 'bob' 65"}, mgr.calls());
    // One look-up for five datums: carol's own invitation is left out by its name before anyone
    // asks about it, and her forgery by its putter.
    EXPECT_EQ(std::vector<std::string>{"bob PEER"}, mgr.claimsAsked);
    // The answer runs once per read, not once per datum.
    EXPECT_EQ(1, answered);

    // A read that brings nothing still answers.
    mgr.clearCalls();
    onSession([&] { presence->lookForInvitation("bob", [&] { ++answered; }); });
    // Requests are numbered across the whole test: this answers the second read, and index 2 below
    // is the third.
    answerNoResult(1);
    EXPECT_EQ(2, answered);
    EXPECT_TRUE(mgr.calls().empty());

    // After the logout the presence is gone, and so is the order to answer.
    onSession([&] { presence->lookForInvitation("bob", [&] { ++answered; }); });
    onSession([&] { presence.reset(); });
    // The datums would bring in bob's invitation again if the presence were still there, so the
    // unchanged counter and the empty calls both show that the late result is ignored.
    answerGet(2, datums, std::make_shared<GDatumQs_info::NonceSet>());
    EXPECT_EQ(2, answered);
    EXPECT_TRUE(mgr.calls().empty());
}

TEST_F(CarisReceived, NotificationsArriveThroughThePalSubscription) {
    onSession([&] { presence->atLogin(); });
    // A copy of the first request posted at login, which is the PAL subscription. Its callback
    // stays usable after the presence is reset and can deliver a late notification below.
    const JgpDhtRequest sub = request(0);
    ASSERT_TRUE(sub.notifyCb);
    sub.notifyCb->execute(gotum(0x41, peer, myPalKey(), "01," + jgpHitText(peer) + ",bob", ""));
    settle();
    EXPECT_EQ(std::vector<std::string>{"handleInbPalOp op=1 flow=3 PEER 'bob' 65"}, mgr.calls());

    onSession([&] { presence.reset(); });
    JprLogCapture log;
    sub.notifyCb->execute(gotum(0x41, peer, myPalKey(), "01," + jgpHitText(peer) + ",bob", ""));
    settle();
    EXPECT_TRUE(log.contains("JghPrence object is already freed. No-Op here."));
    // The one call is from the first notification; the same datum delivered after the reset added
    // none.
    EXPECT_EQ(1u, mgr.calls().size());
}

}  // namespace
}  // namespace jelvan
