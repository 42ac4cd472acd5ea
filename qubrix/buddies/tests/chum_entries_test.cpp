// The buddy entries: a user's machine set, the online test, the VIPs, the
// listing texts and the text forms written to the log.
#include <gtest/gtest.h>

#include <sstream>

#include "JghChum.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JipTestKit.h"

using namespace jelvan;

namespace {

// The identity is made once and shared by the tests, so every user here has the same HIT. The
// statics are initialized in order, so OpenSSL is set up before createRandom needs it.
JipHostID::ConstPtr userIdentity() {
    static const bool sCrypto = (JprCrypto::setupOpenSSL(), true);
    (void)sCrypto;
    static const auto id = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "entries.buddies.test");
    return id;
}

TEST(ChumEntries, FindOrCreateKeepsAnExistingMachineAsItIs) {
    auto user = JghUID::create(userIdentity(), "bob", 0x41, CHUM_ST_OFFLINE);
    ASSERT_TRUE(user);
    auto first = user->findOrCreateMID(hiptest::hit(3), "office", CHUM_ST_PROBING);
    ASSERT_TRUE(first);
    EXPECT_EQ(user.get(), first->getOwner());
    first->setStatus(CHUM_ST_ONLINE);

    // Name and status apply only when the machine is created. For a HIT already present they are
    // ignored, so "office" and the online status set above survive.
    auto again = user->findOrCreateMID(hiptest::hit(3), "laptop", CHUM_ST_OFFLINE);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ("office", again->refNameStr());
    EXPECT_EQ(CHUM_ST_ONLINE, again->getStatus());
    EXPECT_EQ(1u, user->refMIDs().size());

    EXPECT_EQ(first.get(), user->findMID(hiptest::hit(3)).get());
    EXPECT_FALSE(user->findMID(hiptest::hit(4)));
    EXPECT_FALSE(user->findOrCreateMID(JipHIT::ConstPtr(), "x", CHUM_ST_PROBING));
    // The result is the number of entries removed, so a second removal of the same machine gives 0
    // and is no error.
    EXPECT_EQ(1u, user->removeMID(first));
    EXPECT_EQ(0u, user->removeMID(first));
    EXPECT_TRUE(user->refMIDs().empty());
}

TEST(ChumEntries, CreateRefusesAMissingIdentity) {
    EXPECT_FALSE(JghUID::create(JipHostID::ConstPtr(), "bob", 0x41, CHUM_ST_OFFLINE));
}

TEST(ChumEntries, HasOnlineMachineOnlyWithAMachineOfStatusFour) {
    struct Case {
        std::vector<ChumStatusType> machines;
        bool online;
    };
    const Case cases[] = {
        {{}, false},
        {{CHUM_ST_PROBING, CHUM_ST_OFFLINE}, false},
        {{CHUM_ST_PROBING, CHUM_ST_OFFLINE, CHUM_ST_ONLINE}, true},
        {{CHUM_ST_ONLINE}, true},
    };
    for (const auto& c : cases) {
        // The user's own status is offline in every case, which shows that the answer comes from
        // the machines alone.
        auto user = JghUID::create(userIdentity(), "bob", 0x41, CHUM_ST_OFFLINE);
        std::uint8_t seed = 1;
        // Each machine needs its own HIT; with a repeated one findOrCreateMID would return the
        // first machine and ignore the next status.
        for (auto s : c.machines) user->findOrCreateMID(hiptest::hit(seed++), "loc", s);
        EXPECT_EQ(c.online, user->hasOnlineMID()) << c.machines.size() << " machines";
    }
}

TEST(ChumEntries, SetVIPsKeepsOnlyTheLastList) {
    JghMID machine(nullptr, hiptest::hit(1), "loc", CHUM_ST_PROBING);
    machine.setVIPs(std::list<boost::asio::ip::address_v4>{});
    EXPECT_TRUE(machine.refVIPs().empty());
    machine.setVIPs({boost::asio::ip::address_v4::from_string("198.51.100.1"),
                     boost::asio::ip::address_v4::from_string("198.51.100.2")});
    machine.setVIPs({boost::asio::ip::address_v4::from_string("203.0.113.9")});
    ASSERT_EQ(1u, machine.refVIPs().size());
    EXPECT_EQ(0xCB007109u, machine.refVIPs()[0]);  // host order
}

TEST(ChumEntries, ListingTextOfEveryStatus) {
    const std::pair<int, const char*> cases[] = {
        {0, "(unknown)"}, {1, "(probing)"}, {2, "(pending)"}, {3, "(waiting)"},
        {4, ""},          {5, "(offline)"}, {6, "(unknown)"}, {-1, "(unknown)"},
    };
    // An online buddy gets an empty text, and values outside 1 to 5, negative ones included, fall
    // back to "(unknown)".
    for (const auto& c : cases) EXPECT_STREQ(c.second, chumStatusText(c.first)) << c.first;
}

TEST(ChumEntries, TextFormsListMachinesInHitOrderAndRestoreTheStream) {
    auto user = JghUID::create(userIdentity(), "bob", 0xABC, CHUM_ST_ONLINE);
    // Machine 9 is added before machine 2 but is expected after it, so the listing follows the
    // HITs and not the order of insertion.
    user->findOrCreateMID(hiptest::hit(9), "office", CHUM_ST_ONLINE);
    user->findOrCreateMID(hiptest::hit(2), "laptop", CHUM_ST_OFFLINE);
    const std::string uHit = to_string(*user->refHITPtr());
    const std::string m2 = to_string(*hiptest::hit(2));
    const std::string m9 = to_string(*hiptest::hit(9));

    std::ostringstream os;
    // The stream is set to hex beforehand to check that toStream leaves the caller's setting
    // alone, although it prints the invite id in hex itself.
    os << std::hex;
    user->toStream(os);
    EXPECT_EQ("PAL : " + uHit + "/bob\n\tStatus=4\tInviteID=0xabc\n\t------ Buddies START ------.\n" +
                  "\t\tBUDDY (5, " + m2 + "/laptop).\n" + "\t\tBUDDY (4, " + m9 + "/office).\n" +
                  "\n\t------ Buddies END ------.\n",
              os.str());
    EXPECT_TRUE(os.flags() & std::ios::hex);

    std::ostringstream ms;
    user->findMID(hiptest::hit(9))->toStream(ms);
    // The opposite check on a decimal stream: if hex were left on, 26 would come out as 1a.
    ms << 26;
    EXPECT_EQ("\tBUDDY (4, " + m9 + "/office).\n26", ms.str());
}

}  // namespace
