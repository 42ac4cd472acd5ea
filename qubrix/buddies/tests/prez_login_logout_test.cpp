// Presence at login (the chain from the PAL subscription to the first
// confirmed publication, the next invite id, MID datums and which of a
// machine's datums counts, the access-list cleanup, the datums an earlier
// session of this machine left) and at logout (six requests for three
// buddies, one report; every publication the store may still hold withdrawn).
#include <gtest/gtest.h>

#include "JgpFakeMgr.h"
#include "JprLogCapture.h"

namespace jelvan {

using testsupport::JprLogCapture;
namespace {

// The tests drive a Presence against a fake manager and a fake DHT that keep what they were told.
// Requests are numbered from 0 in the order they were made: texts(n) shows those from n on, and
// complete, answerGet or answerNoResult answers one by its number. An extra or missing request
// therefore shifts the numbers of all that follow it.
class PrezLogin : public JgpBench {
protected:
    // The short names stand in for HIT texts in the expected lines, as in "MID-B1". One committed
    // buddy is the default; tests that need none or three replace the list before they start.
    void SetUp() override {
        JgpBench::SetUp();
        name(b1, "B1");
        name(b2, "B2");
        name(b3, "B3");
        name(bm, "BM");
        name(m2, "M2");
        mgr.committed = {b1};
    }
    std::string midKey(const JipHIT::ConstPtr& u) const { return JfsDhtCmd::topic2PutKeyStr(getTopicStr4MID(u)); }
    // The value is put together by hand, not by the builder, so that tests can leave out the
    // location or give a broken VIP. It has no fifth field, which is why the manager's calls end
    // in apps=0.
    std::string midValue(const JipHIT::ConstPtr& m, const std::string& loc, const std::string& vips) const {
        return jgpHitText(m) + "," + loc + "," + vips + ",";
    }
    // Called without arguments this gives an empty list, which stands for a fetch that found
    // nothing. That differs from a null list and from a fetch without result.
    template <class... D>
    static std::shared_ptr<GDatumQs_info::GotumList> list(D... d) {
        return std::make_shared<GDatumQs_info::GotumList>(GDatumQs_info::GotumList{d...});
    }
    // The nonces found are handed over apart from the datums, so a set may hold a nonce that no
    // datum in the list has.
    static std::shared_ptr<GDatumQs_info::NonceSet> nonces(std::initializer_list<std::uint32_t> n) {
        return std::make_shared<GDatumQs_info::NonceSet>(n);
    }

    const JipHIT::ConstPtr b1 = hiptest::hit(0x21), b2 = hiptest::hit(0x22), b3 = hiptest::hit(0x23);
    const JipHIT::ConstPtr bm = hiptest::hit(0x41);  // a machine of B1
    const JipHIT::ConstPtr m2 = hiptest::hit(0x31);  // my other machine
};

// Request 0 subscribes to the PAL topic and 1 fetches it. Then 2 and 3 subscribe to the MID topics
// of the buddy and of this user, 4 lists the access rights, 5 and 6 fetch the two topics, and 7
// and 8 publish. Each subscription is confirmed before its topic is fetched.
TEST_F(PrezLogin, TheLoginChain) {
    onSession([&] { presence->atLogin(); });
    EXPECT_EQ(std::vector<std::string>{"sub ME %TP$PAL-ME other=ZERO follower=M ttl=600"}, texts());
    complete(0, 1);
    EXPECT_EQ(std::vector<std::string>{"get ZERO %TP$PAL-ME"}, texts(1));

    // The datum's nonce 0x41 becomes the invite id 65 of the buddy. The next invite id follows the
    // nonce set instead: its largest, 0x99, is 153, so 154 comes next although no datum here
    // carries 0x99.
    const auto buddy = gotum(0x41, mgr.userHIT, myPalKey(), "03," + jgpHitText(b1) + ",bob", "tok");
    answerGet(1, list(buddy), nonces({0x41, 0x99}));
    // The buddies are known before any machine of theirs.
    EXPECT_EQ((std::vector<std::string>{"setNextInviteId 154", "addExistingPAL B1 bob 65", "doneGotMyPALs"}),
              mgr.calls());
    EXPECT_EQ((std::vector<std::string>{"sub ME %TP$MID-B1 other=B1 follower=M ttl=600",
                                        "sub ME %TP$MID-ME other=ME follower=M ttl=600", "listAcl ME %TP$MID-ME"}),
              texts(2));

    // Request 4, the access list, stays unanswered in this test: the fetches and publications must
    // not wait for it.
    complete(2, 1);
    complete(3, 1);
    EXPECT_EQ((std::vector<std::string>{"get B1 %TP$MID-B1", "get ME %TP$MID-ME"}), texts(5));

    mgr.clearCalls();
    answerGet(5, list(gotum(7, b1, midKey(b1), midValue(bm, "office", "10.0.0.9"), "")), nonces({7}));
    EXPECT_EQ(std::vector<std::string>{"recvPalLogin8Buddy BM office 10.0.0.9 B1 apps=0"}, mgr.calls());
    // A null answer for the own topic still leads to a publication. With two topics fetched there
    // are two, and the 7 found under B1 makes their nonces 8 and 9.
    answerGet(6, nullptr, nullptr);
    // The nonce counter follows the largest nonce fetched.
    EXPECT_EQ((std::vector<std::string>{"pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=8 ttl=600",
                                        "pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=9 ttl=600"}),
              texts(7));

    mgr.clearCalls();
    complete(7, 1);
    complete(8, 1);
    EXPECT_EQ((std::vector<std::string>{"donePrezLogin", "donePrezLogin"}), mgr.calls());
    // The period runs from the last confirmed publication: one timer armed.
    ASSERT_EQ(2u, timers().size());
    EXPECT_FALSE(timers()[0]->isArmed());
    EXPECT_TRUE(timers()[1]->isArmed());
}

// With no buddy there is one MID topic to fetch, so its request has number 4 and one publication
// follows. Nothing was found there, so the nonces start at 1.
TEST_F(PrezLogin, WithoutBuddiesTheLoginPublishesOnce) {
    mgr.committed.clear();
    onSession([&] { presence->atLogin(); });
    complete(0, 1);
    answerGet(1, list(), nonces({}));
    EXPECT_EQ((std::vector<std::string>{"sub ME %TP$MID-ME other=ME follower=M ttl=600", "listAcl ME %TP$MID-ME"}),
              texts(2));
    complete(2, 1);
    answerGet(4, list(), nullptr);
    EXPECT_EQ(std::vector<std::string>{"pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=1 ttl=600"}, texts(5));
}

TEST_F(PrezLogin, TheNextInviteIdFollowsTheLargestFound) {
    struct Case {
        std::shared_ptr<GDatumQs_info::NonceSet> found;
        std::uint32_t next;
    };
    // Invite ids run from 64 to 0x7FFFFFF, the range the annex parser accepts. A largest nonce of
    // 0x7FFFFFE still has a successor; 0x7FFFFFF does not and starts again at 64. 0xFFFFFFFF must
    // not overflow to 0, and 5 would give 6, which is below the range.
    const std::vector<Case> cases = {
        {nullptr, 64},
        {nonces({}), 64},
        {nonces({100}), 101},
        {nonces({0x40, 100, 0x7FFFFFE}), 0x7FFFFFF},
        {nonces({0x7FFFFFF}), 64},
        {nonces({0xFFFFFFFFu}), 64},
        {nonces({5}), 64},
    };
    for (const Case& c : cases) EXPECT_EQ(c.next, Presence::nextInviteIdAfter(c.found));
}

// Here the fetch failed, so nothing is known about the buddies, whereas an empty list says there
// are none. The chain stops: the count of two requests shows that no MID topic was subscribed to.
TEST_F(PrezLogin, APalFetchWithoutResultIsAPairingError) {
    onSession([&] { presence->atLogin(); });
    complete(0, 1);
    answerNoResult(1);
    EXPECT_EQ(std::vector<std::string>{"handlePrezRenewError ME 1 22"}, mgr.calls());
    EXPECT_EQ(2u, JgpFakeDhtCmd::size());
}

TEST_F(PrezLogin, MidDatumsTable) {
    struct Case {
        const char* name;
        // A negative nonce marks a withdrawal. The loop then passes text as the annex and a token
        // as the value, since the machine's data is read from the annex in that case.
        std::int32_t nonce;
        JipHIT::ConstPtr putter;
        JipHIT::ConstPtr topicOwner;
        std::string text;  // value, or annex of a withdrawal
        int rc;
        std::vector<std::string> calls;
        std::string log;
    };
    const JipHIT::ConstPtr me = mgr.userHIT;
    // The rows run in order on one Presence, so the withdrawal of BM meets the machine that the
    // first row reported. The checks are stricter than the parser: "BM,office,," parses with rc 0
    // but is refused here with -2 for its missing VIP. Puts and withdrawals have codes of their
    // own, -3 and -6 for this machine, -2 and -5 for bad content.
    const std::vector<Case> cases = {
        {"a buddy's machine", 3, b1, b1, midValue(bm, "office", "10.0.0.9;10.0.0.10"), 0,
         {"recvPalLogin8Buddy BM office 10.0.0.9;10.0.0.10 B1 apps=0"}, ""},
        {"my other machine", 3, me, me, midValue(m2, "work", "10.0.0.3"), 0,
         {"recvPalLogin8Buddy M2 work 10.0.0.3 ME apps=0"}, ""},
        {"a buddy's machine goes", -1, b1, b1, midValue(bm, "office", "10.0.0.9"), 0,
         {"recvPalLogout8Buddy BM office 10.0.0.9 B1"}, ""},
        {"put under another user's topic", 3, b2, b1, midValue(bm, "office", "10.0.0.9"), -1, {},
         "bogus MID put by non-owner: %TP$MID-B1 (B2)"},
        {"this machine", 3, me, me, midValue(mgr.machineHIT, "home", "10.0.0.2"), -3, {}, ""},
        {"this machine withdrawn", -1, me, me, midValue(mgr.machineHIT, "home", "10.0.0.2"), -6, {}, ""},
        {"no VIP", 3, b1, b1, midValue(bm, "office", ""), -2, {}, "bad MID value (PUT): BM,office,,"},
        {"bad VIP", 3, b1, b1, midValue(bm, "office", "10.0.0"), -2, {}, "bad MID value (PUT)"},
        {"no location", 3, b1, b1, midValue(bm, "", "10.0.0.9"), -2, {}, "bad MID value (PUT)"},
        {"two fields", 3, b1, b1, jgpHitText(bm) + ",office", -2, {}, "bad MID value (PUT)"},
        {"withdrawal without VIP", -1, b1, b1, midValue(bm, "office", ""), -5, {}, "bad MID Annex (Rm): BM,office,,"},
    };
    for (const Case& c : cases) {
        mgr.clearCalls();
        JprLogCapture log;
        const std::string value = c.nonce < 0 ? "token" : c.text;
        const std::string annex = c.nonce < 0 ? c.text : "";
        const auto d = gotum(c.nonce, c.putter, midKey(c.topicOwner), value, annex);
        // No row expects 99, so a call that did not run on the session cannot pass for a result.
        int rc = 99;
        onSession([&] { rc = presence->process_MidGDatum(d); });
        EXPECT_EQ(c.rc, rc) << c.name;
        EXPECT_EQ(c.calls, mgr.calls()) << c.name;
        // The log holds full HIT texts; they are turned into the short names before the search.
        const std::string logged = symbolic(log.text());
        if (!c.log.empty()) {
            EXPECT_NE(std::string::npos, logged.find(c.log)) << c.name << ": " << logged;
        }
    }
}

// One machine's datums read in any order (fetched, pushed): the newest by
// creation time decides who holds the machine and where; a withdrawal ends
// the machine only when it withdraws that newest datum.
TEST_F(PrezLogin, TheNewestDatumOfAMachineDecides) {
    const std::string lab = midValue(bm, "lab", "10.0.0.9"), attic = midValue(bm, "attic", "10.0.0.9");
    // All puts here share nonce 3, so what tells them apart is the creation time and the fourth
    // argument, pnvk.
    auto put = [&](const JipHIT::ConstPtr& user, std::int64_t ctime, std::uint32_t pnvk, const std::string& value) {
        return JdbGotum::create("", pnvk, ctime, 600, 3, user, midKey(user), value, "", 0, "");
    };
    // A withdrawal names its datum by the same pnvk and has a creation time of its own, later than
    // that of the put.
    auto withdrawal = [&](const JipHIT::ConstPtr& user, std::int64_t ctime, std::uint32_t pnvk,
                          const std::string& value) {
        return JdbGotum::create("", pnvk, ctime, 600, -1, user, midKey(user), "token", value, 0, "");
    };
    struct Step {
        const char* what;
        std::shared_ptr<const JdbGotum> datum;
        int rc;
        std::string call;  // empty: the manager hears nothing
    };
    // The withdrawal at 300 is newer than the put at 200 but names 0x11 while 0x22 is the newest,
    // so it gets -8. The one at 400 names 0x22 and ends the machine. Its time still counts
    // afterwards: the put at 350 is newer than 200 but older than 400 and gets -7. B2 then holds
    // the machine from 500, so B1's put at 450 loses, and its put at 700 wins the machine back.
    const std::vector<Step> steps = {
        {"an earlier session's datum", put(b1, 100, 0x11, lab), 0, "recvPalLogin8Buddy BM lab 10.0.0.9 B1 apps=0"},
        {"the newer session's", put(b1, 200, 0x22, attic), 0, "recvPalLogin8Buddy BM attic 10.0.0.9 B1 apps=0"},
        {"the earlier one read again", put(b1, 100, 0x11, lab), -7, ""},
        {"the earlier one withdrawn", withdrawal(b1, 300, 0x11, lab), -8, ""},
        {"the newest withdrawn", withdrawal(b1, 400, 0x22, attic), 0, "recvPalLogout8Buddy BM attic 10.0.0.9 B1"},
        {"the newest withdrawn again", withdrawal(b1, 400, 0x22, attic), -8, ""},
        {"a datum the withdrawal outlived", put(b1, 350, 0x33, lab), -7, ""},
        {"another user on the machine", put(b2, 500, 0x44, attic), 0, "recvPalLogin8Buddy BM attic 10.0.0.9 B2 apps=0"},
        {"the former user's datum", put(b1, 450, 0x55, lab), -7, ""},
        {"the former user's withdrawal", withdrawal(b1, 600, 0x55, lab), -8, ""},
        {"the user back, later", put(b1, 700, 0x66, lab), 0, "recvPalLogin8Buddy BM lab 10.0.0.9 B1 apps=0"},
    };
    for (const Step& st : steps) {
        mgr.clearCalls();
        int rc = 99;
        onSession([&] { rc = presence->process_MidGDatum(st.datum); });
        EXPECT_EQ(st.rc, rc) << st.what;
        EXPECT_EQ(st.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{st.call}, mgr.calls())
            << st.what;
    }
    // A fetch holding both sessions' datums, the newest first: the earlier
    // one changes nothing after it.
    onSession([&] { presence = Presence::create(mgr, clock); });
    // The new Presence has no memory of the steps above. With the old one, both datums would lose
    // to the put at 700.
    mgr.clearCalls();
    const auto both = list(put(b1, 200, 0x22, attic), put(b1, 100, 0x11, lab));
    onSession([&] { presence->process_MidGDatumQsInfo(GDatumQs_info::create(both, 0, nonces({3}))); });
    EXPECT_EQ(std::vector<std::string>{"recvPalLogin8Buddy BM attic 10.0.0.9 B1 apps=0"}, mgr.calls());
}

TEST_F(PrezLogin, MidNotificationsReachTheManagerUntilLogout) {
    onSession([&] { Presence::renewPrez(presence->weakSelf(), PRT_BUDDY_MIDS, {}); });
    // The request is copied, so its callback can still be called after the Presence is gone.
    const JgpDhtRequest sub = request(0);
    ASSERT_TRUE(sub.notifyCb);
    sub.notifyCb->execute(gotum(3, b1, midKey(b1), midValue(bm, "office", "10.0.0.9"), ""));
    settle();
    EXPECT_EQ(std::vector<std::string>{"recvPalLogin8Buddy BM office 10.0.0.9 B1 apps=0"}, mgr.calls());
    // The subscription's callback does not keep the Presence alive. A notification that arrives
    // late finds it freed, leaves a log line and does not reach the manager, whose call count
    // stays at 1.
    onSession([&] { presence.reset(); });
    JprLogCapture log;
    sub.notifyCb->execute(gotum(4, b1, midKey(b1), midValue(bm, "office", "10.0.0.9"), ""));
    settle();
    EXPECT_EQ(1u, mgr.calls().size());
    EXPECT_TRUE(log.contains("JghPrence object is already freed. No-Op here."));
}

// This machine's datums on my own topic that this session did not publish
// are an earlier session's: withdrawn (with the value as annex) once the own
// topic is fetched; this session's own and my other machine's stay.
TEST_F(PrezLogin, AnEarlierSessionsDatumsOfThisMachineAreWithdrawnAtLogin) {
    // This publication takes nonce 1, which makes the datum with nonce 1 in the fetched list below
    // this session's own.
    onSession([&] { Presence::renewPrez(presence->weakSelf(), PRT_PUB_MID, {}); });
    ASSERT_EQ(std::vector<std::string>{"pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=1 ttl=600"}, texts());
    const JipHIT::ConstPtr me = mgr.userHIT;
    // Three datums of one user: an earlier session's of this machine (nonce 4), this session's
    // (nonce 1) and one of the other machine (nonce 2). The first alone may be withdrawn.
    const auto datums = list(gotum(4, me, midKey(me), midValue(mgr.machineHIT, "lab", "10.0.0.2"), ""),
                             gotum(1, me, midKey(me), midValue(mgr.machineHIT, "home", "10.0.0.2"), ""),
                             gotum(2, me, midKey(me), midValue(m2, "work", "10.0.0.3"), ""));
    const std::size_t at = JgpFakeDhtCmd::size();
    const auto fetched = GDatumQs_info::create(datums, 0, nonces({1, 2, 4}));
    onSession([&] { Presence::got8init_MIDs(presence->weakSelf(), me, fetched); });
    // The new publication takes nonce 5, after the largest found, 4. The withdrawal repeats nonce
    // 4 and the location "lab" of the datum it removes, not the present ones.
    EXPECT_EQ((std::vector<std::string>{
                  "pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=5 ttl=600",
                  "removeMyDatum ME %TP$MID-ME value=M,lab,10.0.0.2, annex=M,lab,10.0.0.2, nonce=4 ttl=600"}),
              texts(at));
    EXPECT_EQ(std::vector<std::string>{"recvPalLogin8Buddy M2 work 10.0.0.3 ME apps=0"}, mgr.calls());
    // A buddy's topic is never touched.
    const std::size_t after = JgpFakeDhtCmd::size();
    // The datum names this machine but lies under B1's topic, so no withdrawal follows. The
    // fetched nonce is 4 again, so the publication takes 5 a second time, and the held datums are
    // those with nonces 1 and 5.
    const auto buddys = list(gotum(4, b1, midKey(b1), midValue(mgr.machineHIT, "lab", "10.0.0.2"), ""));
    const auto fetchedOfB1 = GDatumQs_info::create(buddys, 0, nonces({4}));
    onSession([&] { Presence::got8init_MIDs(presence->weakSelf(), b1, fetchedOfB1); });
    EXPECT_EQ(std::vector<std::string>{"pub ME %TP$MID-ME value=M,home,10.0.0.2, nonce=5 ttl=600"}, texts(after));
    std::size_t held = 0;
    onSession([&] { held = presence->countPublications(); });
    EXPECT_EQ(2u, held) << "nonce 5 put twice is one datum";
}

// The access list is compared with the buddies the manager knows. B1 is in both and stays; GONE is
// in the list alone, so its access is deleted and the manager is told. An error in the answer to
// the deletion is logged.
TEST_F(PrezLogin, SubscribersThatAreNoLongerBuddiesLoseAccessToMyMachines) {
    const JipHIT::ConstPtr gone = hiptest::hit(0x29);
    name(gone, "GONE");
    mgr.knownPals = {b1};
    onSession([&] { presence->cleanup_ACLs4MyMID(); });
    const JgpDhtRequest list = request(0);
    ASSERT_TRUE(list.aclCb);
    auto allowed = std::make_shared<JdbHitSet>(JdbHitSet{b1, gone});
    list.aclCb->execute(allowed, std::make_shared<JdbHitSet>());
    settle();
    EXPECT_EQ(std::vector<std::string>{"aclDel ME %TP$MID-ME other=GONE"}, texts(1));
    EXPECT_EQ(std::vector<std::string>{"recvPriorUnpal GONE"}, mgr.calls());
    JprLogCapture log;
    complete(1, 9);
    EXPECT_TRUE(log.contains("ACL operation error : 9 (Topic: MID-"));
}

TEST_F(PrezLogin, ARefusedAccessListCleanupStillReportsTheFormerBuddy) {
    const JipHIT::ConstPtr gone = hiptest::hit(0x29);
    name(gone, "GONE");
    onSession([&] { presence->cleanup_ACLs4MyMID(); });
    // Request 0, the listing, has already gone out; refusal begins with request 1, the deletion.
    // The fake marks a refused request with an exclamation mark. The manager must hear of the
    // former buddy even so.
    JgpFakeDhtCmd::refuseFrom(1, -101);
    JprLogCapture log;
    request(0).aclCb->execute(std::make_shared<JdbHitSet>(JdbHitSet{gone}), JdbHitSetPtr());
    settle();
    EXPECT_EQ(std::vector<std::string>{"!aclDel ME %TP$MID-ME other=GONE"}, texts(1));
    EXPECT_EQ(std::vector<std::string>{"recvPriorUnpal GONE"}, mgr.calls());
    EXPECT_TRUE(log.contains("ACL error (" + jgpHitText(gone) + ")"));
}

class PrezLogout : public PrezLogin {
protected:
    void logout() {
        onSession([&] { presence->atLogout(); });
    }
    // Counts the reports since the manager's calls were last cleared, so a test can tell one
    // report from none and from a repeated one.
    std::size_t reports() {
        std::size_t n = 0;
        for (const auto& c : mgr.calls()) n += c == "reportPrezStatus 4";
        return n;
    }
};

TEST_F(PrezLogout, LogoutWithThreeCommittedBuddiesQueuesSixRequests) {
    // Three buddies give three unsubscriptions. The own MID topic, the PAL topic and the
    // withdrawal of the one publication made below bring the requests to six.
    mgr.committed = {b1, b2, b3};
    auto timerStart = JgpFakeDhtCmd::size();
    onSession([&] { Presence::renewPrez(presence->weakSelf(), PRT_PUB_MID, {}); });
    // The confirmation of the publication arms the renewal timer, which the test needs in order to
    // see logout stop it.
    complete(timerStart, 1);
    ASSERT_EQ(1u, timers().size());
    mgr.clearCalls();

    const std::size_t at = JgpFakeDhtCmd::size();
    logout();
    EXPECT_EQ((std::vector<std::string>{
                  "unsub ME %TP$MID-ME other=ME follower=M ttl=600",
                  "removeMyDatum ME %TP$MID-ME value=M,home,10.0.0.2, annex=M,home,10.0.0.2, nonce=1 ttl=600",
                  "unsub ME %TP$MID-B1 other=B1 follower=M ttl=600",
                  "unsub ME %TP$MID-B2 other=B2 follower=M ttl=600",
                  "unsub ME %TP$MID-B3 other=B3 follower=M ttl=600",
                  "unsub ME %TP$PAL-ME other=ZERO follower=M ttl=600"}),
              texts(at));
    EXPECT_FALSE(timers()[0]->isArmed()) << "the renewal stops at logout";

    JprLogCapture log;
    // These answer the first five requests; any status counts as an answer, so an error cannot
    // hold up the report. The 9 goes to the third request, and since logout ids start at 0 the log
    // names it as logoutID=2. The report waits for the sixth answer.
    const int statuses[] = {1, 2, 9, 1, 0};
    for (int i = 0; i < 5; ++i) complete(at + i, statuses[i]);
    EXPECT_EQ(0u, reports());
    EXPECT_TRUE(log.contains("logout error : 9 (logoutID=2)"));
    complete(at + 5, 1);
    EXPECT_EQ(1u, reports());
    complete(at + 5, 1);  // a repeated answer reports nothing more
    EXPECT_EQ(1u, reports());

    // A second logout goes on with the ids where the first stopped.
    int counter = 0;
    onSession([&] { counter = presence->getLogoutCounter(); });
    EXPECT_EQ(6, counter);
    // The second logout makes six requests again, which take the ids 6 to 11, so they do not clash
    // with those of the first.
    logout();
    onSession([&] { counter = presence->getLogoutCounter(); });
    EXPECT_EQ(12, counter);
}

// Each publication is a datum of its own in the store until it expires:
// logout withdraws every one still held there, each with its own nonce and
// value, and none that expired.
TEST_F(PrezLogout, LogoutWithdrawsEveryPublicationTheStoreMayHold) {
    onSession([&] { presence = Presence::create(mgr, clock); });
    mgr.committed.clear();
    // The publications fall at 0, 300, 600 and 900 seconds and live 600. At 900 the first is 300
    // seconds past its life and no longer counted, while the second has just reached its 600 and
    // still is, so three are held.
    const std::int64_t stepsMs[] = {0, 300000, 300000, 300000};
    // The VIP changes before the last publication (10.0.0.2, then 10.0.0.7).
    const std::uint32_t vips[] = {0x0A000002u, 0x0A000002u, 0x0A000002u, 0x0A000007u};
    for (int i = 0; i < 4; ++i) {
        clock->advanceMs(stepsMs[i]);
        mgr.vips = {vips[i]};
        onSession([&] { Presence::renewPrez(presence->weakSelf(), i == 0 ? PRT_PUB_MID : PRT_ALL, {}); });
    }
    std::size_t held = 0;
    onSession([&] { held = presence->countPublications(); });
    EXPECT_EQ(3u, held) << "the first lived its 600 s and more";
    // The second publication is now 660.001 seconds old. It may outlast its 600 seconds by a
    // margin, as the store could still hold it, but this is beyond that margin, which leaves
    // nonces 3 and 4.
    clock->advanceMs(60001);  // the second is past its life and margin too
    const std::size_t at = JgpFakeDhtCmd::size();
    logout();
    EXPECT_EQ((std::vector<std::string>{
                  "unsub ME %TP$MID-ME other=ME follower=M ttl=600",
                  "removeMyDatum ME %TP$MID-ME value=M,home,10.0.0.2, annex=M,home,10.0.0.2, nonce=3 ttl=600",
                  "removeMyDatum ME %TP$MID-ME value=M,home,10.0.0.7, annex=M,home,10.0.0.7, nonce=4 ttl=600",
                  "unsub ME %TP$PAL-ME other=ZERO follower=M ttl=600"}),
              texts(at));
    for (std::size_t i = 0; i < 3; ++i) complete(at + i, 1);
    EXPECT_EQ(0u, reports());
    complete(at + 3, 1);
    EXPECT_EQ(1u, reports());
}

TEST_F(PrezLogout, RefusedRequestsCountAsAnswered) {
    struct Case {
        std::size_t refuseFrom;
        std::size_t posted;
    };
    // With refusal from 0 nothing goes out, and the report must come without any answer. With
    // refusal from 2 two requests go out, and the report waits for both.
    for (const Case& c : std::vector<Case>{{0, 0}, {2, 2}}) {
        SCOPED_TRACE(c.refuseFrom);
        JgpFakeDhtCmd::reset();
        JgpFakeDhtCmd::refuseFrom(c.refuseFrom, -101);
        mgr.clearCalls();
        JprLogCapture log;
        logout();
        EXPECT_TRUE(log.contains("logout UNSUB error:-101"));
        // The withdrawal is request 1, after the unsubscription from the own topic, so it is
        // refused when refusal starts at 0 or 1 and goes out when it starts at 2.
        if (c.refuseFrom <= 1) {
            EXPECT_TRUE(log.contains("logout UNPUB error:-101"));
        }
        for (std::size_t i = 0; i < c.posted; ++i) {
            EXPECT_EQ(0u, reports());
            complete(i, 1);
        }
        EXPECT_EQ(1u, reports());
    }
}

TEST_F(PrezLogout, AnswersAfterThePresenceIsGoneOnlyLog) {
    logout();
    // The Presence goes while its logout requests are still open. Their callbacks must notice
    // that, so the answer leaves a log line and no report is made.
    onSession([&] { presence.reset(); });
    JprLogCapture log;
    complete(0, 1);
    EXPECT_TRUE(log.contains("JgpPresence object is already freed."));
    EXPECT_EQ(0u, reports());
}

}  // namespace
}  // namespace jelvan
