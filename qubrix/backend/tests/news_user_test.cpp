// The user's and the news' pure parts: which host publishes a network's
// news, presence status as driver codes, and buddy-link control on the
// application bus.
#include <gtest/gtest.h>

#include <fstream>

#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "QbxNews.h"
#include "QbxUser.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

TEST(NewsPublisher, TheDomainsFileNamesOneHIT) {
    const std::string hex = "2001001A0F00E8A57D0EFD8AEDBC73C7";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* why;
    } cases[] = {
        {"32 digits and a line end", hex + "\n", true, ""},
        {"blanks around", "  \t" + hex + " \r\n", true, ""},
        {"colon groups, lower case", "2001:001a:0f00:e8a5:7d0e:fd8a:edbc:73c7", true, ""},
        {"empty", "", false, "not a HIT (0 hexadecimal digits, not 32)"},
        {"short", hex.substr(0, 31), false, "not a HIT (31 hexadecimal digits, not 32)"},
        {"long", hex + "0", false, "not a HIT (33 hexadecimal digits, not 32)"},
        {"not hexadecimal", hex.substr(0, 31) + "G", false, "not a HIT (character 32)"},
        {"two lines", hex + "\n" + hex, false, "not a HIT (character 33)"},
    };
    for (const Case& c : cases) {
        std::string why;
        // A null result means refusal, with the reason in the second argument. Positions count
        // from 1: 31 good digits and a G report character 32. Blanks and line ends are skipped
        // around the digits but not between them, so a second line is refused at its line end,
        // character 33.
        const JipHIT::ConstPtr hit = QbxNews::parsePublisherText(c.text, why);
        EXPECT_EQ(static_cast<bool>(hit), c.ok) << c.name;
        if (hit) {
            // The text form has upper-case digits and no colons, so the colon-grouped, lower-case
            // input also compares equal to hex.
            EXPECT_EQ(to_string(*hit), hex) << c.name;
        } else {
            EXPECT_EQ(why, c.why) << c.name;
        }
    }
}

TEST(NewsPublisher, NoFileMeansNoNewsAndABadFileIsLogged) {
    const std::string dir = JprTestDir::fresh("newsdomain");
    // Capturing starts before the first read, so the check below proves that a missing file is
    // passed over without a "no news" line.
    JprLogCapture log;
    EXPECT_FALSE(QbxNews::readPublisherHIT(dir));
    EXPECT_FALSE(log.contains("no news"));
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // next read. 300 bytes exceed the limit of 256.
    std::ofstream(dir + "/news-publisher") << std::string(300, 'A');
    EXPECT_FALSE(QbxNews::readPublisherHIT(dir));
    EXPECT_TRUE(log.contains("no news: " + dir + "/news-publisher is longer than 256 bytes"));
    // Opening for output truncates the file, so no old A is left behind the 32 digits.
    std::ofstream(dir + "/news-publisher") << "2001001A0F00E8A57D0EFD8AEDBC73C7\n";
    EXPECT_TRUE(QbxNews::readPublisherHIT(dir));
}

TEST(UserCodes, PresenceAndLinkStatusMapping) {
    const std::vector<std::pair<int, int>> prez = {{0, SDC_BUDDIES_PAIRED}, {1, SDC_PAIRING_ERROR},
                                                   {2, SDC_BUDDIES_PAIRED}, {3, 0},
                                                   {4, SDC_LOGOUT_FINISHED}, {5, 0},
                                                   {-1, 0}};
    // A status without a driver code gives 0, and so does a negative one.
    for (const auto& c : prez) EXPECT_EQ(QbxUser::codeOfPrezStatus(c.first), c.second) << c.first;
    // Just 1 and 2 pass through unchanged; the values on either side of them, and negative ones,
    // become 0.
    const std::vector<std::pair<int, int>> link = {{1, 1}, {2, 2}, {0, 0}, {3, 0}, {-7, 0}};
    for (const auto& c : link) EXPECT_EQ(QbxUser::linkStatusOf(c.first), c.second) << c.first;
}

}  // namespace
