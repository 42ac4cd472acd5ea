// The ACL record and the bus's ACL cells: conversions both ways, the
// policy rule, and entries whose ids are not HIT-sized.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "JcsAcl.h"
#include "JipTestKit.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "JzfAclInfo.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

using hiptest::filledHit;

// Sends two cells through create, a file and entries2cells. Four different fill bytes and two
// policies make swapped ids or swapped cells show up.
TEST(AclCells, CellsToEntriesAndBack) {
    const std::list<JcsAclCell> cells{JcsAclCell(filledHit(1), filledHit(2), JcsAclCell::POLICY_ALLOWED),
                                      JcsAclCell(filledHit(3), filledHit(4), JcsAclCell::POLICY_DENIED)};
    auto record = JzfAclInfo::create(cells);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->refEntries().size(), 2u);
    EXPECT_EQ(record->refEntries().front().refAppTypeId(), std::string(16, '\x01'));
    EXPECT_EQ(record->refEntries().front().refUser(), std::string(16, '\x02'));
    // POLICY_DENIED is held in the entry as the byte 2.
    EXPECT_EQ(record->refEntries().back().getPolicy(), 2);

    // Through the file and back into cells.
    const std::string path = JprTestDir::fresh("acl") + "/.qubrix-acl-info";
    ASSERT_EQ(JzfAclInfo::save_toFile(*record, path), 0);
    auto loaded = JzfAclInfo::load_fromFile(path);
    ASSERT_TRUE(loaded);
    const auto back = JzfAclInfo::AclEntry::entries2cells(loaded->refEntries());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(*back.front().refATIDPtr(), *filledHit(1));
    EXPECT_EQ(*back.front().refUidHITPtr(), *filledHit(2));
    EXPECT_EQ(back.front().getPolicy(), JcsAclCell::POLICY_ALLOWED);
    // One comparison covers both ids of the second cell, since a cell id is the app type's bytes
    // followed by the user's.
    EXPECT_EQ(back.back().getCellIdStr(), JcsAclCell::makeCellIdStr(*filledHit(3), *filledHit(4)));
}

// Feeds entries2cells one entry at a time. An id of any size but 16 drops the entry, while an
// unknown policy keeps it and turns into ask: 9 comes back as 0.
TEST(AclCells, HostileEntries) {
    JprLogCapture log;
    struct Case {
        const char* name;
        JzfAclInfo::AclEntry entry;
        bool kept;
        int policy;
    };
    // In the rows with kept false the policy is a filler that is never compared.
    const Case cases[] = {
        {"well formed", JzfAclInfo::AclEntry(std::string(16, 'a'), std::string(16, 'b'), 1), true, 1},
        {"unknown policy", JzfAclInfo::AclEntry(std::string(16, 'a'), std::string(16, 'b'), 9), true, 0},
        {"short app id", JzfAclInfo::AclEntry(std::string(15, 'a'), std::string(16, 'b'), 1), false, 0},
        {"long user", JzfAclInfo::AclEntry(std::string(16, 'a'), std::string(17, 'b'), 1), false, 0},
        {"empty ids", JzfAclInfo::AclEntry(std::string(), std::string(), 2), false, 0},
    };
    for (const Case& c : cases) {
        const auto cells = JzfAclInfo::AclEntry::entries2cells({c.entry});
        // ASSERT leaves the test on a wrong size; otherwise front() below could be called on an
        // empty list.
        ASSERT_EQ(cells.size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(cells.front().getPolicy(), c.policy) << c.name;
        }
    }
    EXPECT_TRUE(log.contains("unknown policy id: 9"));
    // These sizes come from the short app id row: 15 bytes for the app type against a full 16 for
    // the user.
    EXPECT_TRUE(log.contains("ACL entry skipped: its ids hold 15 and 16 bytes, not 16"));

    // A cell whose policy byte came off the wire as 7 is stored as ask.
    const auto entries = JzfAclInfo::AclEntry::cells2entries(
        {JcsAclCell(filledHit(5), filledHit(6), static_cast<JcsAclCell::PolicyType>(7))});
    // sgetPolicyType has no case for 7 and answers POLICY_ASK, which is 0.
    EXPECT_EQ(entries.front().getPolicy(), 0);
}

}  // namespace
