// The access lists: decisions, the file's bytes, and files that do not parse.
#include <gtest/gtest.h>

#include <fstream>

#include "JprHexText.h"
#include "JprLogCapture.h"
#include "JzfAclInfo.h"
#include "JzfUtils.h"
#include "QasAclMgr.h"
#include "plugin_fixture.h"
#include "plugin_test_util.h"

using namespace jelvan;
using namespace plugintest;
using jelvan::testsupport::hex;
using jelvan::testsupport::JprLogCapture;

namespace {

// Apps: A and B installed, C not. Users: bob, carol, me (alice) and a
// buddy who calls himself alice too.
const std::uint8_t kAppA = 0xA1, kAppB = 0xB1, kAppC = 0xC1;
const std::uint8_t kBob = 0x10, kBobMac = 0x11, kCarol = 0x20, kCarolPc = 0x21, kMe = 0x30, kMyOffice = 0x31,
                   kFakeAlice = 0x40, kFakeAlicePc = 0x41;

class AclMgr : public ::testing::Test {
protected:
    void SetUp() override {
        sys = QasSysMgr::create(JpsThread::Ptr());
        sys->addPlugin(std::make_shared<TestApp>(hitOf(kAppA), "Remote Desktop"));
        sys->addPlugin(std::make_shared<TestApp>(hitOf(kAppB), "Proxy Browser"));
        // The records carry no owner, so a machine belongs to the user record it follows, and
        // reordering them would change who owns what. The two users named alice differ in their
        // HIT alone.
        sys->refreshAmigoList({userRec(kBob, "bob"), machineRec(kBobMac, "mac"), userRec(kCarol, "carol"),
                               machineRec(kCarolPc, "pc"), userRec(kFakeAlice, "alice"),
                               machineRec(kFakeAlicePc, "home"), userRec(kMe, "alice"),
                               machineRec(kMyOffice, "office")});
    }
    // The manager loads its file while it is being created, so a test that wants certain file
    // content must write it before calling this.
    QasAclMgr::Ptr make(const std::string& net = "lan", const std::string& user = "alice") {
        return QasAclMgr::create(sys, net, user, hitOf(kMe));
    }
    static JcsAclCell cell(std::uint8_t app, std::uint8_t user, int policy) {
        return JcsAclCell(hitOf(app), hitOf(user), static_cast<JcsAclCell::PolicyType>(policy));
    }
    std::string aclPath() const { return home.confDir() + "/lan/alice/.qubrix-acl-info"; }
    // The folder is made here because no manager has saved yet. The stream is a temporary, closed
    // at the end of its statement, so the bytes are there when make() runs next.
    void writeFile(const std::string& bytes) {
        std::string dir = home.confDir() + "/lan/alice";
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
        std::ofstream(aclPath(), std::ios::binary) << bytes;
    }

    // Declared before sys, so HOME is redirected before the system manager is made and put back
    // after it is gone.
    TestHome home;
    QasSysMgr::Ptr sys;
};

TEST_F(AclMgr, DecisionsAsATable) {
    auto acl = make();
    ASSERT_TRUE(acl);
    acl->setAclTable({cell(kAppA, kMe, 2), cell(kAppA, kBob, 1), cell(kAppB, kBob, 2), cell(kAppA, kCarol, 7),
                      cell(kAppC, kCarol, 1), cell(kAppB, kFakeAlice, 2)},
                     false);
    // Expected values are 0 ask, 1 allow, 2 deny and 3 for a requester that is no known machine. A
    // lookup goes from the machine to its user and then to the cell: 0x11 belongs to 0x10, whose
    // cell for 0xA1 holds 1, so the answer is 1. An app not installed is denied although carol's
    // cell allows it.
    struct Case {
        const char* name;
        std::uint8_t app, requester;
        int expected;
    } cases[] = {
        {"my other machine, even with a deny cell", kAppA, kMyOffice, 1},
        {"my other machine, no cell", kAppB, kMyOffice, 1},
        {"a buddy named like me is not me", kAppA, kFakeAlicePc, 0},
        {"a buddy named like me, deny cell", kAppB, kFakeAlicePc, 2},
        {"unknown machine", kAppA, 0x99, 3},
        {"a user's HIT is not a machine", kAppA, kBob, 3},
        {"allow cell", kAppA, kBobMac, 1},
        {"deny cell", kAppB, kBobMac, 2},
        {"no cell", kAppB, kCarolPc, 0},
        {"stored policy out of range reads as ask", kAppA, kCarolPc, 0},
        {"app not installed", kAppC, kCarolPc, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acl->lookupPolicy(hitOf(c.app), hitOf(c.requester)), c.expected) << c.name;
    }
    // A buddy who left the list: his machine is unknown, whatever the cells.
    sys->refreshAmigoList({userRec(kCarol, "carol"), machineRec(kCarolPc, "pc")});
    // Bob's allow cell is still in the table; the answer turns to 3 because the owner is looked up
    // in the current buddy list, not in the one the cells were set under.
    EXPECT_EQ(acl->lookupPolicy(hitOf(kAppA), hitOf(kBobMac)), 3);
}

TEST_F(AclMgr, NamesForTheNetworkManager) {
    auto acl = make();
    EXPECT_EQ(acl->getAppName(hitOf(kAppA)), "Remote Desktop");
    EXPECT_EQ(acl->getAppName(hitOf(kAppC)), "");
    EXPECT_EQ(acl->getBuddyName(hitOf(kBobMac)), "bob-at-mac");
    EXPECT_EQ(acl->getBuddyName(hitOf(kBob)), "bob");
}

TEST_F(AclMgr, TheFileHoldsAllowAndDenyCellsOfBuddiesAndInstalledApps) {
    auto acl = make();
    EXPECT_EQ(acl->refFilePath(), aclPath());
    const int taken = acl->setAclTable({cell(kAppA, kCarol, 2), cell(kAppA, kBob, 1), cell(kAppB, kBob, 0),
                                        cell(kAppC, kBob, 1), cell(kAppA, 0x77, 1)},
                                       true);
    // Five cells are taken into memory, yet two reach the file: the ask cell, the one for the app
    // not installed and the one for the unknown user 0x77 are left out.
    EXPECT_EQ(taken, 5);
    EXPECT_EQ(acl->getTableSize(), 5u);
    const std::string bytes = readAll(aclPath());
    // Ordered by cell id: app type id, then user.
    const std::string a(16, '\xA1'), bob(16, '\x10'), carol(16, '\x20');
    // A header of 4 bytes, the count in its last two, then 41 bytes per entry: 1 for the entry id,
    // 3 + 16 for the app, 3 + 16 for the user and 2 for the policy. 4 + 2 * 41 = 86.
    EXPECT_EQ(bytes.size(), 86u);
    EXPECT_EQ(hex(bytes), "E0 22 00 02 E1 20 00 10 " + hex(a) + " 20 00 10 " + hex(bob) + " 03 01 E1 20 00 10 " +
                              hex(a) + " 20 00 10 " + hex(carol) + " 03 02");
    // What the front ends are shown is the same.
    const auto shown = acl->listAclCells();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.front().getPolicy(), 1);

    // A new manager reads it back.
    auto again = make();
    EXPECT_EQ(again->getTableSize(), 2u);
    EXPECT_EQ(again->lookupPolicy(hitOf(kAppA), hitOf(kBobMac)), 1);
    EXPECT_EQ(again->lookupPolicy(hitOf(kAppA), hitOf(kCarolPc)), 2);
}

TEST_F(AclMgr, AnAskOnlyTableWritesNoEntries) {
    auto acl = make();
    acl->setAclTable({cell(kAppA, kBob, 0), cell(kAppB, kCarol, 0)}, true);
    // The file is still written, as a bare header with count 0, so entries of an earlier table
    // would not survive in it.
    EXPECT_EQ(hex(readAll(aclPath())), "E0 22 00 00");
}

TEST_F(AclMgr, TheFirstOfDuplicateCellsWins) {
    JprLogCapture log;
    auto acl = make();
    EXPECT_EQ(acl->setAclTable({cell(kAppA, kBob, 2), cell(kAppA, kBob, 1)}, false), 1);
    EXPECT_EQ(acl->lookupPolicy(hitOf(kAppA), hitOf(kBobMac)), 2);
    EXPECT_TRUE(log.contains("duplicated AclTable entry: "));
}

TEST_F(AclMgr, HostileFilesStartAnEmptyTable) {
    const std::string a(16, '\xA1'), bob(16, '\x10');
    // The explicit lengths keep the zero bytes, at which a plain C string would end. The whole is
    // 8 + 16 + 3 + 16 + 2 = 45 bytes: one allow entry for app A and bob.
    const std::string good = std::string("\xE0\x22\x00\x01\xE1\x20\x00\x10", 8) + a + std::string("\x20\x00\x10", 3) +
                             bob + std::string("\x03\x01", 2);
    // Cutting 5 of the 45 bytes leaves 13 of the user id's 16; cutting 1 loses just the policy
    // value. The short app id has a length of 5 that matches its text, so it has to be refused for
    // its size and not for running out of data.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"garbage", "hello, this is not an archive"},
        {"truncated header", std::string("\xE0\x22\x00", 3)},
        {"count past the end", std::string("\xE0\x22\xFF\xFF", 4)},
        {"entry cut short", good.substr(0, good.size() - 5)},
        {"policy missing", good.substr(0, good.size() - 1)},
        {"wrong record id", "\xDF" + good.substr(1)},
        {"wrong entry id", good.substr(0, 4) + "\xE0" + good.substr(5)},
        {"wrong list kind", good.substr(0, 1) + "\x20" + good.substr(2)},
        {"short app id", std::string("\xE0\x22\x00\x01\xE1\x20\x00\x05", 8) + "short" + std::string("\x20\x00\x10", 3) +
                             bob + std::string("\x03\x01", 2)},
        {"string length past the end", std::string("\xE0\x22\x00\x01\xE1\x20\xFF\xFF", 8) + a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        JprLogCapture log;
        auto acl = make();
        ASSERT_TRUE(acl);
        EXPECT_EQ(acl->getTableSize(), 0u);
        // Ask (0), not unknown (3): bob's machine is on the buddy list and just the cell is
        // lacking.
        EXPECT_EQ(acl->lookupPolicy(hitOf(kAppA), hitOf(kBobMac)), 0);
        EXPECT_TRUE(log.contains("starting with an empty table")) << log.text();
    }
    // The same bytes whole are a table of one.
    writeFile(good);
    // Guards the cases above: were good itself malformed, they would pass for the wrong reason.
    EXPECT_EQ(make()->getTableSize(), 1u);
}

TEST_F(AclMgr, TheFileLiesUnderTheNetworkAndTheUser) {
    // The user comes first here and the network second, the reverse of make().
    EXPECT_EQ(JzfUtils::sgetAclInfoPathStr("alice", "lan"), aclPath());
    EXPECT_EQ(JzfUtils::sgetAclInfoPathStr("alice", ".."), "");
    EXPECT_EQ(JzfUtils::sgetAclInfoPathStr("a/b", "lan"), "");
}

TEST_F(AclMgr, NamesThatAreNoFolderGetNoFile) {
    for (const auto& names : std::vector<std::pair<std::string, std::string>>{
             {"..", "alice"}, {"lan", "../../etc"}, {"", "alice"}, {"lan", "a/b"}, {".", "x"}}) {
        JprLogCapture log;
        // An unusable name does not stop the manager from being made: its path is empty, saving
        // logs an error, and decisions still come from the table in memory.
        auto acl = make(names.first, names.second);
        ASSERT_TRUE(acl);
        EXPECT_EQ(acl->refFilePath(), "");
        acl->setAclTable({cell(kAppA, kBob, 1)}, true);
        EXPECT_TRUE(log.contains("error saving ACL Info to file"));
        EXPECT_EQ(acl->lookupPolicy(hitOf(kAppA), hitOf(kBobMac)), 1);
    }
}

TEST_F(AclMgr, AFailedSaveKeepsTheNewTable) {
    // The network's folder is a file: the user's folder cannot be made.
    ASSERT_EQ(std::system(("mkdir -p '" + home.confDir() + "' && touch '" + home.confDir() + "/lan'").c_str()), 0);
    JprLogCapture log;
    auto acl = make();
    acl->setAclTable({cell(kAppA, kBob, 2)}, true);
    // The names are usable here, so the path is known and the message quotes it. The failed save
    // does not roll the table back, or bob would get ask (0) in place of deny (2).
    EXPECT_TRUE(log.contains("error saving ACL Info to file '" + aclPath() + "'"));
    EXPECT_EQ(acl->lookupPolicy(hitOf(kAppA), hitOf(kBobMac)), 2);
}

}  // namespace
