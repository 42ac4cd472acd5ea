// The name the daemon asks the TAP tool for when other users' interfaces
// hold names: the usual one while it is free, else the next free one.
#include <gtest/gtest.h>

#include <set>

#include "JviTapName.h"

using jelvan::JviTapName;

namespace {

std::set<std::string> range(const std::string& prefix, int from, int to) {
    std::set<std::string> names;
    for (int i = from; i <= to; ++i) names.insert(prefix + std::to_string(i));
    return names;
}

}  // namespace

TEST(TapName, TheUsualNameWhileFreeElseTheNextFreeOne) {
    std::set<std::string> all = range("tap", 0, 9);
    std::set<std::string> allBut5 = all;
    allBut5.erase("tap5");
    const struct Case {
        const char* what;
        std::string wanted;
        std::set<std::string> taken;
        std::string asked;
    } cases[] = {
        {"none taken, the tool's own name", "", {}, ""},
        {"another kind of name taken", "", {"eth0", "tap80", "tap08"}, ""},
        {"tap8 squatted", "", {"tap8"}, "tap9"},
        {"tap8 and the next ones squatted", "", {"tap8", "tap9", "tap0"}, "tap1"},
        {"a configured name free", "tap3", {"tap8"}, "tap3"},
        {"a configured name squatted", "tap3", {"tap3"}, "tap4"},
        {"past the last number, round to tap0", "tap9", {"tap9"}, "tap0"},
        {"tap0 taken too", "tap9", {"tap9", "tap0"}, "tap1"},
        {"every name but one taken", "", allBut5, "tap5"},
        {"every name taken: the usual one, for the tool to refuse", "", all, ""},
        {"a configured name of another form", "qbx1", {"qbx1"}, "tap0"},
    };
    for (const Case& c : cases) {
        std::set<std::string> asked;
        const std::string got = JviTapName::pick(c.wanted, [&](const std::string& n) {
            asked.insert(n);
            return c.taken.count(n) != 0;
        });
        EXPECT_EQ(got, c.asked) << c.what;
        // Never a name that was seen taken, and never one outside ours.
        if (!got.empty() && got != c.wanted) {
            EXPECT_EQ(c.taken.count(got), 0u) << c.what;
            EXPECT_EQ(all.count(got), 1u) << c.what;
        }
        EXPECT_LE(asked.size(), 10u) << c.what;
    }
}
