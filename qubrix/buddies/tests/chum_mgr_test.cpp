// The buddy manager's life cycle, its buddy list, its queries and its
// invitation ids.
#include "chum_fixture.h"

namespace chumtest {
namespace {

using List = std::shared_ptr<const JcsAmigoList>;

// Flattens a record to kind/status/name/VIP so that whole lists compare as strings and a failure
// prints every record. An online user bob reads "1/4/bob/0". HIT and apps are left out, so the
// tests that care about them look at the record itself.
std::string describe(const JcsAmigo& a) {
    return std::to_string(a.getKind()) + "/" + std::to_string(a.getStatus()) + "/" + a.refNameStr() + "/" +
           std::to_string(a.getVIP()) + (a.isDaemon() ? "/daemon" : "");
}

// Keeps the list's own order, so comparing two results checks the sequence of the records as well
// as their content.
std::vector<std::string> describe(const List& list) {
    std::vector<std::string> out;
    for (const auto& a : list->refAmigos()) out.push_back(describe(a));
    return out;
}

// The VIPs are set before the manager is made because creation itself publishes the first list,
// which must already carry them. No login has finished at this point, so my own record stands
// alone.
TEST_F(ChumMgrTest, CreationPublishesMyOwnRecordAndStartsThePresenceLogin) {
    myVIPs = {ip("198.51.100.10"), ip("198.51.100.11")};
    makeMgr();
    EXPECT_EQ(1, presence->logins);
    // Stays true until doneGotMyPALs(); inbound buddy operations are queued rather than applied
    // while it holds.
    EXPECT_TRUE(mgr->isLoadingPALs());
    ASSERT_EQ(1u, lists.size());
    const auto& list = lists[0];
    ASSERT_EQ(1u, list->refAmigos().size());
    const JcsAmigo& own = list->refAmigos().front();
    EXPECT_EQ(CHUM_OBJ_USER, own.getKind());
    EXPECT_EQ(CHUM_ST_ONLINE, own.getStatus());
    EXPECT_EQ("alice", own.refNameStr());
    EXPECT_EQ(*hitOf(me), *own.refHITPtr());
    EXPECT_TRUE(own.refApps().empty());
    EXPECT_EQ("198.51.100.10, 198.51.100.11", list->refOwnVIPs());
    EXPECT_EQ(0, list->getFirst());
    EXPECT_EQ(0, list->getSecond());
    EXPECT_FALSE(list->getFlag());
    EXPECT_EQ(*hitOf(me), *list->refUserHITPtr());
    EXPECT_EQ(*myMachine, *list->refMachineHITPtr());
    EXPECT_EQ(presence.get(), mgr->refPresence().get());
    EXPECT_EQ("alice", mgr->refMyUserName());
    EXPECT_EQ("home", mgr->refLocationStr());
    EXPECT_EQ(thread.get(), mgr->getThread().get());
}

TEST_F(ChumMgrTest, CreationFailsWithoutAPresenceObjectOrIdentity) {
    testsupport::JprLogCapture log;
    thread = JpsThread::create("SESSION facade");
    auto h = hooks();
    // A hook that returns null instead of throwing: create() must notice the missing object and
    // give back a null manager, with a log line from each place that detects it.
    h.makePresence = [](JghChumMgr&) { return std::shared_ptr<JghPresenceLink>(); };
    EXPECT_FALSE(JghChumMgr::create(kDomain, "home", "alice", me, myMachine, thread, h));
    EXPECT_TRUE(log.contains("Return Error: unable to create Presence Manager."));
    EXPECT_TRUE(log.contains("error creating Presence Manager"));

    // The hooks are good again and the identity is missing. The log still holds the lines of the
    // first failure, so this one is told apart by its own text, "Chum Manager" in place of
    // "Presence Manager".
    EXPECT_FALSE(JghChumMgr::create(kDomain, "home", "alice", JipMyHostID::ConstPtr(), myMachine, thread, hooks()));
    EXPECT_TRUE(log.contains("Return Error: unable to create Chum Manager."));
}

// Users by HIT, my own entry last; each user followed by its online
// machines only, numbered by their first VIP (0 without one).
TEST_F(ChumMgrTest, ListOrderAndRecordFields) {
    makeLoaded();
    auto bob = addUser("bob", CHUM_ST_OFFLINE)->refIdentity();
    auto carol = addUser("carol", CHUM_ST_PENDING)->refIdentity();
    // The three users cover the states without a live link: bob is committed, carol has my
    // invitation pending, dave waits for my answer. A user is listed in each of these states,
    // while a machine must be online.
    auto dave = addUser("dave", CHUM_ST_WAITING)->refIdentity();
    // bob: two online machines (their HIT order is the reverse of the order seen) and one offline.
    onlineMachine(bob, hiptest::hit(0x40), "office", ip("198.51.100.41"));
    onlineMachine(bob, hiptest::hit(0x30), "laptop", ip("198.51.100.31"));
    auto gone = onlineMachine(bob, hiptest::hit(0x50), "attic", ip("198.51.100.51"));
    // Report 2 takes the link down. The machine stays in bob's table as offline but must drop out
    // of the list.
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(hiptest::hit(0x50), 2));
    // A machine of mine at another location, online, whose datum's VIP was later cleared.
    auto mine = onlineMachine(me, hiptest::hit(0x60), "work", ip("198.51.100.61"));
    ASSERT_TRUE(mine);
    // A datum without an acceptable VIP is refused, so the empty set is put in directly. The
    // record must then show VIP 0 rather than be skipped.
    mine->setVIPs(JghChumMgr::VIPs());
    // A probing machine of dave is not listed.
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(hiptest::hit(0x70), "den", {ip("198.51.100.71")}, hitOf(dave), {}));

    // Each user's block is paired with the text of the user's HIT, because the order of the
    // identities' HITs is not known here. Sorting the pairs moves whole blocks, so a user's
    // machines stay right behind the user. Bob was added offline but reads status 4, since two of
    // his machines are up.
    std::vector<std::pair<std::string, std::vector<std::string>>> users = {
        {to_string(*hitOf(bob)),
         {"1/4/bob/0", "2/4/laptop/" + std::to_string(ip("198.51.100.31")),
          "2/4/office/" + std::to_string(ip("198.51.100.41"))}},
        {to_string(*hitOf(carol)), {"1/2/carol/0"}},
        {to_string(*hitOf(dave)), {"1/3/dave/0"}},
    };
    std::sort(users.begin(), users.end());
    std::vector<std::string> expected;
    for (const auto& u : users) expected.insert(expected.end(), u.second.begin(), u.second.end());
    // Appended after the sort because my entry closes the list whatever my HIT is; my other
    // location's machine follows it, as with other users.
    expected.push_back("1/4/alice/0");
    expected.push_back("2/4/work/0");

    const auto list = mgr->getAmigoListPtr();
    EXPECT_EQ(expected, describe(list));
    // The list published next is the same.
    lists.clear();
    mgr->donePrezLogin();
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ(expected, describe(lists.back()));
    // The machine records carry the machine's HIT.
    auto it = std::find_if(list->refAmigos().begin(), list->refAmigos().end(),
                           [](const JcsAmigo& a) { return a.refNameStr() == "laptop"; });
    ASSERT_NE(list->refAmigos().end(), it);
    EXPECT_EQ(*hiptest::hit(0x30), *it->refHITPtr());
    // The pointer taken while the machine was online shows the same object now offline, so its
    // absence from the list is due to its status.
    EXPECT_EQ(CHUM_ST_OFFLINE, gone->getStatus());
}

TEST_F(ChumMgrTest, MachineRecordsCarryTheAppsBothSidesHave) {
    const auto vnc = hiptest::hit(0xA0);
    const auto web = hiptest::hit(0xB0);
    // Set before the manager is made and in the order vnc, web, the reverse of the datum below, so
    // that the result shows which side's order is kept.
    localApps = {JcsApp::create(vnc, "Remote Desktop"), JcsApp::create(web, "Proxy Browser")};
    makeLoaded();
    testsupport::JprLogCapture log;
    auto bob = buddy("bob");
    addUser("bob", CHUM_ST_OFFLINE);
    const auto unknown = hiptest::hit(0xC0);
    // Three app ids come in as web, unknown, vnc. The one with no local counterpart is logged and
    // dropped, and the datum is still accepted with result 0.
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(hiptest::hit(0x30), "laptop", {ip("198.51.100.31")}, hitOf(bob),
                                         {web, unknown, vnc}));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(hiptest::hit(0x30), 1));
    EXPECT_TRUE(log.contains("No matching incoming App found: " + to_string(*unknown)));

    const auto list = mgr->getAmigoListPtr();
    auto it = std::find_if(list->refAmigos().begin(), list->refAmigos().end(),
                           [](const JcsAmigo& a) { return a.refNameStr() == "laptop"; });
    ASSERT_NE(list->refAmigos().end(), it);
    std::vector<std::string> apps;
    for (const auto& a : it->refApps()) apps.push_back(to_string(*a->refAppTypeIdPtr()) + "=" + a->refNameStr());
    // The order is the datum's and the names are the local ones: a datum brings bare ids, and the
    // names come from my own app list.
    EXPECT_EQ((std::vector<std::string>{to_string(*web) + "=Proxy Browser", to_string(*vnc) + "=Remote Desktop"}),
              apps);
    EXPECT_EQ(2u, mgr->refMyApps().size());
}

TEST_F(ChumMgrTest, QueriesOnTheTable) {
    myVIPs.clear();
    makeLoaded();
    EXPECT_EQ("", mgr->get_MyVIPsStr());
    auto bob = addUser("bob", CHUM_ST_OFFLINE)->refIdentity();
    auto carol = addUser("carol", CHUM_ST_ONLINE)->refIdentity();
    addUser("dave", CHUM_ST_PENDING);
    addUser("erin", CHUM_ST_WAITING);

    // Committed means online or offline. Dave (pending) and erin (waiting) are left out, and so is
    // my own entry although it is online.
    auto committed = mgr->getCommitedPalUidHITQs();
    ASSERT_TRUE(committed);
    std::vector<std::string> got;
    for (const auto& h : *committed) got.push_back(to_string(*h));
    std::vector<std::string> want = {to_string(*hitOf(bob)), to_string(*hitOf(carol))};
    // The query answers in HIT order, so the expected texts are sorted before the comparison.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);

    EXPECT_TRUE(mgr->existsPAL(hitOf(bob)));
    EXPECT_TRUE(mgr->existsPAL(hitOf(me)));
    EXPECT_FALSE(mgr->existsPAL(hiptest::hit(0x99)));
    EXPECT_FALSE(mgr->existsPAL(JipHIT::ConstPtr()));
    EXPECT_FALSE(mgr->find_PalChum_Ptr(JipHIT::ConstPtr()));

    auto bobUser = userOf(bob);
    EXPECT_FALSE(mgr->is_PAL_Online(*bobUser));
    onlineMachine(bob, hiptest::hit(0x30), "laptop", ip("198.51.100.31"));
    EXPECT_TRUE(mgr->is_PAL_Online(*bobUser));
    // No machine of mine is in the table here, so this does not follow from a machine's state as
    // it does for bob.
    EXPECT_TRUE(mgr->is_PAL_Online(*userOf(me)));  // always online to myself
    EXPECT_TRUE(mgr->existsPAL(hiptest::hit(0x30)));  // machines count too
}

// The id of the next local invitation: exactly what the login set, counting
// up from there, and back to 0x40 after 0x7FFFFFF.
TEST_F(ChumMgrTest, InviteIdsFollowTheLoginAndWrap) {
    makeLoaded();
    struct Case {
        bool set;
        std::uint32_t next;
        std::vector<std::uint32_t> expected;
    };
    // The rows share one manager and run in order: the first must come before any
    // setNextInviteId() to show the default. From 0x7FFFFFE the ids are 0x7FFFFFE, 0x7FFFFFF, then
    // 0x40, 0x41. Values below 0x40 or above 0x7FFFFFF are not clamped to the nearer end but start
    // at 0x40.
    const Case cases[] = {
        {false, 0, {0x40, 0x41}},               // first: no login value, the bottom of the range
        {true, 101, {101, 102}},                // max found 100
        {true, 0x40, {0x40, 0x41}},
        {true, 0x7FFFFFE, {0x7FFFFFE, 0x7FFFFFF, 0x40, 0x41}},
        {true, 0x7FFFFFF, {0x7FFFFFF, 0x40}},
        {true, 0, {0x40}},                      // out of range
        {true, 0x3F, {0x40}},
        {true, 0x8000000, {0x40}},
        {true, 0xFFFFFFFF, {0x40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        if (c.set) mgr->setNextInviteId(c.next);
        std::vector<std::uint32_t> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) got.push_back(mgr->takeNextInviteId());
        EXPECT_EQ(c.expected, got);
    }
}

TEST_F(ChumMgrTest, AnInvitationCarriesTheIdTheLoginSet) {
    makeLoaded();
    buddy("bob");
    buddy("carol");
    // The last id of the range, so two invitations cross the wrap: bob's takes 0x7FFFFFF and
    // carol's takes 0x40.
    mgr->setNextInviteId(0x7FFFFFF);
    ASSERT_EQ(0, mgr->onLocalMeInvitePeer("bob"));
    ASSERT_EQ(0, mgr->onLocalMeInvitePeer("carol"));
    ASSERT_EQ(2u, presence->ops.size());
    EXPECT_EQ(0x7FFFFFFu, presence->ops[0].inviteId);
    EXPECT_EQ(0x40u, presence->ops[1].inviteId);
    // The entry must hold the same id that was posted.
    EXPECT_EQ(0x40u, userOf(Ids::get("carol"))->getInviteId());
}

TEST_F(ChumMgrTest, LogoutRunsThePresenceLogoutAndStatusReachesTheUserObject) {
    makeLoaded();
    mgr->atLogout();
    EXPECT_EQ(1, presence->logouts);
    // A status passes through unchanged to the user object; this one has the value 4.
    mgr->reportPrezStatus(PREZ_ST_LOGOUT_DONE);
    EXPECT_EQ(std::vector<int>{4}, prezStatuses);
}

}  // namespace
}  // namespace chumtest
