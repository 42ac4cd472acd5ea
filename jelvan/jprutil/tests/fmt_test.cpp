/*
 * Formats values through JprFmt and compares the result with the exact text expected, for
 * well-formed patterns, for too few or too many arguments and for patterns that do not parse.
 * Arguments go in through the constructor or one by one through operator%, and str() yields the
 * text. The tables format their rows while they are being built, so a throw would end a test
 * before its loop compares a single row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "JprFmt.h"

using namespace jelvan;

namespace {
enum Colour { Red = 3 };
struct Streamable {
    int v;
};
// Sits in the namespace of Streamable so that argument-dependent lookup finds it from inside
// JprFmt.
std::ostream& operator<<(std::ostream& os, const Streamable& s) { return os << "S" << s.v; }
}  // namespace

TEST(Fmt, PrintfStyleDirectives) {
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {JprFmt("%d/%d.", -5, 7u).str(), "-5/7."},
        {JprFmt("%s (%d)", std::string("name"), 3).str(), "name (3)"},
        {JprFmt("%020llu", static_cast<unsigned long long>(42)).str(), "00000000000000000042"},
        {JprFmt("%x", 255).str(), "ff"},
        {JprFmt("[%s]", 278).str(), "[278]"},
        {JprFmt("%s", "literal").str(), "literal"},
        {JprFmt("%d", Red).str(), "3"},
        {JprFmt("%s", Streamable{9}).str(), "S9"},
        {JprFmt("%d", static_cast<std::uint8_t>(200)).str(), "200"},
        {JprFmt("%s", static_cast<const char*>(nullptr)).str(), "(null)"},
        {JprFmt("no args").str(), "no args"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Fmt, WrongArgumentCountOrPatternStillGivesALine) {
    // Never throws, and says what it can: a missing argument leaves its
    // place empty, a surplus one is dropped, a pattern that is no pattern
    // comes back marked, with every argument after it.
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    } cases[] = {
        {"too few", JprFmt("%d %d", 1).str(), "1 "},
        {"none for one", JprFmt("[%s]").str(), "[]"},
        {"too many", JprFmt("%d", 1, 2).str(), "1"},
        {"lone percent", JprFmt("%", 1).str(),
         "% [bad format: boost::bad_format_string: format-string is ill-formed] 1"},
        {"bad directive, text and number",
         JprFmt("50%% and %", std::string("x"), -3).str(),
         "50%% and % [bad format: boost::bad_format_string: format-string is ill-formed] x -3"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Fmt, FeedingWithPercentOperator) {
    JprFmt f("%s=%d");
    // Each % must hand back something that takes the next one, and f must keep the arguments,
    // since str() is asked of f afterwards.
    f % "a" % 1;
    EXPECT_EQ(f.str(), "a=1");
}
