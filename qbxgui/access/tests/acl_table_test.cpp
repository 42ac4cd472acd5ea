// The buddy app-services grid without a window: rows, columns and cells from
// the back end's lists, the policy names, the grid's reads and writes, what
// Apply sends, and the last back-end list kept so that a grid opened before
// the echo (or after a refusal) never wipes the back end's policies.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "JgdAclTable.h"
#include "JprLogCapture.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

// The low 16 bits of the seed land in the last two bytes: 0x1001 gives b[14] = 0x10 and b[15] =
// 0x01. Equal seeds therefore give equal bytes, and anything above 0xFFFF would be cut off and
// could collide.
JcsHitPtr hit(int seed) {
    std::uint8_t b[16] = {0x20, 0x01, 0x00, 0x10};
    b[15] = static_cast<std::uint8_t>(seed);
    b[14] = static_cast<std::uint8_t>(seed >> 8);
    return JipHIT::create(b);
}
JcsAmigo user(int seed, const std::string& name) {
    return JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hit(seed), name, {}, 0);
}
JcsAmigo machine(int seed, const std::string& name) {
    return JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, hit(seed), name, {}, 0xCB007101);
}
// App type ids live apart from the buddies' HITs.
JcsHitPtr atid(int seed) { return hit(0x1000 + seed); }
JcsApp app(int seed, const std::string& name) { return JcsApp(atid(seed), name); }
// The app comes first and the user second, the reverse of the grid's row and column order. The
// policy is cast without a check so that tests can pass values outside the three policies, such as
// 7.
JcsAclCell cell(int appSeed, int userSeed, int policy) {
    return JcsAclCell(atid(appSeed), hit(userSeed), static_cast<JcsAclCell::PolicyType>(policy));
}

// Seeds 99 and 98 are handed over as the list's own two HITs, so a test that wants the user's own
// entries in the list has to build them with these same seeds.
std::shared_ptr<const JcsAmigoList> amigos(const JcsAmigoList::Amigos& a) {
    return JcsAmigoList::create(a, "203.0.113.1", -2, -2, true, hit(99), hit(98));
}
// The true flag marks a list as coming from the back end. Lists that the table publishes carry
// false, and JgdAclMemory treats the two kinds differently.
std::shared_ptr<const JcsAclList> backEndAcl(const JcsAclList::Cells& cells, const JcsAclList::Apps& apps) {
    return JcsAclList::create(cells, apps, true);
}

// alice's two buddies, each with a machine, and her own entries last, as the back end sends them.
const JcsAmigoList::Amigos kBuddies = {user(1, "bob"), machine(11, "bob-laptop"), user(2, "carol"),
                                       machine(12, "carol-pc")};
const JcsAclList::Apps kApps = {app(1, "Remote Desktop"), app(2, "Proxy Browser")};

// The grid as text, row by row: "Ask,Denied;Allowed,Ask".
std::string grid(const JgdAclTable& t) {
    std::string s;
    for (int r = 0; r < t.GetNumberRows(); ++r) {
        if (r > 0) s += ";";
        for (int c = 0; c < t.GetNumberCols(); ++c) s += (c > 0 ? "," : "") + t.GetValue(r, c);
    }
    return s;
}

// The sender captures this, so a Sent must stay in place and outlive every sender it hands out. It
// keeps the shared pointers, which lets a test inspect a list after publishing.
struct Sent {
    std::vector<JcsAclList::Ptr> lists;
    JgdAclTable::Sender sender() {
        return [this](const JcsAclList::Ptr& l) {
            lists.push_back(l);
            return 0;
        };
    }
};

TEST(AclTable, PolicyNamesAndNumbers) {
    EXPECT_EQ(JgdAclTable::sgetPolicyNames(), "Ask,Allowed,Denied");
    struct Case {
        std::string name;
        int policy;
    };
    // Only the exact text counts: case, a trailing blank or newline and a mere prefix all fall
    // back to 0. The last entry gives its length as 7 so that the NUL stays in the string; a
    // comparison that stopped at the NUL would wrongly read it as Denied.
    const Case byName[] = {{"Ask", 0},      {"Allowed", 1}, {"Denied", 2},  {"allowed", 0}, {"Allowed ", 0},
                           {"Allow", 0},    {"", 0},        {"Denied\n", 0}, {std::string("Denied\0", 7), 0}};
    for (const Case& c : byName) EXPECT_EQ(JgdAclTable::get_PolicyType(c.name), c.policy) << "[" << c.name << "]";

    JprLogCapture log;
    // 3 is the first number past the known policies and 255 the largest that fits in a byte. Both
    // must read as Ask and leave a log line.
    const Case byNumber[] = {{"Ask", 0}, {"Allowed", 1}, {"Denied", 2}, {"Ask", 3}, {"Ask", 255}};
    for (const Case& c : byNumber) EXPECT_EQ(JgdAclTable::get_PolicyName(c.policy), c.name) << c.policy;
    EXPECT_TRUE(log.contains("unknown policy type: 3"));
    EXPECT_TRUE(log.contains("unknown policy type: 255"));
}

TEST(AclTable, RowsAreBuddyUsersAndColumnsTheOfferedApps) {
    const auto t = JgdAclTable::createRaw(amigos(kBuddies), backEndAcl({}, kApps));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->GetNumberRows(), 2) << "machines (kind 2) never become rows";
    ASSERT_EQ(t->GetNumberCols(), 2);
    EXPECT_EQ(t->GetRowLabelValue(0), "bob");
    EXPECT_EQ(t->GetRowLabelValue(1), "carol");
    EXPECT_EQ(t->GetColLabelValue(0), "Remote Desktop");
    EXPECT_EQ(t->GetColLabelValue(1), "Proxy Browser");
    // Labels outside the grid, one past the last row or below column 0, are empty text rather than
    // an out-of-bounds read.
    EXPECT_EQ(t->GetRowLabelValue(2), "");
    EXPECT_EQ(t->GetColLabelValue(-1), "");
    EXPECT_EQ(grid(*t), "Ask,Ask;Ask,Ask");
    EXPECT_EQ(t->getMaxAppNameLen(), std::string("Remote Desktop").size());
}

TEST(AclTable, TheOwnEntryIsNoRow) {
    // As the back end sends it: the buddies, then the user's own entry and machine.
    JcsAmigoList::Amigos a = kBuddies;
    a.push_back(user(99, "alice"));
    a.push_back(machine(98, "alice-desk"));
    // The cell allows app 1 for the user's own HIT. As that HIT has no row, the policy must not
    // slip into a buddy's row, and the grid stays all Ask.
    const auto t = JgdAclTable::createRaw(amigos(a), backEndAcl({cell(1, 99, 1)}, kApps));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->GetNumberRows(), 2);
    EXPECT_EQ(t->GetRowLabelValue(1), "carol");
    EXPECT_EQ(grid(*t), "Ask,Ask;Ask,Ask");
}

TEST(AclTable, DuplicateAndHitlessEntriesAreDropped) {
    // The first entry wins over a later one with the same HIT or the same name. Of these five only
    // the first bob and carol remain, and carol moves up to row 1 because dropped entries leave no
    // gap.
    const JcsAmigoList::Amigos a = {
        user(1, "bob"),
        user(1, "bobby"),  // same HIT
        user(3, "bob"),    // same name
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, nullptr, "nohit", {}, 0),
        user(2, "carol"),
    };
    // Columns follow the same rule: "Other" repeats an id, the second "Remote Desktop" repeats a
    // name and one app has no id, so two columns are left.
    const JcsAclList::Apps apps = {app(1, "Remote Desktop"), app(1, "Other"), app(2, "Remote Desktop"),
                                   JcsApp(nullptr, "No id"), app(3, "Proxy Browser")};
    const auto t = JgdAclTable::createRaw(amigos(a), backEndAcl({}, apps));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->GetNumberRows(), 2);
    EXPECT_EQ(t->GetRowLabelValue(1), "carol");
    ASSERT_EQ(t->GetNumberCols(), 2);
    EXPECT_EQ(t->GetColLabelValue(1), "Proxy Browser");
    // The HIT is built afresh here, so the lookup has to compare bytes and not pointers. Seed 3
    // was dropped for its name, and its HIT is therefore unknown as well.
    EXPECT_EQ(JgdAclTable::get_array_seqNo(t->refBuddies(), hit(2)), 1);
    EXPECT_EQ(JgdAclTable::get_array_seqNo(t->refBuddies(), hit(3)), -1);
    EXPECT_EQ(JgdAclTable::get_array_seqNo(t->refBuddies(), nullptr), -1);
    EXPECT_EQ(JgdAclTable::get_array_seqNo(t->refApps(), atid(3)), 1);
    EXPECT_EQ(JgdAclTable::get_array_seqNo(t->refApps(), atid(9)), -1);
}

TEST(AclTable, CellsOfTheBackEndArePlacedAndStrangersLogged) {
    struct Case {
        const char* name;
        JcsAmigoList::Amigos buddies;
        JcsAclList::Apps apps;
        JcsAclList::Cells cells;
        std::string grid;
        std::string logged;
    };
    // Cells are placed by looking up both HITs, the buddy's for the row and the app's for the
    // column. In the first case cell(2, 2, 2) goes to row 1, column 1. The case with one buddy
    // uses column 1 where row 1 does not exist, so swapped indexes or a bound checked against the
    // wrong dimension would show.
    const Case cases[] = {
        {"one cell each", kBuddies, kApps, {cell(1, 1, 1), cell(2, 2, 2)}, "Allowed,Ask;Ask,Denied", ""},
        {"ask cell stays ask", kBuddies, kApps, {cell(2, 1, 0)}, "Ask,Ask;Ask,Ask", ""},
        {"app at column 1 with one buddy", {user(1, "bob")}, kApps, {cell(2, 1, 2)}, "Ask,Denied", ""},
        {"buddy not in the list", kBuddies, kApps, {cell(1, 7, 1)}, "Ask,Ask;Ask,Ask", "User index out of range: -1"},
        {"a machine's HIT is no row", kBuddies, kApps, {cell(1, 11, 1)}, "Ask,Ask;Ask,Ask",
         "User index out of range: -1"},
        {"app not offered", kBuddies, kApps, {cell(5, 1, 2)}, "Ask,Ask;Ask,Ask", "App index out of range: -1"},
        {"unknown policy byte", kBuddies, kApps, {cell(1, 2, 7)}, "Ask,Ask;Ask,Ask", "unknown policy id: 7"},
        {"cell without HITs", kBuddies, kApps, {JcsAclCell(nullptr, nullptr, JcsAclCell::POLICY_DENIED)},
         "Ask,Ask;Ask,Ask", "User index out of range: -1 ((none))"},
        {"later cell of the same pair wins", kBuddies, kApps, {cell(1, 1, 1), cell(1, 1, 2)}, "Denied,Ask;Ask,Ask",
         ""},
    };
    for (const Case& c : cases) {
        // The capture starts before the table is built, because the messages about strange cells
        // come from createRaw and not from reading the grid.
        JprLogCapture log;
        const auto t = JgdAclTable::createRaw(amigos(c.buddies), backEndAcl(c.cells, c.apps));
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(grid(*t), c.grid) << c.name;
        // An empty expectation leaves the log unchecked; it does not assert that nothing was
        // logged.
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
        }
    }
}

TEST(AclTable, MissingListsBuildNoTable) {
    JprLogCapture log;
    // Each list is left out in turn while the other is valid, so each of the two messages is tied
    // to its own missing argument.
    EXPECT_FALSE(JgdAclTable::createRaw(nullptr, backEndAcl({}, kApps)));
    EXPECT_TRUE(log.contains("Return Error: Buddies not found"));
    EXPECT_FALSE(JgdAclTable::createRaw(amigos(kBuddies), nullptr));
    EXPECT_TRUE(log.contains("Return Error: Incoming App Service Configuration not found"));
}

TEST(AclTable, GridReadsAndWritesStayInside) {
    auto t = JgdAclTable::createRaw(amigos({user(1, "bob"), user(2, "carol")}),
                                    backEndAcl({}, {app(1, "Remote Desktop")}));
    ASSERT_TRUE(t);
    // The numeric read tells the two errors apart: -1 for a bad row, -2 for a bad column. The text
    // read further down answers Ask instead.
    EXPECT_EQ(t->GetValueAsLong(5, 0), -1);
    EXPECT_EQ(t->GetValueAsLong(-1, 0), -1);
    EXPECT_EQ(t->GetValueAsLong(0, 9), -2);
    EXPECT_EQ(t->GetValueAsLong(0, -1), -2);

    struct Write {
        long value;
        long read;
    };
    // Each value is written over a 2, so a read of 0 proves that a bad value resets the cell to
    // Ask and is not just ignored. 256 + 1 would turn into 1, Allowed, if it were narrowed to a
    // byte before the range check.
    for (const Write w : {Write{1, 1}, Write{2, 2}, Write{0, 0}, Write{3, 0}, Write{-1, 0}, Write{LONG_MAX, 0},
                          Write{LONG_MIN, 0}, Write{256 + 1, 0}}) {
        t->SetValueAsLong(1, 0, 2);
        t->SetValueAsLong(1, 0, w.value);
        EXPECT_EQ(t->GetValueAsLong(1, 0), w.read) << w.value;
    }
    t->SetValueAsLong(7, 0, 2);  // outside: nothing
    t->SetValueAsLong(0, 7, 2);
    // The loop's last write left row 1 at Ask, so any other text here would come from the two
    // writes outside the grid.
    EXPECT_EQ(grid(*t), "Ask;Ask");

    JprLogCapture log;
    t->SetValue(0, 0, "Denied");
    EXPECT_EQ(t->GetValue(0, 0), "Denied");
    t->SetValue(0, 0, "Maybe");
    EXPECT_EQ(t->GetValue(0, 0), "Ask") << "other text is ask";
    t->SetValue(2, 0, "Allowed");
    EXPECT_TRUE(log.contains("out of range: row # 2 (2)"));
    t->SetValue(1, 3, "Allowed");
    EXPECT_TRUE(log.contains("out of range: col # 3 (1, 1)"));
    EXPECT_EQ(grid(*t), "Ask;Ask");
    EXPECT_EQ(t->GetValue(9, 9), "Ask");
}

TEST(AclTable, ApplySendsExactlyTheCellsThatAreNotAsk) {
    auto t = JgdAclTable::createRaw(amigos(kBuddies), backEndAcl({cell(1, 2, 1)}, kApps));
    ASSERT_TRUE(t);
    // The grid starts as "Ask,Ask;Allowed,Ask" and these edits make it "Ask,Denied;Ask,Allowed",
    // which leaves two cells to send.
    t->SetValue(0, 1, "Denied");
    t->SetValue(1, 0, "Ask");  // the back end's cell taken back
    t->SetValue(1, 1, "Allowed");
    Sent sent;
    JprLogCapture log;
    // The result is the number of cells sent, not the sender's own return value, which is 0 here.
    EXPECT_EQ(t->publishAclTable(sent.sender()), 2);
    ASSERT_EQ(sent.lists.size(), 1u);
    const JcsAclList& l = *sent.lists[0];
    EXPECT_FALSE(l.getFlag()) << "a front end's list";
    EXPECT_TRUE(l.refApps().empty());
    ASSERT_EQ(l.refCells().size(), 2u);
    // Cells are sent row by row, so bob's comes before carol's. With the size fixed at two above,
    // front and back cover the whole list.
    const JcsAclCell& first = l.refCells().front();
    EXPECT_EQ(*first.refATIDPtr(), *atid(2));
    EXPECT_EQ(*first.refUidHITPtr(), *hit(1));
    EXPECT_EQ(first.getPolicy(), 2);
    const JcsAclCell& second = l.refCells().back();
    EXPECT_EQ(*second.refATIDPtr(), *atid(2));
    EXPECT_EQ(*second.refUidHITPtr(), *hit(2));
    EXPECT_EQ(second.getPolicy(), 1);
    EXPECT_TRUE(log.contains("access list sent: 2 cells"));

    // Each press sends the whole table again.
    EXPECT_EQ(t->publishAclTable(sent.sender()), 2);
    EXPECT_EQ(sent.lists.size(), 2u);
}

TEST(AclTable, AnAllAskGridSendsAListWithoutCells) {
    auto t = JgdAclTable::createRaw(amigos({user(1, "bob"), user(2, "carol")}),
                                    backEndAcl({}, {app(1, "Remote Desktop")}));
    ASSERT_TRUE(t);
    EXPECT_EQ(grid(*t), "Ask;Ask");
    Sent sent;
    // 0 also comes back when nothing is sent at all, so only the recorded list shows that an empty
    // one really went out.
    EXPECT_EQ(t->publishAclTable(sent.sender()), 0);
    ASSERT_EQ(sent.lists.size(), 1u) << "the user may take every policy back";
    EXPECT_TRUE(sent.lists[0]->refCells().empty());
}

TEST(AclTable, AGridWithoutRowsOrColumnsSendsNothing) {
    struct Case {
        const char* name;
        JcsAmigoList::Amigos buddies;
        JcsAclList::Apps apps;
    };
    // In the second case the only buddy is a machine, which gives a grid with columns but no rows.
    // Sending from such a grid would wipe policies that the user never saw.
    const Case cases[] = {{"no apps", kBuddies, {}},
                          {"no buddies", {machine(11, "my-laptop")}, kApps},
                          {"nothing", {}, {}}};
    for (const Case& c : cases) {
        auto t = JgdAclTable::createRaw(amigos(c.buddies), backEndAcl({cell(1, 1, 2)}, c.apps));
        ASSERT_TRUE(t) << c.name;
        Sent sent;
        JprLogCapture log;
        EXPECT_EQ(t->publishAclTable(sent.sender()), 0) << c.name;
        EXPECT_TRUE(sent.lists.empty()) << c.name;
        EXPECT_TRUE(log.contains("access list not sent")) << c.name;
    }
}

// The proxy's slot holds what the front end sent until the back end echoes
// its whole list: a flag-false list without apps.
TEST(AclMemory, BeforeTheEchoOrAfterARefusalWhatWasAppliedIsShown) {
    JgdAclMemory memory;
    const auto fromBackEnd = backEndAcl({cell(1, 1, 1), cell(2, 2, 2)}, kApps);
    // Comparing shared pointers checks identity: a back-end list is handed through as the same
    // object. The call also matters for its side effect, as memory now has a list to fall back on.
    ASSERT_EQ(memory.pick(fromBackEnd), fromBackEnd);

    // Applied once: the slot now holds our own list (no apps).
    auto t = JgdAclTable::createRaw(amigos(kBuddies), memory.pick(fromBackEnd));
    ASSERT_TRUE(t);
    t->SetValue(0, 1, "Denied");
    Sent sent;
    // Three cells go out: Allowed and Denied for bob, and the Denied for carol that came from the
    // back end.
    ASSERT_EQ(t->publishAclTable(sent.sender()), 3);
    const std::shared_ptr<const JcsAclList> own = sent.lists.back();
    // The published list carries no apps, so the table's own app list has to be passed along;
    // without it the reopened grid would have no columns.
    memory.applied(own->refCells(), t->appList());

    // Reopened before the echo (or the back end refused it, not online):
    // what was applied, in the back end's columns.
    JprLogCapture log;
    const auto shown = memory.pick(own);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(log.contains("not yet echoed"));
    auto again = JgdAclTable::createRaw(amigos(kBuddies), shown);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetNumberCols(), 2) << "the columns stay";
    EXPECT_EQ(grid(*again), "Allowed,Denied;Ask,Denied");
    Sent second;
    EXPECT_EQ(again->publishAclTable(second.sender()), 3) << "Ok sends what was applied, never less";
    // Without the slot moving on (a refusal), it stays so.
    EXPECT_EQ(memory.pick(fromBackEnd), shown);

    // The echo: the back end's whole list replaces it.
    const auto echo = backEndAcl({cell(1, 1, 1), cell(2, 2, 2)}, kApps);
    EXPECT_EQ(memory.pick(echo), echo);
    EXPECT_EQ(memory.pick(nullptr), echo);
    EXPECT_EQ(memory.pick(own), echo) << "an Apply that the back end answered is not shown over its answer";
}

TEST(AclMemory, WithoutAnyListFromTheBackEndNothingIsBuiltOrSent) {
    JgdAclMemory memory;
    // A front end's list names no apps, so with no back-end list remembered there are no columns
    // to build from. pick returns null, and createRaw turns that into no table.
    const auto own = JcsAclList::create({cell(1, 1, 1)}, {}, false);
    EXPECT_FALSE(memory.pick(own));
    EXPECT_FALSE(memory.pick(nullptr));
    EXPECT_FALSE(JgdAclTable::createRaw(amigos(kBuddies), memory.pick(own)));
    // Called only so that there is something to forget; afterwards the front end's list must again
    // yield nothing.
    memory.pick(backEndAcl({}, kApps));
    memory.forget();
    EXPECT_FALSE(memory.pick(own));
}

// A peer controls the names and HITs of the buddy list and the cells: any
// mix builds a table whose every cell reads back as one of the three names.
TEST(AclTable, HostileListsBuildABoundedTable) {
    // A fixed seed keeps a failing round repeatable in the same build. The unsigned arithmetic
    // wraps by definition, and the mask keeps each draw within 0 to 32767, so the remainders below
    // are never negative. The first draw is 21468, and 21468 % 12 is 0, so round 0 has no buddies.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0x7fff);
    };
    for (int round = 0; round < 200; ++round) {
        JcsAmigoList::Amigos a;
        JcsAclList::Apps apps;
        JcsAclList::Cells cells;
        // The small ranges are deliberate: up to 11 entries share 8 HITs and 3 names, one of them
        // empty, so duplicates are frequent.
        for (int i = next() % 12; i > 0; --i) {
            const int kind = next() % 4;
            a.emplace_back(static_cast<ChumObjType>(kind), CHUM_ST_ONLINE, false,
                           next() % 7 == 0 ? nullptr : hit(next() % 8), std::string(next() % 3, 'a'), JcsAmigo::AppList(),
                           0);
        }
        for (int i = next() % 6; i > 0; --i) apps.emplace_back(next() % 9 == 0 ? nullptr : atid(next() % 4), std::to_string(next() % 5));
        // Cells draw from one more id than the lists do, app seed 4 and user seed 8, so some can
        // never match a column or row. The policy covers the whole byte range.
        for (int i = next() % 20; i > 0; --i) {
            cells.emplace_back(next() % 9 == 0 ? nullptr : atid(next() % 5), next() % 9 == 0 ? nullptr : hit(next() % 9),
                               static_cast<JcsAclCell::PolicyType>(next() % 256));
        }
        const auto t = JgdAclTable::createRaw(amigos(a), backEndAcl(cells, apps));
        ASSERT_TRUE(t);
        // The bounds follow from the distinct ids: 8 HITs for buddies and 4 for apps. More rows or
        // columns would mean that a duplicate got through.
        ASSERT_LE(t->GetNumberRows(), 8);
        ASSERT_LE(t->GetNumberCols(), 4);
        // Both loops run one step past each edge, so reads outside the grid are held to the same
        // three names.
        for (int r = -1; r <= t->GetNumberRows(); ++r) {
            for (int c = -1; c <= t->GetNumberCols(); ++c) {
                const std::string v = t->GetValue(r, c);
                ASSERT_TRUE(v == "Ask" || v == "Allowed" || v == "Denied") << v;
            }
        }
        Sent sent;
        const int n = t->publishAclTable(sent.sender());
        ASSERT_LE(n, t->GetNumberRows() * t->GetNumberCols());
        for (const auto& l : sent.lists) {
            for (const JcsAclCell& c : l->refCells()) {
                // Whatever came in, an outgoing cell names both an app and a user and holds 1 or
                // 2. Ask is never sent, and unknown policy bytes became Ask when the table was
                // built.
                ASSERT_TRUE(c.refATIDPtr() && c.refUidHITPtr());
                ASSERT_TRUE(c.getPolicy() == 1 || c.getPolicy() == 2);
            }
        }
    }
}

}  // namespace
