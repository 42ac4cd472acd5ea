// The machines of buddies: seen and gone with their MID datums, online and
// offline with their links, pruned at the second offline renewal; which
// VIPs a datum may claim; and the presence reports to the user object.
#include "chum_fixture.h"

namespace chumtest {
namespace {

class ChumMachinesTest : public ChumMgrTest {
protected:
    void SetUp() override {
        ChumMgrTest::SetUp();
        makeLoaded();
        bob = addUser("bob", CHUM_ST_OFFLINE, 0x55)->refIdentity();
        clearRecords();
    }
    int statusOf(const JipHIT::ConstPtr& hit) {
        auto chum = mgr->find_PalChum_Ptr(hit);
        return chum ? static_cast<int>(chum->getStatus()) : -1;
    }
    std::vector<std::string> linkKinds() const {
        std::vector<std::string> out;
        for (const auto& l : links) out.push_back(l.kind);
        return out;
    }

    JipHostID::ConstPtr bob;
    const JipHIT::ConstPtr laptop = hiptest::hit(0x30);
    const JipHIT::ConstPtr office = hiptest::hit(0x40);
    const std::uint32_t vipL = ip("198.51.100.31");
    const std::uint32_t vipO = ip("198.51.100.41");
};

// Each event applied in turn to one machine of bob (and a second one where
// the row says so), with the statuses, link requests and publications that follow.
TEST_F(ChumMachinesTest, MachineTransitions) {
    enum Event { Seen, SeenOther, Up, Down, Gone, OfficeUp, OfficeDown };
    struct Step {
        Event event;
        int result;
        int machine;  // laptop's status afterwards, -1 gone
        int user;     // bob's status afterwards
        const char* link;
        bool published;
    };
    const Step steps[] = {
        {Seen, 0, 1, 5, "enable", false},
        {Seen, 0, 1, 5, "refresh", false},   // seen again: unchanged until the link comes up
        {Up, 0, 4, 4, nullptr, true},
        {SeenOther, 0, 4, 4, "enable", false},
        {OfficeUp, 0, 4, 4, nullptr, true},
        {Down, 0, 5, 4, nullptr, true},      // office still online: bob stays online
        {OfficeDown, 0, 5, 5, nullptr, true},
        {Up, 0, 4, 4, nullptr, true},
        {Gone, 0, -1, 5, "disable", true},   // office is offline: bob goes offline
        {Gone, JghChumMgr::MR_NO_MACHINE, -1, 5, nullptr, false},
        {Seen, 0, 1, 5, "enable", false},    // back: a new machine entry
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        clearRecords();
        int result = 0;
        switch (s.event) {
            case Seen: result = mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, hitOf(bob), {}); break;
            case SeenOther: result = mgr->recvPalLogin8Buddy(office, "office", {vipO}, hitOf(bob), {}); break;
            case Up: result = mgr->recvBuddyUpDownMsg(laptop, 1); break;
            case Down: result = mgr->recvBuddyUpDownMsg(laptop, 2); break;
            case OfficeUp: result = mgr->recvBuddyUpDownMsg(office, 1); break;
            case OfficeDown: result = mgr->recvBuddyUpDownMsg(office, 2); break;
            case Gone: result = mgr->recvPalLogout8Buddy(laptop, "laptop", {vipL}, hitOf(bob)); break;
        }
        EXPECT_EQ(s.result, result);
        EXPECT_EQ(s.machine, statusOf(laptop));
        EXPECT_EQ(s.user, statusOf(hitOf(bob)));
        if (s.link) {
            ASSERT_EQ(1u, links.size());
            EXPECT_EQ(s.link, links[0].kind);
            const auto& peer = s.event == SeenOther ? office : laptop;
            EXPECT_EQ(*peer, *links[0].peer);
            if (s.event == Seen) {
                EXPECT_EQ(JghChumMgr::VIPs{vipL}, links[0].vips);
            }
        } else {
            EXPECT_TRUE(links.empty());
        }
        EXPECT_EQ(s.published, !lists.empty());
        auto user = std::dynamic_pointer_cast<JghUID>(mgr->find_PalChum_Ptr(hitOf(bob)));
        ASSERT_TRUE(user);
        // The machine set and the table agree.
        EXPECT_EQ(statusOf(laptop) != -1, user->findMID(laptop) != nullptr);
    }
}

// The presence hands on a machine's newest datum only: it says where the
// machine is now, a new location name (a log-in elsewhere) included.
TEST_F(ChumMachinesTest, ASecondDatumReplacesVIPsAppsAndLocation) {
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, hitOf(bob), {}));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(laptop, 1));
    clearRecords();
    const std::uint32_t second = ip("198.51.100.32");
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "renamed", {second, vipL}, hitOf(bob), {}));
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ("refresh", links[0].kind);
    EXPECT_EQ((JghChumMgr::VIPs{second, vipL}), links[0].vips);
    auto machine = machineOf(laptop);
    EXPECT_EQ((JghChumMgr::VIPs{second, vipL}), machine->refVIPs());
    EXPECT_EQ("renamed", machine->refNameStr());
    EXPECT_EQ(CHUM_ST_ONLINE, machine->getStatus());
    // The list shows the new name at once, and the name index follows it.
    ASSERT_EQ(1u, lists.size());
    const auto& amigos = lists[0]->refAmigos();
    EXPECT_TRUE(std::any_of(amigos.begin(), amigos.end(),
                            [](const JcsAmigo& a) { return a.refNameStr() == "renamed"; }));
    EXPECT_TRUE(std::none_of(amigos.begin(), amigos.end(),
                             [](const JcsAmigo& a) { return a.refNameStr() == "laptop"; }));
    EXPECT_EQ(0, mgr->recvPalLogout8Buddy(laptop, "renamed", {}, hitOf(bob)));
    EXPECT_FALSE(mgr->find_PalChum_Ptr(laptop));
}

TEST_F(ChumMachinesTest, DatumsThatChangeNothing) {
    testsupport::JprLogCapture log;
    // My own machine.
    EXPECT_EQ(0, mgr->recvPalLogin8Buddy(myMachine, "home", {ip("198.51.100.77")}, hitOf(me), {}));
    EXPECT_EQ(0, mgr->recvPalLogin8Buddy(myMachine, "home", {ip("198.51.100.77")}, hitOf(bob), {}));
    EXPECT_EQ(0, mgr->recvPalLogout8Buddy(myMachine, "home", {}, hitOf(me)));
    EXPECT_FALSE(mgr->find_PalChum_Ptr(myMachine));
    // A user I do not know.
    const auto stranger = hitOf(Ids::get("carol"));
    EXPECT_EQ(JghChumMgr::MR_UNKNOWN_USER, mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, stranger, {}));
    EXPECT_TRUE(log.contains("unable to find PAL " + to_string(*stranger) + " (" + to_string(*laptop) + ":laptop)"));
    EXPECT_EQ(JghChumMgr::MR_UNKNOWN_USER, mgr->recvPalLogout8Buddy(laptop, "laptop", {vipL}, stranger));
    // A machine I do not know going away.
    EXPECT_EQ(JghChumMgr::MR_NO_MACHINE, mgr->recvPalLogout8Buddy(laptop, "laptop", {vipL}, hitOf(bob)));
    EXPECT_TRUE(log.contains("unable to find Buddy Chum: laptop/" + to_string(*laptop) + " (PAL: bob/" +
                             to_string(*hitOf(bob)) + ")."));
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(lists.empty());
    EXPECT_FALSE(mgr->find_PalChum_Ptr(laptop));
}

TEST_F(ChumMachinesTest, LinkReportsForWhatIsNotAMachine) {
    {
        testsupport::JprLogCapture log;
        EXPECT_EQ(-1, mgr->recvBuddyUpDownMsg(laptop, 1));
        EXPECT_TRUE(log.contains("Buddy does not exist (" + to_string(*laptop) + ", 1)."));
    }
    {
        testsupport::JprLogCapture log;
        EXPECT_EQ(-1, mgr->recvBuddyUpDownMsg(laptop, 2));
        EXPECT_EQ("", log.text());
    }
    {
        testsupport::JprLogCapture log;
        EXPECT_EQ(-1, mgr->recvBuddyUpDownMsg(hitOf(bob), 1));
        EXPECT_TRUE(log.contains("Buddy Not found, may be deleted when recvPalLogout8Buddy: 1, " +
                                 to_string(*hitOf(bob))));
        EXPECT_EQ(CHUM_ST_OFFLINE, statusOf(hitOf(bob)));
    }
    {
        ASSERT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, hitOf(bob), {}));
        testsupport::JprLogCapture log;
        int result = 0;
        EXPECT_NO_THROW(result = mgr->recvBuddyUpDownMsg(laptop, 3));
        EXPECT_EQ(-1, result);
        EXPECT_TRUE(log.contains("unknow MID status: 3 (laptop/" + to_string(*laptop)));
        EXPECT_EQ(CHUM_ST_PROBING, statusOf(laptop));
    }
    EXPECT_TRUE(lists.empty());
}

// My own other locations are machines of my own entry; my entry stays online.
TEST_F(ChumMachinesTest, MyOtherLocations) {
    const auto work = hiptest::hit(0x60);
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(work, "work", {ip("198.51.100.61")}, hitOf(me), {}));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(work, 1));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(work, 2));
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hitOf(me)));
    ASSERT_EQ(0, mgr->recvPalLogout8Buddy(work, "work", {}, hitOf(me)));
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hitOf(me)));
    EXPECT_EQ((std::vector<std::string>{"enable", "disable"}), linkKinds());
}

// A machine offline at two pruning steps in a row goes at the second; one
// that came online in between goes only at the next step that finds it offline.
TEST_F(ChumMachinesTest, PruningAtTheSecondOfflineStep) {
    // HITs of this test alone: the set of machines seen offline lives as
    // long as the process.
    const auto laptop = hiptest::hit(0xE1);
    const auto office = hiptest::hit(0xE2);
    const auto hall = hiptest::hit(0xE3);
    onlineMachine(bob, laptop, "laptop", vipL);
    onlineMachine(bob, office, "office", vipO);
    onlineMachine(bob, hall, "hall", ip("198.51.100.51"));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(laptop, 2));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(office, 2));
    clearRecords();

    EXPECT_EQ(0, mgr->removeOfflineBuddyWithoutRecentInbMID());  // both recorded
    EXPECT_TRUE(links.empty());
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(office, 1));  // office comes back

    EXPECT_EQ(1, mgr->removeOfflineBuddyWithoutRecentInbMID());  // laptop goes
    EXPECT_EQ(-1, statusOf(laptop));
    ASSERT_EQ(2u, links.size());  // disabled twice: pruning, then removal
    EXPECT_EQ("disable", links[0].kind);
    EXPECT_EQ(*laptop, *links[0].peer);
    EXPECT_EQ("disable", links[1].kind);
    EXPECT_EQ(*laptop, *links[1].peer);
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hitOf(bob)));

    clearRecords();
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(office, 2));
    EXPECT_EQ(1, mgr->removeOfflineBuddyWithoutRecentInbMID());  // office was still recorded
    EXPECT_EQ(-1, statusOf(office));
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hall));
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hitOf(bob)));
    EXPECT_EQ(0, mgr->removeOfflineBuddyWithoutRecentInbMID());
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hall));
}

TEST_F(ChumMachinesTest, PresenceReports) {
    struct Case {
        std::uint32_t steps;
        int status;
        int result;
        int reported;
        const char* alert;  // category 3
    };
    const Case cases[] = {
        {15, 2, 0, 0, nullptr},  // a periodic renewal that succeeded
        {15, 1, 0, 0, nullptr},
        {8, 2, 0, 0, nullptr},
        {15, 9, -1, 2, "Presence error. Retrying ..."},
        {15, 22, -1, 2, "Presence error. Retrying ..."},
        {1, 22, -1, 0, "Pairing error. Retrying ..."},
        {2, 9, -1, 0, "Pairing error. Retrying ..."},
        {8, 12, -1, 0, "Pairing error. Retrying ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.steps) + "/" + std::to_string(c.status));
        clearRecords();
        EXPECT_EQ(c.result, mgr->handlePrezRenewError(hitOf(bob), c.steps, c.status));
        EXPECT_EQ(std::vector<int>{c.reported}, prezStatuses);
        if (c.alert) {
            expectOneAlert(3, c.alert);
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        EXPECT_TRUE(lists.empty());
    }
    clearRecords();
    mgr->donePrezLogin();
    EXPECT_EQ(std::vector<int>{0}, prezStatuses);
    EXPECT_EQ(1u, lists.size());
}

// Which VIPs a machine datum may claim: inside the VIF subnet, not this
// machine's, not another machine's. A datum with none left changes nothing.
TEST_F(ChumMachinesTest, VIPsADatumMayClaim) {
    const auto carol = addUser("carol", CHUM_ST_OFFLINE, 0x56)->refIdentity();
    const auto carolPC = hiptest::hit(0x70);
    const std::uint32_t carolVIP = ip("198.51.100.71");
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(carolPC, "pc", {carolVIP}, hitOf(carol), {}));
    const std::uint32_t mine = myVIPs[0];
    const std::uint32_t outside = ip("203.0.113.5");
    const std::uint32_t free1 = ip("198.51.100.200");
    const std::uint32_t free2 = ip("198.51.100.201");

    struct Case {
        const char* what;
        JghChumMgr::VIPs claimed;
        int result;
        JghChumMgr::VIPs accepted;  // empty: nothing changed, no link request
        std::vector<const char*> why;
    };
    const Case cases[] = {
        {"inside", {free1}, 0, {free1}, {}},
        {"outside the subnet", {outside}, JghChumMgr::MR_NO_VIP, {}, {"outside the VIF subnet"}},
        {"my own", {mine}, JghChumMgr::MR_NO_VIP, {}, {"this machine's own"}},
        {"another buddy's", {carolVIP}, JghChumMgr::MR_NO_VIP, {}, {"held by another machine"}},
        {"none at all", {}, JghChumMgr::MR_NO_VIP, {}, {}},
        {"mixed", {outside, free1, mine, carolVIP, free2}, 0, {free1, free2},
         {"outside the VIF subnet", "this machine's own", "held by another machine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mgr->recvPalLogout8Buddy(laptop, "laptop", {}, hitOf(bob));
        clearRecords();
        testsupport::JprLogCapture log;
        EXPECT_EQ(c.result, mgr->recvPalLogin8Buddy(laptop, "laptop", c.claimed, hitOf(bob), {}));
        if (c.accepted.empty()) {
            EXPECT_TRUE(links.empty());
            EXPECT_FALSE(mgr->find_PalChum_Ptr(laptop));
            EXPECT_TRUE(log.contains("no acceptable VIP for machine laptop/" + to_string(*laptop)));
        } else {
            ASSERT_EQ(1u, links.size());
            EXPECT_EQ("enable", links[0].kind);
            EXPECT_EQ(c.accepted, links[0].vips);
            EXPECT_EQ(c.accepted, machineOf(laptop)->refVIPs());
        }
        for (const char* why : c.why) EXPECT_TRUE(log.contains(std::string(": ") + why)) << why;
        EXPECT_TRUE(lists.empty());
        // Carol's machine keeps its VIP.
        EXPECT_EQ(JghChumMgr::VIPs{carolVIP}, machineOf(carolPC)->refVIPs());
    }
}

TEST_F(ChumMachinesTest, AKnownMachineClaimingOnlyBadVIPsKeepsItsOwn) {
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, hitOf(bob), {}));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(laptop, 1));
    // Its own VIP again is no conflict with itself.
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, hitOf(bob), {}));
    clearRecords();
    EXPECT_EQ(JghChumMgr::MR_NO_VIP, mgr->recvPalLogin8Buddy(laptop, "laptop", {myVIPs[0]}, hitOf(bob), {}));
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(JghChumMgr::VIPs{vipL}, machineOf(laptop)->refVIPs());
    EXPECT_EQ(CHUM_ST_ONLINE, machineOf(laptop)->getStatus());
}

// A datum naming a user's HIT as its machine makes no entry and no link.
TEST_F(ChumMachinesTest, AMachineHitThatIsAUsersIsRefused) {
    const auto carol = addUser("carol", CHUM_ST_OFFLINE, 0x56)->refIdentity();
    clearRecords();
    testsupport::JprLogCapture log;
    EXPECT_EQ(JghChumMgr::MR_NO_MACHINE,
              mgr->recvPalLogin8Buddy(hitOf(bob), "fake", {ip("198.51.100.98")}, hitOf(carol), {}));
    EXPECT_TRUE(log.contains("unable to create Buddy Chum: fake/"));
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(userOf(carol)->refMIDs().empty());
    EXPECT_EQ(bob.get(), userOf(bob)->refIdentity().get());
}

// Another user logged in on bob's machine: the newest datum naming the
// machine is carol's (the presence hands on only the newest). The machine
// leaves bob, who goes offline, and is carol's with the link as it was
// (up), her location and VIP; nothing is refused.
TEST_F(ChumMachinesTest, AMachineNamedByAnotherUserChangesHands) {
    const auto carol = addUser("carol", CHUM_ST_OFFLINE, 0x56)->refIdentity();
    ASSERT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "laptop", {vipL}, hitOf(bob), {}));
    ASSERT_EQ(0, mgr->recvBuddyUpDownMsg(laptop, 1));
    ASSERT_EQ(CHUM_ST_ONLINE, statusOf(hitOf(bob)));
    clearRecords();
    testsupport::JprLogCapture log;
    const std::uint32_t carolsVip = ip("198.51.100.99");
    EXPECT_EQ(0, mgr->recvPalLogin8Buddy(laptop, "attic", {carolsVip}, hitOf(carol), {}));
    EXPECT_FALSE(log.contains("unable to create Buddy Chum"));
    EXPECT_TRUE(log.contains("machine " + to_string(*laptop) + " now belongs to carol/"));
    auto machine = machineOf(laptop);
    ASSERT_TRUE(machine);
    EXPECT_EQ(userOf(carol).get(), machine->getOwner());
    EXPECT_EQ("attic", machine->refNameStr());
    EXPECT_EQ(JghChumMgr::VIPs{carolsVip}, machine->refVIPs());
    EXPECT_EQ(CHUM_ST_ONLINE, machine->getStatus());
    EXPECT_EQ(CHUM_ST_ONLINE, statusOf(hitOf(carol)));
    EXPECT_EQ(CHUM_ST_OFFLINE, statusOf(hitOf(bob)));
    EXPECT_TRUE(userOf(bob)->refMIDs().empty());
    EXPECT_EQ(1u, userOf(carol)->refMIDs().size());
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ("refresh", links[0].kind);
    EXPECT_EQ(JghChumMgr::VIPs{carolsVip}, links[0].vips);
    // The list the front ends and the app services get names carol on it.
    ASSERT_EQ(1u, lists.size());
    JcsAmigo::Ptr listedMachine, listedUser;
    std::list<JcsAmigo::Ptr> amigos;
    for (const auto& a : lists[0]->refAmigos()) amigos.push_back(std::make_shared<JcsAmigo>(a));
    JcsAmigo::lookupAmigoInfo(amigos, laptop, listedMachine, listedUser);
    ASSERT_TRUE(listedMachine && listedUser);
    EXPECT_EQ("carol", listedUser->refNameStr());
    // Its link going down is carol's machine's; bob's old datum no longer counts for it.
    EXPECT_EQ(0, mgr->recvBuddyUpDownMsg(laptop, 2));
    EXPECT_EQ(CHUM_ST_OFFLINE, statusOf(hitOf(carol)));
    EXPECT_EQ(JghChumMgr::MR_NO_MACHINE, mgr->recvPalLogout8Buddy(laptop, "laptop", {}, hitOf(bob)));
    EXPECT_TRUE(machineOf(laptop));
}

}  // namespace
}  // namespace chumtest
