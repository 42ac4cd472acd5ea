// Command lines of the app programs and the texts they hand to TigerVNC and
// Dante.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "JprTestDir.h"

#include <sys/stat.h>

#include "QxaArgs.h"
#include "QxaCommon.h"
#include "QxaBrowserLauncher.h"
#include "QxaProxySocks.h"
#include "QxaVncServer.h"
#include "QxaVncViewer.h"

using namespace qubrix;
using Argv = std::vector<std::string>;

// The whole text must be the address: a trailing space, newline or quote fails it. That matters
// because these addresses are placed unquoted in danted's configuration and TigerVNC's host rules.
// Leading zeros pass, as in 010, while hex, signs and a missing or fifth part do not.
TEST(QxaAddress, DottedQuadOnly) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"10.0.0.7", true},        {"0.0.0.0", true},        {"255.255.255.255", true}, {"203.0.113.010", true},
        {"256.0.0.1", false},      {"10.0.0", false},        {"10.0.0.7.1", false},     {"10..0.7", false},
        {"", false},               {".1.2.3", false},        {"1.2.3.", false},         {"a.b.c.d", false},
        {"10.0.0.7 ", false},      {" 10.0.0.7", false},     {"10.0.0.-7", false},      {"1000.0.0.1", false},
        {"0x7f.0.0.1", false},     {"10.0.0.7\n", false},    {"::1", false},            {"10.0.0.7\"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qxaIsDottedQuad(c.text), c.ok) << "'" << c.text << "'";
}

// Digits alone are accepted and read as decimal, so 01080 is 1080 and not octal. The longest case
// does not fit 64 bits and must fail, not wrap round to some valid port.
TEST(QxaPort, DecimalOneTo65535) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t port;
    } cases[] = {
        {"1", true, 1},   {"1080", true, 1080}, {"65535", true, 65535}, {"01080", true, 1080},
        {"0", false, 0},  {"65536", false, 0},  {"-1", false, 0},       {"+80", false, 0},
        {"", false, 0},   {"80a", false, 0},    {" 80", false, 0},      {"999999999999999999999", false, 0},
        {"0x50", false, 0}, {"1e3", false, 0},
    };
    for (const Case& c : cases) {
        std::uint16_t port = 0;
        EXPECT_EQ(qxaParsePort(c.text, port), c.ok) << "'" << c.text << "'";
        // The port is compared for accepted texts alone; the 0 in the refused rows is a filler,
        // not an expected output.
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// The port option may arrive as one argument with a space inside, "-rfbport 5900", or as two. The
// second line also shuffles the options, so the parser may not depend on their order.
TEST(QxaVncServerArgs, AcceptsTheBackEndsLineInBothForms) {
    for (const Argv& line : {Argv{"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11",
                                  "-passwordfile", "/tmp/pw"},
                             Argv{"-passwordfile", "/tmp/pw", "-allow", "203.0.113.11", "-rfbport", "5900",
                                  "-interface", "203.0.113.10"}}) {
        QxaVncServerArgs a;
        std::string why;
        ASSERT_TRUE(qxaParseVncServerArgs(line, a, why)) << why;
        EXPECT_EQ(a.port, 5900);
        EXPECT_EQ(a.interfaceIp, "203.0.113.10");
        EXPECT_EQ(a.allowIp, "203.0.113.11");
        EXPECT_EQ(a.passwordFile, "/tmp/pw");
    }
}

// Each refused line is checked for its reason as well, so a case cannot pass by failing for some
// other cause. An unknown option is reported ahead of missing ones: the first case lacks three
// options and still names -rfbnoauth. An empty password path counts as a missing option.
TEST(QxaVncServerArgs, RefusesWhatWouldServeWithoutAuthOrToAnyone) {
    // The complete line that most cases vary. It is parsed at the end to show that the refusals
    // come from the variations and not from a parser that refuses everything.
    const Argv good{"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11", "-passwordfile", "/p"};
    struct Case {
        const char* name;
        Argv line;
        const char* why;
    } cases[] = {
        {"no auth", {"-rfbnoauth", "-rfbport 5900"}, "unknown option: -rfbnoauth"},
        {"no auth added", {"-rfbnoauth", "-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11",
                           "-passwordfile", "/p"}, "unknown option: -rfbnoauth"},
        {"no interface", {"-rfbport 5900", "-allow", "203.0.113.11", "-passwordfile", "/p"},
         "missing option -interface"},
        {"no allow", {"-rfbport 5900", "-interface", "203.0.113.10", "-passwordfile", "/p"}, "missing option -allow"},
        {"no password", {"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11"},
         "missing option -passwordfile"},
        {"empty password path", {"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11",
                                 "-passwordfile", ""}, "missing option -passwordfile"},
        {"bad port", {"-rfbport 0", "-interface", "203.0.113.10", "-allow", "203.0.113.11", "-passwordfile", "/p"},
         "bad port after -rfbport: 0"},
        {"host name", {"-rfbport 5900", "-interface", "alice", "-allow", "203.0.113.11", "-passwordfile", "/p"},
         "bad address after -interface: alice"},
        {"allow a net", {"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.0/24",
                         "-passwordfile", "/p"}, "bad address after -allow: 203.0.113.0/24"},
        {"repeated allow", {"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11", "-allow",
                            "203.0.113.12", "-passwordfile", "/p"}, "repeated option: -allow"},
        {"value missing", {"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11",
                           "-passwordfile"}, "missing value after -passwordfile"},
        {"stray", {"-rfbport 5900", "-interface", "203.0.113.10", "-allow", "203.0.113.11", "-passwordfile", "/p",
                   ":1"}, "unexpected argument: :1"},
        {"nothing", {}, "missing option -rfbport"},
    };
    for (const Case& c : cases) {
        // A new struct for each case, so a value parsed from one line cannot fill a gap in the
        // next.
        QxaVncServerArgs a;
        std::string why;
        EXPECT_FALSE(qxaParseVncServerArgs(c.line, a, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    QxaVncServerArgs a;
    std::string why;
    EXPECT_TRUE(qxaParseVncServerArgs(good, a, why)) << why;
}

// The address may stand before or after the option, but there must be exactly one and it must be
// numeric. The parser accepts a lone address, although QxaVncViewer::run hands a line without
// -passwordfile to the real viewer before it gets this far. An empty file name is refused, unlike
// an absent option.
TEST(QxaVncViewerArgs, OneAddressAndAnOptionalPasswordFile) {
    struct Case {
        Argv line;
        bool ok;
        const char* host;
        const char* file;
    } cases[] = {
        {{"203.0.113.10"}, true, "203.0.113.10", ""},
        {{"203.0.113.10", "-passwordfile", "/p"}, true, "203.0.113.10", "/p"},
        {{"-passwordfile", "/p", "203.0.113.10"}, true, "203.0.113.10", "/p"},
        {{}, false, "", ""},
        {{"203.0.113.10", "203.0.113.11"}, false, "", ""},
        {{"host.example", "-passwordfile", "/p"}, false, "", ""},
        {{"203.0.113.10", "-passwordfile"}, false, "", ""},
        {{"203.0.113.10", "-passwordfile", ""}, false, "", ""},
        {{"203.0.113.10", "-via", "x"}, false, "", ""},
    };
    for (const Case& c : cases) {
        QxaVncViewerArgs a;
        std::string why;
        const std::string shown = ::testing::PrintToString(c.line);
        EXPECT_EQ(qxaParseVncViewerArgs(c.line, a, why), c.ok) << shown << " " << why;
        // Nothing is asserted about the fields after a refusal, so callers must not use them then.
        if (!c.ok) continue;
        EXPECT_EQ(a.host, c.host) << shown;
        EXPECT_EQ(a.passwordFile, c.file) << shown;
    }
}

// A value may be joined to its letter, as in -p1080, or follow as the next argument. Leaving out
// -l is allowed and gives an empty logPath, but -l without a value is refused, as are repeated
// options, unknown ones and stray words.
TEST(QxaSocksArgs, JoinedAndSplitValues) {
    struct Case {
        Argv line;
        bool ok;
        std::uint16_t port;
        const char* log;
    } cases[] = {
        {{"-p1080", "-i203.0.113.10", "-l/home/a/.qubrix/qubrix-proxy-socks_01080.log", "-a203.0.113.11"}, true, 1080,
         "/home/a/.qubrix/qubrix-proxy-socks_01080.log"},
        {{"-p", "1081", "-i", "203.0.113.10", "-a", "203.0.113.11", "-l", "/tmp/x.log"}, true, 1081, "/tmp/x.log"},
        {{"-p1082", "-i203.0.113.10", "-a203.0.113.11"}, true, 1082, ""},
        // Without the buddy's address it would serve anyone: refused.
        {{"-p1080", "-i203.0.113.10", "-l/tmp/x.log"}, false, 0, ""},
        {{"-p1080", "-a203.0.113.11"}, false, 0, ""},
        {{"-p0", "-i203.0.113.10", "-a203.0.113.11"}, false, 0, ""},
        {{"-p70000", "-i203.0.113.10", "-a203.0.113.11"}, false, 0, ""},
        {{"-p1080", "-i0.0.0.0/0", "-a203.0.113.11"}, false, 0, ""},
        {{"-p1080", "-i203.0.113.10", "-a203.0.113.11", "-u", "x"}, false, 0, ""},
        {{"-p1080", "-p1081", "-i203.0.113.10", "-a203.0.113.11"}, false, 0, ""},
        {{"-p1080", "-i203.0.113.10", "-a203.0.113.11", "extra"}, false, 0, ""},
        {{"-p1080", "-i203.0.113.10", "-a203.0.113.11", "-l"}, false, 0, ""},
    };
    for (const Case& c : cases) {
        QxaSocksArgs a;
        std::string why;
        const std::string shown = ::testing::PrintToString(c.line);
        EXPECT_EQ(qxaParseSocksArgs(c.line, a, why), c.ok) << shown << " " << why;
        if (!c.ok) continue;
        EXPECT_EQ(a.port, c.port) << shown;
        // The accepted rows all use these two addresses, so they are not columns of the table; a
        // new accepted row must use them too.
        EXPECT_EQ(a.listenIp, "203.0.113.10") << shown;
        EXPECT_EQ(a.allowIp, "203.0.113.11") << shown;
        EXPECT_EQ(a.logPath, c.log) << shown;
    }
}

// VNC authentication uses at most 8 characters of a password, so a ninth is refused and not
// silently cut off. One line end is stripped before counting: "12345678\r\n" is 10 bytes and
// passes as 8 characters. A space, a control character, a byte beyond ASCII or a second line is
// refused.
TEST(QxaVncPassword, OneShortPrintableLine) {
    struct Case {
        const char* text;
        bool ok;
        const char* password;
    } cases[] = {
        {"secret", true, "secret"},        {"secret\n", true, "secret"},   {"12345678\r\n", true, "12345678"},
        {"123456789", false, ""},          {"", false, ""},                {"\n", false, ""},
        {"sec ret", false, ""},            {"a\nb", false, ""},            {"pass\x01", false, ""},
        {"p\xc3\xa4ss", false, ""},
    };
    for (const Case& c : cases) {
        std::string pw, why;
        EXPECT_EQ(qxaCheckVncPassword(c.text, pw, why), c.ok) << "'" << c.text << "' " << why;
        if (c.ok) {
            EXPECT_EQ(pw, c.password);
        }
    }
}

// Only the first token in a line is replaced, and the inserted text is not searched again, so a
// replacement that contains the token cannot loop. A last line without a newline gains one, while
// an empty text stays empty.
TEST(QxaBrowserTemplate, FirstTokenOfEachLineReplaced) {
    struct Case {
        const char* name;
        const char* text;
        const char* token;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"host and port", "proxy @HOST@:@PORT@\n", "@HOST@", "10.0.0.7", "proxy 10.0.0.7:@PORT@\n"},
        {"twice in a line", "@HOST@ @HOST@\n@HOST@\n", "@HOST@", "h", "h @HOST@\nh\n"},
        {"last line ends", "a\n@PORT@", "@PORT@", "1080", "a\n1080\n"},
        {"no token", "user_pref(\"x\", 1);\n", "@HOST@", "h", "user_pref(\"x\", 1);\n"},
        {"empty", "", "@HOST@", "h", ""},
        {"replacement holds the token", "@HOST@ @HOST@\n", "@HOST@", "@HOST@x", "@HOST@x @HOST@\n"},
        {"empty lines kept", "\n\n@PORT@\n", "@PORT@", "1", "\n\n1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxaBrowserLauncher::substituteText(c.text, c.token, c.replacement), c.expected) << c.name;
    const std::string both = QxaBrowserLauncher::substituteText(
        QxaBrowserLauncher::substituteText("socks @HOST@:@PORT@\n", "@HOST@", "10.0.0.7"), "@PORT@", "1080");
    EXPECT_EQ(both, "socks 10.0.0.7:1080\n");
}

// The directory and display are plain arguments, so the command line can be checked without
// starting a server. Any change in the options or their order shows up here.
TEST(QxaVncServerLine, OwnAddressPasswordAndOneBuddy) {
    QxaVncServerArgs a;
    a.port = 5900;
    a.interfaceIp = "203.0.113.10";
    a.allowIp = "203.0.113.11";
    // This path must not turn up in the result: the server is pointed at the passwd file in the
    // private directory, not at the one-time file.
    a.passwordFile = "/p";
    const Argv argv = QxaVncServer::serverArgv(a, ":7", "/tmp/d");
    const Argv expected{"/usr/bin/X0tigervnc", "-display", ":7", "-rfbport", "5900", "-interface", "203.0.113.10",
                        "-HostsFile", "/tmp/d/hosts", "-SecurityTypes", "VncAuth", "-PasswordFile", "/tmp/d/passwd"};
    EXPECT_EQ(argv, expected);
    // A plus admits the address, with /32 limiting it to that one host, and the bare minus turns
    // away the rest. TigerVNC takes the first rule that matches, so the minus has to come last.
    EXPECT_EQ(QxaVncServer::hostRules("203.0.113.11"), "+203.0.113.11/32\n-\n");
}

TEST(QxaSocksConfig, OneBuddyConnectOnlyNoLoopback) {
    QxaSocksArgs a;
    a.port = 1080;
    a.listenIp = "203.0.113.10";
    a.allowIp = "203.0.113.11";
    // Names with a space or a semicolon and the empty name are left out, since they would break
    // the configuration's syntax. The interface lo stays as an external one; loopback destinations
    // are barred by a rule instead.
    const std::string c = QxaProxySocks::dantedConfig(a, {"lo", "eth0", "tap0", "bad name", "x;y", ""});
    EXPECT_EQ(c,
              "logoutput: stderr\n"
              "internal: 203.0.113.10 port = 1080\n"
              "external: lo\n"
              "external: eth0\n"
              "external: tap0\n"
              "external.rotation: route\n"
              "clientmethod: none\n"
              "socksmethod: none\n"
              "client pass { from: 203.0.113.11/32 to: 203.0.113.10/32 log: error }\n"
              "client block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect }\n"
              "socks block { from: 0.0.0.0/0 to: 127.0.0.0/8 log: connect }\n"
              "socks pass { from: 203.0.113.11/32 to: 0.0.0.0/0\n  command: connect\n  log: connect error\n}\n"
              "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect }\n");
}

// The pid file follows the log: a .log ending is swapped for .pid.
TEST(QxaSocksConfig, PidFileBesideTheLog) {
    QxaSocksArgs a;
    a.port = 1080;
    a.logPath = "/h/.qubrix/qubrix-proxy-socks_01080.log";
    EXPECT_EQ(QxaProxySocks::pidFilePath(a, "/h/.qubrix"), "/h/.qubrix/qubrix-proxy-socks_01080.pid");
    a.logPath = "/tmp/socks";
    // Without a .log ending, .pid is simply appended. The directory argument plays no part while a
    // log path is given.
    EXPECT_EQ(QxaProxySocks::pidFilePath(a, "/h/.qubrix"), "/tmp/socks.pid");
    a.logPath.clear();
    // With no log path the name is built from the directory and the port, which is not padded
    // here: 1080, where the log name above has 01080.
    EXPECT_EQ(QxaProxySocks::pidFilePath(a, "/h/.qubrix"), "/h/.qubrix/qubrix-proxy-socks_1080.pid");
}

// Covers both ways the wrapper can meet itself, by its own path and through a symbolic link, as
// with Debian's alternatives.
TEST(QxaVncViewerLookup, NeverItselfEvenThroughALink) {
    namespace fs = std::filesystem;
    const std::string dir = jelvan::testsupport::JprTestDir::fresh("viewer");
    const std::string self = dir + "/vncviewer", other = dir + "/xtigervncviewer", link = dir + "/alternative";
    for (const std::string& p : {self, other}) {
        std::ofstream(p) << "#!/bin/sh\n";
        // The execute bit is needed because findRealViewer skips files that cannot be run; without
        // it the lookups would fail for the wrong reason.
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::create_symlink(self, link);
    // The link comes first and is executable, but resolves to self, so the search goes on to the
    // next candidate.
    EXPECT_EQ(QxaVncViewer::findRealViewer({link, other}, self), other);
    EXPECT_EQ(QxaVncViewer::findRealViewer({self, other}, self), other);
    // The missing file is dropped by the executable check and the link by its resolved path, which
    // leaves nothing and gives the empty string.
    EXPECT_EQ(QxaVncViewer::findRealViewer({dir + "/missing", link}, self), "");
    EXPECT_EQ(QxaVncViewer::findRealViewer({other}, self), other);
}

// The file is gone after the call whether or not its content was accepted, so a refused password
// cannot be tried again from the same file. The reasons are compared too, and why must stay empty
// on success.
TEST(QxaPasswordFile, UsedUpOnceAndNeverBlocksOrOverreads) {
    namespace fs = std::filesystem;
    const std::string dir = jelvan::testsupport::JprTestDir::fresh("pwfile");
    struct Case {
        const char* name;
        std::string content;  // written as a regular file unless special
        bool ok;
        const char* why;
    } cases[] = {
        {"good", "s3cret\n", true, ""},
        {"too long", "123456789\n", false, "password longer than 8 characters"},
        {"huge", std::string(1 << 20, 'a'), false, "password file too long"},
        {"binary", std::string("ab\0cd", 5), false, "password holds a character that is not printable ASCII"},
        {"empty", "", false, "empty password"},
    };
    // The case name doubles as the file name, so names must differ and be valid in a path. The
    // binary case gives its length, 5, because a plain literal would end at the zero byte and lose
    // the part that makes it invalid.
    for (const Case& c : cases) {
        const std::string p = dir + "/" + c.name;
        std::ofstream(p, std::ios::binary) << c.content;
        std::string pw, why;
        EXPECT_EQ(qxaTakePasswordFile(p, pw, why), c.ok) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_FALSE(fs::exists(p)) << c.name << ": a password file is for one run";
        if (c.ok) {
            EXPECT_EQ(pw, "s3cret");
        }
    }
    // Not a regular file: refused without reading (a FIFO would block) and
    // left where it is.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string pw, why;
    EXPECT_FALSE(qxaTakePasswordFile(fifo, pw, why));
    EXPECT_EQ(why, "no password file at " + fifo);
    // A directory is no regular file either: it is refused and must still exist afterwards.
    EXPECT_FALSE(qxaTakePasswordFile(dir, pw, why));
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_FALSE(qxaTakePasswordFile(dir + "/missing", pw, why));
}
