// The plug-ins' own rules: names, type ids, paths, ports, the one-time
// password and the answers they accept from a buddy.
#include <gtest/gtest.h>

#include <set>

#include <boost/filesystem/path.hpp>

#include "JprHexText.h"
#include "JpsPaths.h"
#include "QapPxyBrw.h"
#include "QapVnc.h"
#include "plugin_fixture.h"

using namespace jelvan;
using namespace plugintest;
using jelvan::testsupport::hex;

namespace {

TEST(Plugins, NamesAndTypeIds) {
    EXPECT_EQ(QapVnc::sref_NameStr(), "Remote Desktop");
    EXPECT_EQ(QapPxyBrw::sref_NameStr(), "Proxy Browser");
    // Compares the 16 raw bytes as hex text; the two ids differ only in the last byte, 8C against
    // 8B.
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(QapVnc::sref_ATIDPtr()->data()), 16)),
              "80 81 24 8D 5E E9 10 37 8A 60 6C 80 87 0C 88 8C");
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(QapPxyBrw::sref_ATIDPtr()->data()), 16)),
              "80 81 24 8D 5E E9 10 37 8A 60 6C 80 87 0C 88 8B");
}

TEST(Plugins, ProgramAndLogPaths) {
    TestHome home;
    const std::string exeDir = JpsUtils::getExeDirPath().string();
    EXPECT_EQ(QapPxyBrw::sget_MyAppPathStr("qbxapp-proxy-socks"), exeDir + "/qbxapp-proxy-socks");
    // The port is padded with zeros to five digits, so 1080 gives 01080 and 65530 stays as it is.
    EXPECT_EQ(QapPxyBrw::sget_SocksLogPathStr("1080"), home.confDir() + "/qubrix-proxy-socks_01080.log");
    EXPECT_EQ(QapPxyBrw::sget_SocksLogPathStr("65530"), home.confDir() + "/qubrix-proxy-socks_65530.log");
    // Not in the program directory: the name, found on PATH when started.
    EXPECT_EQ(QapVnc::sget_MyAppPathStr("no-such-vncserver"), "no-such-vncserver");
    // In it: the program directory's.
    EXPECT_EQ(QapVnc::sget_MyAppPathStr("qbxplugin_tests"), exeDir + "/qbxplugin_tests");
}

TEST(Plugins, SocksPortsGoRoundFrom1080To65530) {
    // The next port is shared by the whole process, so the test sets it before it counts on a
    // value.
    QapPxyBrw::setNextPort4Test(1080);
    EXPECT_EQ(QapPxyBrw::getAvailPort4Proxy(), 1080);
    EXPECT_EQ(QapPxyBrw::getAvailPort4Proxy(), 1081);
    // 65530 is itself handed out; only the call after it goes back to 1080.
    QapPxyBrw::setNextPort4Test(65530);
    EXPECT_EQ(QapPxyBrw::getAvailPort4Proxy(), 65530);
    EXPECT_EQ(QapPxyBrw::getAvailPort4Proxy(), 1080);
    // Puts the counter back to the start for tests that run later in this process.
    QapPxyBrw::setNextPort4Test(1080);
}

TEST(Plugins, APortAnswerIsADecimalPort) {
    struct Case {
        std::string text;
        int port;
    } cases[] = {
        {"port=1080", 1080},   {"xyz port=1234", 1234},
        {"port=65535", 65535}, {"port=1", 1},
        {"port=", 0},          {"port=0", 0},
        {"port=65536", 0},     {"port=99999", 0},
        {"port=-1", 0},        {"port=+80", 0},
        {"port= 80", 0},       {"port=80 ", 0},
        {"port=80x", 0},       {"port=0x50", 0},
        {"port=000080", 0},    {"no port here", 0},
        {"PORT=80", 0},        {std::string("port=80\0", 8), 0},
    };
    // Digits must follow "port=" directly and run to the end of the text, with a value from 1 to
    // 65535; the other cases give 0. Text before "port=" is allowed. Six digits are refused even
    // for 80. The length 8 in the last case keeps the NUL after the seven characters of "port=80"
    // in the string.
    for (const Case& c : cases) EXPECT_EQ(QapPxyBrw::parsePortAnswer(c.text), c.port) << c.text;
}

TEST(Plugins, AReadyAnswerCarriesAtMostAShortPassword) {
    // An accepted answer is "RDY" alone, or "RDY", one space and a password. Eight characters pass
    // and nine do not; a space, dot, semicolon or NUL in the password refuses the whole answer,
    // and so does a space with nothing after it.
    struct Case {
        std::string text;
        bool ok;
        std::string password;
    } cases[] = {
        {"RDY", true, ""},
        {"RDY k3J9aQ2x", true, "k3J9aQ2x"},
        {"RDY a", true, "a"},
        {"RDY ", false, ""},
        {"RDY k3J9aQ2xZ", false, ""},
        {"RDY k3J9 aQ2", false, ""},
        {"RDY ../../x", false, ""},
        {"RDY a;rm", false, ""},
        {"RDYk3J9aQ2x", false, ""},
        {"ERR", false, ""},
        {"rdy", false, ""},
        {"", false, ""},
        {std::string("RDY a\0b", 7), false, ""},
    };
    for (const Case& c : cases) {
        // A value no case expects, so a bare "RDY" passes only if parseReady really empties the
        // password. After a refusal the password is not checked, so a caller cannot count on its
        // content.
        std::string password = "unchanged";
        EXPECT_EQ(QapVnc::parseReady(c.text, password), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(password, c.password) << c.text;
        }
    }
}

TEST(Plugins, OneTimePasswordsAreEightAlphanumerics) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string p = QapVnc::makeOneTimePassword();
        ASSERT_EQ(p.size(), 8u);
        for (char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
        std::string back;
        // Ties the maker to the parser: a longer password, or a character that parseReady does not
        // take, would be refused on arrival.
        EXPECT_TRUE(QapVnc::parseReady("RDY " + p, back));
        EXPECT_EQ(back, p);
        seen.insert(p);
    }
    // 62^8 values: a repeat among 200 would mean a broken source.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Plugins, ErrorTextsForTheUser) {
    EXPECT_EQ(qapSockErrorText(ECONNREFUSED), "Service Request denied by Buddy");
    // The buddy's back end had nobody to ask: no denial of the buddy's.
    EXPECT_EQ(qapSockErrorText(ENOMSG),
              "Service Request not answered: the Buddy could not be asked (no Qubrix window of the Buddy's was open "
              "to answer)");
    // An error without a text of its own falls back to the system's message.
    EXPECT_EQ(qapSockErrorText(ECONNRESET), std::system_category().message(ECONNRESET));
}

}  // namespace
