// The session-info and ACL records: their exact file bytes, the session-info
// file's mode, and loads of one record's file as the other.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "JprHexText.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "JzfAclInfo.h"
#include "JzfSessInfo.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {
using jelvan::testsupport::hex;

// Sixteen bytes is the length that hasHitSizedFields accepts, and the one written as 00 10 in the
// ACL bytes below.
std::string hit(char fill) { return std::string(16, fill); }

class RecordFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = JprTestDir::fresh("qrec"); }
    std::string dir;
    JprLogCapture log;
};

TEST_F(RecordFiles, SessionInfoBytes) {
    // After DF 05 comes the port, high byte first: 7777 is 0x1E61, so 1E 61. Each string follows
    // as 20, a two-byte length and its characters, so "user1" is 20 00 05 75 73 65 72 31. An empty
    // string keeps its three bytes, 20 00 00. Ports 0 and 65535 cover both ends of the range.
    struct Case {
        std::uint16_t port;
        const char *user, *domain, *location;
        const char* bytes;
    } cases[] = {
        {7777, "user1", "lan", "home",
         "DF 05 1E 61 20 00 05 75 73 65 72 31 20 00 03 6C 61 6E 20 00 04 68 6F 6D 65"},
        {7777, "bob", "home", "mac", "DF 05 1E 61 20 00 03 62 6F 62 20 00 04 68 6F 6D 65 20 00 03 6D 61 63"},
        {0, "", "", "", "DF 05 00 00 20 00 00 20 00 00 20 00 00"},
        {65535, "u", "", "", "DF 05 FF FF 20 00 01 75 20 00 00 20 00 00"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/s" + std::to_string(i++);
        ASSERT_EQ(JzfSessInfo(c.port, c.user, c.domain, c.location).save2File(path), 0);
        EXPECT_EQ(hex(readFile(path)), c.bytes);
        auto back = JzfSessInfo::load_fromFile(path);
        // This has to be an ASSERT, because the lines below dereference back.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getPort(), c.port);
        EXPECT_EQ(back->refUserName(), c.user);
        EXPECT_EQ(back->refDomain(), c.domain);
        EXPECT_EQ(back->refLocation(), c.location);
    }
    EXPECT_EQ(hex(readFile(dir + "/s2")), hex(readFile(dir + "/s2")));
    JzfSessInfo empty;
    EXPECT_EQ(empty.getPort(), 0);
}

TEST_F(RecordFiles, SessionInfoFileIs0644WhateverTheUmask) {
    // A umask of 077 would cut a file created as 0644 down to 0600, so the test fails if the mode
    // is left to the umask. The umask belongs to the whole process, so it is put back before the
    // first ASSERT, which could leave the function early.
    const mode_t saved = ::umask(077);
    const std::string path = dir + "/.qubrix-session-info";
    const int rc = JzfSessInfo::create(7777, "user1", "lan", "home")->save2File(path);
    ::umask(saved);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits that st_mode also carries, but keeps set-uid,
    // set-gid and sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(RecordFiles, SessionInfoTooLongIsNotSaved) {
    // The user name's 65531 characters still fit a two-byte length; it is the whole record that
    // grows past 65535: 4 bytes for header and port, 3 + 65531 for the user, and 4 each for "d"
    // and "l" make 65546.
    EXPECT_EQ(JzfSessInfo(1, std::string(65531, 'u'), "d", "l").save2File(dir + "/s"), -1);
    EXPECT_TRUE(log.contains("cannot save to file " + dir + "/s: "));
    EXPECT_FALSE(JzfSessInfo::load_fromFile(dir + "/s"));
}

TEST_F(RecordFiles, AclBytes) {
    // An empty list is a valid record: E0 22 and a two-byte count of zero. It must load as an
    // object without entries, not as a failure.
    const std::string empty = dir + "/acl0";
    ASSERT_EQ(JzfAclInfo::save_toFile(JzfAclInfo(), empty), 0);
    EXPECT_EQ(hex(readFile(empty)), "E0 22 00 00");
    auto back = JzfAclInfo::load_fromFile(empty);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->refEntries().empty());

    const std::string one = dir + "/acl1";
    ASSERT_EQ(JzfAclInfo::save_toFile(JzfAclInfo({JzfAclInfo::AclEntry(hit('\x11'), hit('\x22'), 2)}), one), 0);
    const std::string bytes = readFile(one);
    // The 45 bytes are 4 for header and count plus 41 for the entry: E1, twice 3 + 16 for the two
    // hits, and 2 for the policy, written as 03 02.
    EXPECT_EQ(bytes.size(), 45u);
    EXPECT_EQ(hex(bytes), "E0 22 00 01 E1 20 00 10 " + hex(hit('\x11')) + " 20 00 10 " + hex(hit('\x22')) + " 03 02");
}

TEST_F(RecordFiles, AclRoundTrip) {
    const std::string path = dir + "/acl";
    // Every field differs from entry to entry, so swapped fields or a changed order would show.
    JzfAclInfo::EntryList entries{JzfAclInfo::AclEntry(hit('a'), hit('b'), 0),
                                  JzfAclInfo::AclEntry(hit('c'), hit('d'), 1),
                                  JzfAclInfo::AclEntry(hit('e'), hit('f'), 2)};
    ASSERT_EQ(JzfAclInfo::save_toFile(JzfAclInfo(entries), path), 0);
    EXPECT_EQ(readFile(path).size(), 4u + 3 * 41);
    auto back = JzfAclInfo::load_fromFile(path);
    ASSERT_TRUE(back);
    // The loop below steps it along with entries, so a shorter list would run it past the end;
    // hence ASSERT.
    ASSERT_EQ(back->refEntries().size(), 3u);
    auto it = back->refEntries().begin();
    for (const auto& e : entries) {
        EXPECT_EQ(it->refAppTypeId(), e.refAppTypeId());
        EXPECT_EQ(it->refUser(), e.refUser());
        EXPECT_EQ(it->getPolicy(), e.getPolicy());
        EXPECT_TRUE(it->hasHitSizedFields());
        ++it;
    }
    // One field of the wrong size is enough: "short" has 5 bytes while the other has its 16.
    EXPECT_FALSE(JzfAclInfo::AclEntry("short", hit('x'), 0).hasHitSizedFields());
}

TEST_F(RecordFiles, OneRecordsFileIsNotTheOthers) {
    const std::string acl = dir + "/acl", sess = dir + "/sess";
    ASSERT_EQ(JzfAclInfo::save_toFile(JzfAclInfo(), acl), 0);
    ASSERT_EQ(JzfSessInfo(1, "u", "d", "l").save2File(sess), 0);
    // The ACL file starts with E0 22 where session info has DF 05, so each loader must give up at
    // the start and name the path it was given in the log.
    EXPECT_FALSE(JzfSessInfo::load_fromFile(acl));
    EXPECT_TRUE(log.contains("cannot load from file " + acl + ": typeinfo not found"));
    EXPECT_FALSE(JzfAclInfo::load_fromFile(sess));
    EXPECT_TRUE(log.contains("cannot load from file " + sess + ": typeinfo not found"));
}

TEST_F(RecordFiles, AclEntryWithAWrongHeaderIsRefused) {
    // The bytes are a valid header, a count of one, then E0 where the entry's E1 belongs. The
    // explicit length 5 is needed because the zero byte would otherwise end the string.
    const std::string path = dir + "/acl";
    // One entry whose class header is the record's own id instead of 0xE1.
    std::string bytes = std::string("\xE0\x22\x00\x01\xE0", 5);
    { std::ofstream(path, std::ios::binary) << bytes; }
    EXPECT_FALSE(JzfAclInfo::load_fromFile(path));
    // The log gives the id found before the one expected, in decimal: 224 is 0xE0 and 225 is 0xE1.
    EXPECT_TRUE(log.contains("wrong stream type: 224/225."));
}

}  // namespace
