// The log-in dialog's decisions without its window: the letters-and-digits
// test, the histories as the configuration store keeps them, the checks at
// Connect and the network the hidden choice names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JgdLoginForm.h"

using namespace jelvan;

namespace {

TEST(LoginForm, LettersAndDigitsOnly) {
    struct Case {
        const char* name;
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"letters and digits", "Alice42", true},
        {"blank", "al ice", false},
        {"dot", "alice.net", false},
        {"separator of the history", "a|b", false},
        {"UTF-8 letter (no letter in the C locale)", "J\xC3\xB6rg", false},
        {"zero byte inside", std::string("ab\0cd", 5), false},
        {"high byte alone", "\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAlnumStr(c.text), c.expected) << c.name;
}

TEST(LoginForm, HistorySplitDropsEmptyPieces) {
    EXPECT_EQ(JgdLoginForm::splitHistory(""), std::vector<std::string>{});
    EXPECT_EQ(JgdLoginForm::splitHistory("|||"), std::vector<std::string>{});
    EXPECT_EQ(JgdLoginForm::splitHistory("a||b|"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(JgdLoginForm::splitHistory("|only"), std::vector<std::string>{"only"});
}

TEST(LoginForm, HistoryPutsTheCurrentEntryFirst) {
    const std::vector<std::string> listed = {"a", "b", "c"};
    EXPECT_EQ(JgdLoginForm::joinHistory("b", listed), "b|a|c");
    EXPECT_EQ(JgdLoginForm::joinHistory("d", listed), "d|a|b|c");
    EXPECT_EQ(JgdLoginForm::joinHistory("a", {"a"}), "a");
    // No separator before the first entry when the current text is empty.
    EXPECT_EQ(JgdLoginForm::joinHistory("", listed), "a|b|c");
    EXPECT_EQ(JgdLoginForm::joinHistory("", {}), "");
    // What was written is read back as it was listed.
    EXPECT_EQ(JgdLoginForm::splitHistory(JgdLoginForm::joinHistory("d", listed)),
              (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST(LoginForm, UserNamesAreLowerCasedByteByByte) {
    EXPECT_EQ(JgdLoginForm::lowerCased("AliCE9"), "alice9");
    // Bytes above 127 stay as they are, whatever the locale.
    EXPECT_EQ(JgdLoginForm::lowerCased("\xC3\x96Z"), "\xC3\x96z");
}

TEST(LoginForm, ChecksAtConnect) {
    using C = JgdLoginForm::Check;
    struct Case {
        const char* name;
        std::string user, password, location;
        C characters, required;
    };
    const Case cases[] = {
        {"all filled", "alice", "pw", "home", C::Ok, C::Ok},
        {"blank in the name", "al ice", "pw", "home", C::BadCharacters, C::Ok},
        {"dash in the location", "alice", "pw", "my-home", C::BadCharacters, C::Ok},
        {"empty name", "", "pw", "home", C::Ok, C::MissingField},
        {"empty password", "alice", "", "home", C::Ok, C::MissingField},
        {"empty location", "alice", "pw", "", C::Ok, C::MissingField},
        // The password may hold anything.
        {"password with blanks and symbols", "alice", "p w|!", "home", C::Ok, C::Ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JgdLoginForm::checkCharacters(c.user, c.location), c.characters) << c.name;
        EXPECT_EQ(JgdLoginForm::checkRequired(c.user, c.password, c.location), c.required) << c.name;
    }
}

TEST(LoginForm, TheDefaultLabelNamesTheDefaultDomain) {
    EXPECT_EQ(JgdLoginForm::resolveDomain("Qubrix Network", "Qubrix Network", "qubrix.net"), "qubrix.net");
    EXPECT_EQ(JgdLoginForm::resolveDomain("TestNet", "Qubrix Network", "qubrix.net"), "testnet");
    EXPECT_EQ(JgdLoginForm::resolveDomain("", "Qubrix Network", "qubrix.net"), "");
}

}  // namespace
