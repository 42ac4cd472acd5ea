// The account forms' checks: each message the user is shown, in the order
// the forms ask, at the edges of every bound.
#include <gtest/gtest.h>

#include <string>

#include "JgwAccountForms.h"
#include "JgwAccountTexts.h"

using namespace jelvan;

namespace {

// Gives acceptance a visible name, so that a failed comparison prints "(accepted)" against the
// message in question.
const char* text(const char* t) { return t == nullptr ? "(accepted)" : t; }

// Tries lengths just inside and just outside both bounds, then pairs that differ. The pair "abc"
// and "abcd" breaks both rules and must get the mismatch text, since that comparison runs first.
TEST(AccountForms, ChangeChecksTheNewPasswordOnly) {
    // The row with the NUL needs its explicit length of 5: built from the bare literals, both
    // strings would end at "ab", match each other and get the length text instead.
    struct Case {
        const char* name;
        std::string newPw, again;
        const char* want;
    } cases[] = {
        {"4 bytes", "abcd", "abcd", JgwAccountTexts::kPasswordLength},
        {"5 bytes", "abcde", "abcde", nullptr},
        {"20 bytes", std::string(20, 'p'), std::string(20, 'p'), nullptr},
        {"21 bytes", std::string(21, 'p'), std::string(21, 'p'), JgwAccountTexts::kPasswordLength},
        {"all empty: they match, so the length", "", "", JgwAccountTexts::kPasswordLength},
        {"mismatch of wrong length comes first", "abc", "abcd", JgwAccountTexts::kPasswordsDiffer},
        {"a prefix is no match", "abcdef", "abcdefg", JgwAccountTexts::kPasswordsDiffer},
        {"case counts", "Secret1", "secret1", JgwAccountTexts::kPasswordsDiffer},
        // Bytes, not characters: five two-byte letters are ten bytes.
        {"UTF-8 counted in bytes", "\xC3\xA4\xC3\xA4", "\xC3\xA4\xC3\xA4", JgwAccountTexts::kPasswordLength},
        {"an embedded NUL is a byte like others", std::string("ab\0cd", 5), std::string("ab\0ce", 5),
         JgwAccountTexts::kPasswordsDiffer},
    };
    // Compares the wording and not the pointers; the row's name tells which case failed.
    for (const Case& c : cases) EXPECT_STREQ(text(c.want), text(JgwAccountForms::checkChange(c.newPw, c.again))) << c.name;
}

TEST(AccountForms, ResetAsksOnlyFiveBytesOfAddress) {
    struct Case {
        std::string email;
        const char* want;
    } cases[] = {
        {"", JgwAccountTexts::kResetEmailInvalid},
        {"a@b.", JgwAccountTexts::kResetEmailInvalid},
        {"a@b.c", nullptr},
        {"abcde", nullptr},  // no at sign needed
        {"  x  ", nullptr},
    };
    for (const Case& c : cases) EXPECT_STREQ(text(c.want), text(JgwAccountForms::checkReset(c.email))) << c.email;
}

// The first rows test each bound, the last ones the order, by breaking several rules at once. For
// "a b c" with the address "x", the passwords match and the name has 5 characters, so the address
// text comes before the one about characters.
TEST(AccountForms, RegistrationChecksInTheWizardsOrder) {
    // Six characters, well within 5 to 20, so rows that use it for both passwords get past the
    // first two checks.
    const std::string pw = "secret";
    struct Case {
        const char* name;
        std::string user, password, password2, email;
        const char* want;
    } cases[] = {
        {"good", "alice", pw, pw, "alice@mail.example", nullptr},
        {"user of 2", "ab", pw, pw, "a@b.cd", JgwAccountTexts::kUserLength},
        {"user of 3", "abc", pw, pw, "a@b.cd", nullptr},
        {"user of 25", std::string(25, 'u'), pw, pw, "a@b.cd", nullptr},
        {"user of 26", std::string(26, 'u'), pw, pw, "a@b.cd", JgwAccountTexts::kUserLength},
        {"password of 4", "alice", "abcd", "abcd", "a@b.cd", JgwAccountTexts::kPasswordLength},
        {"password of 21", "alice", std::string(21, 'p'), std::string(21, 'p'), "a@b.cd",
         JgwAccountTexts::kPasswordLength},
        {"5 two-byte letters are 5 characters", "alice", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "a@b.cd", nullptr},
        {"address of 4", "alice", pw, pw, "a@b.", JgwAccountTexts::kRegistrationEmailInvalid},
        {"address of 5", "alice", pw, pw, "a@b.c", nullptr},
        {"blank in the name", "al ice", pw, pw, "a@b.cd", JgwAccountTexts::kUserCharacters},
        {"dot in the name", "al.ice", pw, pw, "a@b.cd", JgwAccountTexts::kUserCharacters},
        {"non-ASCII letter", "j\xC3\xB6rg", pw, pw, "a@b.cd", JgwAccountTexts::kUserCharacters},
        {"mismatch before a bad name", "a b", pw, pw + "x", "x", JgwAccountTexts::kPasswordsDiffer},
        {"length of the password before the name", "a", "x", "x", "x", JgwAccountTexts::kPasswordLength},
        {"length of the name before the address", "a", pw, pw, "x", JgwAccountTexts::kUserLength},
        {"address before the characters", "a b c", pw, pw, "x", JgwAccountTexts::kRegistrationEmailInvalid},
        {"empty form", "", "", "", "", JgwAccountTexts::kPasswordLength},
    };
    for (const Case& c : cases) {
        // The table holds names and addresses in lower case because the check expects its caller
        // to have converted them.
        EXPECT_STREQ(text(c.want),
                     text(JgwAccountForms::checkRegistration(c.user, c.password, c.password2, c.email)))
            << c.name;
    }
}

TEST(AccountForms, CharactersOfUtf8) {
    EXPECT_EQ(0u, JgwAccountForms::characterCount(""));
    EXPECT_EQ(3u, JgwAccountForms::characterCount("abc"));
    // C3 A4 is one character of two bytes and E2 82 AC one of three, so five bytes count as 2.
    EXPECT_EQ(2u, JgwAccountForms::characterCount("\xC3\xA4\xE2\x82\xAC"));
    // A stray continuation byte alone counts nothing; a lone lead byte counts one.
    EXPECT_EQ(1u, JgwAccountForms::characterCount("\x80\xC3"));
}

// The reset form's hint tells what the service does, as the success box
// does: a token comes by mail and goes in as the current password; no new
// password is mailed.
TEST(AccountForms, TheResetHintSaysATokenComesForTheCurrentPassword) {
    // Copied into std::string so that find can search them. The search is exact, including case
    // and line breaks, so a phrase that a new line break splits would no longer be found.
    const std::string hint = JgwAccountTexts::kResetHint;
    const std::string done = JgwAccountTexts::kPasswordReset;
    // Both texts must name the token and the field it goes into, since a user may see either one
    // first.
    for (const char* word : {"token", "Current Password"}) {
        EXPECT_NE(hint.find(word), std::string::npos) << hint;
        EXPECT_NE(done.find(word), std::string::npos) << done;
    }
    // Here npos is the wanted result: the phrase must be absent.
    EXPECT_EQ(hint.find("e-mail it to you"), std::string::npos) << "no password is mailed: " << hint;
    // The line break is part of the phrase searched for; the same words on one line would not
    // match it.
    EXPECT_EQ(hint.find("reset\nyour password"), std::string::npos) << hint;
}

}  // namespace
