// The dormant components' decisions without a window: the update URL and
// gauge, the incoming request's answers and labels, the application entry
// checks and argument vector, and the wizards' page flow.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "JgxAppEntry.h"
#include "JgxConstants.h"
#include "JgxIncoming.h"
#include "JgxUpdate.h"
#include "JgxWizardFlow.h"

namespace jelvan {
namespace {

// Checks decisions that need no window, mostly with tables whose rows are fed one by one to a
// function, so a new case is usually a new row. What the functions need from outside is passed in:
// file facts through a probe, random numbers through a callable, the peer's address as a number.
// Except for the test of the real probe, results therefore do not depend on the machine's files.
// The URL and application entry checks report refusals as a reason text that is empty on success,
// and the tables mostly look for a telling part of it, not the full wording.
TEST(UpdateUrl, OnlyPlainHttpsUrlsPass) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
        const char* whyPart;
    } cases[] = {
        {"https://updates.example.test/qubrix/v2.dmg", true, "updates.example.test", 443, "/qubrix/v2.dmg", ""},
        {"HTTPS://Host.test", true, "Host.test", 443, "/", ""},
        {"https://127.0.0.1:8443/u?v=2", true, "127.0.0.1", 8443, "/u?v=2", ""},
        {"https://[::1]:9000/x", true, "[::1]", 9000, "/x", ""},
        {"https://h.test/a%20b", true, "h.test", 443, "/a%20b", ""},
        {"http://updates.example.test/x", false, "", 0, "", "https://"},
        {"ftp://h.test/x", false, "", 0, "", "https://"},
        {"file:///etc/passwd", false, "", 0, "", "https://"},
        {"", false, "", 0, "", "No update address"},
        {"https://", false, "", 0, "", "host"},
        {"https:///path", false, "", 0, "", "host"},
        {"https://user:pw@h.test/x", false, "", 0, "", "user name"},
        {"https://h.test:0/x", false, "", 0, "", "port"},
        {"https://h.test:65536/x", false, "", 0, "", "port"},
        {"https://h.test:/x", false, "", 0, "", "port"},
        {"https://h.test:12a/x", false, "", 0, "", "port"},
        {"https://h.test:99999999999999999999/x", false, "", 0, "", "port"},
        {"https://h_x.test/x", false, "", 0, "", "host"},
        {"https://-h.test/x", false, "", 0, "", "host"},
        {"https://[zz]/x", false, "", 0, "", "host"},
        {"https://[::1/x", false, "", 0, "", "host"},
        {"https://h.test/a b", false, "", 0, "", "path"},
        {"https://h.test/a\r\nHost: evil", false, "", 0, "", "path"},
        {"https://h.test/a#frag", false, "", 0, "", "path"},
        {"https://h.test/\xC3\xA4", false, "", 0, "", "path"},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so that neither parts nor a reason left by the row before can
        // satisfy a check.
        JgxUpdateUrl u;
        std::string why;
        EXPECT_EQ(c.ok, JgxUpdateUrl::parse(c.url, u, why)) << c.url;
        if (c.ok) {
            EXPECT_EQ(c.host, u.host) << c.url;
            EXPECT_EQ(c.port, u.port) << c.url;
            EXPECT_EQ(c.path, u.path) << c.url;
            EXPECT_TRUE(why.empty()) << c.url;
        } else {
            // find() finds an empty text in any string, so a refused row needs a whyPart that is
            // not empty or it would check nothing.
            EXPECT_NE(std::string::npos, why.find(c.whyPart)) << c.url << ": " << why;
        }
    }
}

TEST(UpdateUrl, TooLongIsRefusedAndTextRoundTrips) {
    JgxUpdateUrl u;
    std::string why;
    // The 15 bytes in front of the filler put the URL over the limit whatever value the constant
    // has.
    EXPECT_FALSE(JgxUpdateUrl::parse("https://h.test/" + std::string(gx::kUpdateMaxUrlBytes, 'a'), u, why));
    EXPECT_NE(std::string::npos, why.find("too long"));
    ASSERT_TRUE(JgxUpdateUrl::parse("https://h.test:8443/a/b", u, why));
    EXPECT_EQ("https://h.test:8443/a/b", u.text());
    // The default port is dropped from the text and the missing path is written out, so text()
    // gives a normal form and not the input.
    ASSERT_TRUE(JgxUpdateUrl::parse("https://h.test:443", u, why));
    EXPECT_EQ("https://h.test/", u.text());
}

TEST(UpdateGauge, ValuesAcrossTheRange) {
    // A total of zero or less gives -1, for a size that is not known. Otherwise the gauge is the
    // percentage rounded down and held at 100: 9 of 1000 gives 0, 1 of 3 gives 33, 5000 of 1000
    // gives 100. In the last two rows done * 100 would not fit in 64 bits, so a plain
    // multiplication first would give a wrong gauge.
    struct Case {
        std::uint64_t done;
        std::int64_t total;
        int gauge;
    } cases[] = {
        {0, -1, -1},   {5, 0, -1},     {0, 1000, 0},  {9, 1000, 0},     {10, 1000, 1},
        {999, 1000, 99}, {1000, 1000, 100}, {5000, 1000, 100}, {1, 3, 33},
        {std::uint64_t(INT64_MAX) / 2, INT64_MAX, 49},
        {std::uint64_t(INT64_MAX) - 1, INT64_MAX, 99},
    };
    for (const Case& c : cases) EXPECT_EQ(c.gauge, jgxUpdateGauge(c.done, c.total)) << c.done << "/" << c.total;
}

TEST(IncomingAnswer, YesAndNoTable) {
    // Only Yes with the box unticked stores the setting; No leaves it alone even when unticked.
    // The two numbers differ: Yes has code 0 and returnCode 1, No has code -1 and returnCode 0.
    struct Case {
        bool yes, ticked;
        bool accepted;
        int code, returnCode;
        bool storeAskOff;
        const char* log;
    } cases[] = {
        {true, true, true, 0, 1, false, "unable to launch server."},
        {true, false, true, 0, 1, true, "unable to launch server."},
        {false, true, false, -1, 0, false, "unable to send reply."},
        {false, false, false, -1, 0, false, "unable to send reply."},
    };
    for (const Case& c : cases) {
        const JgxIncomingAnswer a = jgxIncomingAnswer(c.yes, c.ticked);
        EXPECT_EQ(c.accepted, a.accepted);
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(c.code, a.code);
        EXPECT_EQ(c.returnCode, a.returnCode);
        EXPECT_EQ(c.storeAskOff, a.storeAskOff) << c.yes << c.ticked;
        // Compares the characters, as comparing two char pointers would compare addresses.
        EXPECT_STREQ(c.log, a.noCallbackLog);
    }
}

TEST(IncomingLabels, PeerTextsAreCleanedAndCut) {
    struct Case {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"alice", "alice"},
        {"J\xC3\xB6rg", "J\xC3\xB6rg"},
        {"bob\x1b[2J", "bob?[2J"},
        {"a\nb\tc", "a?b?c"},
        {"x\xC3", "x?"},
        {"\xC0\xAF", "??"},           // overlong '/'
        {"\xED\xA0\x80", "???"},      // a surrogate
        {"\xF4\x90\x80\x80", "????"}, // past U+10FFFF
        {"\xC2\x85", "?"},            // C1 control
        {"\xE2\x80\xA8", "?"},        // line separator
        {std::string(70, 'x'), std::string(64, 'x') + "..."},
        {std::string(64, 'y'), std::string(64, 'y')},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, jgxPeerText(c.raw, 64)) << c.raw;
    EXPECT_EQ("Request From: alice", jgxRequesterLabel("alice"));
    EXPECT_EQ("Application Name: Remote Desktop", jgxApplicationLabel("Remote Desktop"));
    // Built with a count because a "\0" literal would convert to an empty string.
    EXPECT_EQ("Request From: ?", jgxRequesterLabel(std::string(1, '\0')));
}

// Random bytes, as a hostile buddy or a pasted text could send: the shown
// text is always clean UTF-8 within the limit, and URLs that pass parse
// again to the same parts.
TEST(HostileText, RandomBytesGiveCleanTextAndOnlySoundUrls) {
    // The fixed seed makes each run use the same inputs, so a failure can be repeated.
    std::mt19937 gen(20261214);
    // Made mostly of characters that matter in URLs, so that these strings get further into the
    // parser than evenly spread bytes would.
    const std::string alphabet = "htps:/[]@%?#.-_:019aZ \x7f\xc3\xa4\xff\n";
    for (int i = 0; i < 20000; ++i) {
        std::string raw(gen() % 90, '\0');
        const bool fromAlphabet = i % 2 == 0;
        for (char& c : raw)
            c = fromAlphabet ? alphabet[gen() % alphabet.size()] : static_cast<char>(gen() % 256);
        // Multiples of 4 are even, so the prefix goes only to strings from the alphabet: 5000 of
        // the 20000 get past the scheme check this way.
        if (i % 4 == 0) raw = "https://" + raw;
        const std::string shown = jgxPeerText(raw, 64);
        // Text that is already clean must come through a second time unchanged. The larger limit
        // matters: with 64 again, a cut text of 67 characters would be cut once more.
        EXPECT_EQ(shown, jgxPeerText(shown, 200)) << "not clean: " << raw;
        // Counts characters, not bytes, by leaving out UTF-8 continuation bytes, whose top two
        // bits are 10. The bound below is the 64 characters plus the three dots.
        std::size_t chars = 0;
        for (char c : shown)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        EXPECT_LE(chars, 67u);
        JgxUpdateUrl u;
        std::string why;
        if (JgxUpdateUrl::parse(raw, u, why)) {
            JgxUpdateUrl again;
            // The text of an accepted URL has to be accepted itself and give the same parts, or
            // text() and parse() have drifted apart.
            ASSERT_TRUE(JgxUpdateUrl::parse(u.text(), again, why)) << raw;
            EXPECT_EQ(u.host, again.host);
            EXPECT_EQ(u.port, again.port);
            EXPECT_EQ(u.path, again.path);
            // Bytes from 0x80 up fail whether char is signed or not: they are either negative or
            // above 0x7f.
            for (char c : u.text()) EXPECT_TRUE(c > 0x20 && c < 0x7f) << raw;
        } else {
            EXPECT_FALSE(why.empty()) << raw;
        }
        std::vector<std::string> argv;
        // Refusal is fine for any input here; only an accepted vector is looked at, and a line
        // break in it is an error.
        if (jgxExpandAppArgs(raw, 0x0A000001u, argv, why)) {
            for (const std::string& a : argv) EXPECT_EQ(std::string::npos, a.find('\n'));
        }
    }
}

TEST(RandomText, EveryValueGivesALetterOrDigit) {
    std::set<char> alnum, hex;
    for (int r = 0; r < 400; ++r) {
        // The callable returns the same number however often it is asked, so each pass tests the
        // mapping of one value.
        int v = r;
        const std::string a = jgxRandomAlnum(1, [&v] { return v; });
        const std::string h = jgxRandomHex(1, [&v] { return v; });
        ASSERT_EQ(1u, a.size());
        ASSERT_EQ(1u, h.size());
        // The cast is needed because isalnum() is undefined for negative values other than EOF.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[0]))) << r << " gives " << int(a[0]);
        EXPECT_NE(std::string::npos, std::string("0123456789ABCDEF").find(h[0])) << r << " gives " << int(h[0]);
        alnum.insert(a[0]);
        hex.insert(h[0]);
    }
    // 400 consecutive values must reach all 16 hex digits, and at least 60 of the 62 letters and
    // digits.
    EXPECT_EQ(16u, hex.size());
    EXPECT_GE(alnum.size(), 60u);
    int k = 0;
    EXPECT_EQ(8u, jgxRandomAlnum(8, [&k] { return k++ * 7919; }).size());
    EXPECT_EQ("", jgxRandomHex(0, [] { return 1; }));
    // In C++ -23 % 16 is -7, so a bare remainder would index in front of the digits. The source
    // may return negative numbers, and this one has to give "0".
    EXPECT_EQ("0", jgxRandomHex(1, [] { return -23; }));
}

// The order is exists, regular, executable: facts(true, false, false) describes a directory, and
// three times false a path where nothing is.
JgxFileFacts facts(bool exists, bool regular, bool exec) {
    JgxFileFacts f;
    f.exists = exists;
    f.regular = regular;
    f.executable = exec;
    return f;
}

TEST(AppEntry, NameChecks) {
    // Blanks around a name are accepted, but a name of nothing else is not. Control characters and
    // broken UTF-8 are refused, and the length limit lies between 64 and 65 bytes.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"VNC Viewer", true}, {"  padded  ", true}, {"", false}, {"   \t", false},
        {std::string(64, 'n'), true}, {std::string(65, 'n'), false}, {"tab\x01", false},
        {"new\nline", false}, {"\xFF", false}, {"Caf\xC3\xA9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, jgxCheckAppName(c.name).empty()) << c.name;
    EXPECT_EQ("Please enter a name for the new application.", jgxCheckAppName(""));
}

TEST(AppEntry, PathChecks) {
    // Knows a program, a plain file and a directory; any other path does not exist.
    const JgxFileProbe probe = [](const std::string& p) {
        if (p == "/usr/bin/prog") return facts(true, true, true);
        if (p == "/etc/passwd") return facts(true, true, false);
        if (p == "/usr/bin") return facts(true, false, false);
        return facts(false, false, false);
    };
    // Some rows also fix the order of the checks. The path with a line break is unknown to the
    // probe, yet the expected reason is "not allowed" and not "No file was found", so the text is
    // judged before the file. The same holds for the relative and the overlong paths.
    struct Case {
        std::string path;
        const char* whyPart;  // empty: accepted
    } cases[] = {
        {"/usr/bin/prog", ""},
        {"", "Please enter the path"},
        {"prog", "full path"},
        {"../prog", "full path"},
        {"/no/such/file", "No file was found"},
        {"/etc/passwd", "not a program"},
        {"/usr/bin", "not a program"},
        {"/usr/bin/prog\n/bin/sh", "not allowed"},
        {"/" + std::string(gx::kAppPathMaxBytes, 'p'), "not allowed"},
    };
    for (const Case& c : cases) {
        const std::string why = jgxCheckAppPath(c.path, probe);
        // Accepted rows need their own branch, as an empty whyPart would be found in any reason.
        if (*c.whyPart == '\0') {
            EXPECT_TRUE(why.empty()) << c.path << ": " << why;
        } else {
            EXPECT_NE(std::string::npos, why.find(c.whyPart)) << c.path << ": " << why;
        }
    }
}

TEST(AppEntry, TheRealProbe) {
    // Uses the machine's own files: /bin/sh must be an executable file there and /etc/passwd must
    // not. Where /bin/sh is a symbolic link, the probe has to look at its target.
    EXPECT_TRUE(jgxCheckAppPath("/bin/sh", &jgxProbeFile).empty());
    EXPECT_FALSE(jgxCheckAppPath("/etc/passwd", &jgxProbeFile).empty());
    EXPECT_FALSE(jgxCheckAppPath("/", &jgxProbeFile).empty());
    EXPECT_FALSE(jgxCheckAppPath("/nonexistent/qbx", &jgxProbeFile).empty());
}

TEST(AppEntry, ArgumentsBecomeAnArgumentVector) {
    struct Case {
        std::string args;
        bool ok;
        std::vector<std::string> argv;
    } cases[] = {
        {"", true, {}},
        {"   ", true, {}},
        {"-viewonly $ip", true, {"-viewonly", "10.1.2.3"}},
        {"$ip:5900 --x=$ip", true, {"10.1.2.3:5900", "--x=10.1.2.3"}},
        {"\"two words\" $ip", true, {"two words", "10.1.2.3"}},
        {"\"\"", true, {""}},
        {"a;rm -rf / `x` $(y) |z", true, {"a;rm", "-rf", "/", "`x`", "$(y)", "|z"}},
        {"$ipx $IP", true, {"10.1.2.3x", "$IP"}},
        {"\"open", false, {}},
        {"bad\nline", false, {}},
        {"nul\x7f", false, {}},
        {std::string(gx::kAppArgsMaxBytes + 1, 'a'), false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv;
        std::string why;
        // The address has its first part in the highest byte: 0x0A010203 is 10.1.2.3.
        EXPECT_EQ(c.ok, jgxExpandAppArgs(c.args, 0x0A010203u, argv, why)) << c.args;
        // A reason must be there exactly when the call refuses. What argv holds after a refusal is
        // not checked, so callers should not rely on it.
        EXPECT_EQ(c.ok, why.empty()) << c.args;
        if (c.ok) {
            EXPECT_EQ(c.argv, argv) << c.args;
        }
    }
}

TEST(AppEntry, NewAppWizardPageChecks) {
    const JgxFileProbe probe = [](const std::string& p) {
        return p == "/bin/ok" ? facts(true, true, true) : facts(false, false, false);
    };
    // Only going forward is checked, so a user can step back from a page that is still empty. Page
    // 0 looks at the name, page 1 at the path and the arguments: a lone quote there is refused
    // although /bin/ok is a program.
    struct Case {
        int page;
        bool forward;
        const char *name, *path, *args;
        bool passes;
    } cases[] = {
        {0, true, "", "", "", false},         {0, true, "App", "", "", true},
        {0, false, "", "", "", true},         {1, true, "App", "", "", false},
        {1, true, "App", "/bin/ok", "", true}, {1, true, "App", "/bin/no", "", false},
        {1, true, "App", "/bin/ok", "\"", false}, {1, false, "App", "", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.passes, jgxNewAppPageCheck(c.page, c.forward, c.name, c.path, c.args, probe).empty())
            << c.page << c.forward << c.name << c.path << c.args;
}

TEST(OnceFlag, SaveReadsOnceCancelClears) {
    // take() reads the flag and lowers it, so one set() answers true once. clear() drops a flag
    // that was set but not yet read.
    JgxOnceFlag f;
    EXPECT_FALSE(f.take());
    f.set();
    EXPECT_TRUE(f.take());
    EXPECT_FALSE(f.take());
    f.set();
    f.clear();
    EXPECT_FALSE(f.take());
}

TEST(WizardFlow, PagesOfBothWizards) {
    // For prev and next, -1 means there is no such page. The flows differ on page 1: setup leads
    // back to 0, the new application's wizard does not. Page numbers outside the flow, here 7 and
    // -1, give -1 and false throughout, and so do not count as the last page.
    struct Case {
        const JgxWizardFlow* flow;
        int page, prev, next;
        bool back, last;
    } cases[] = {
        {&JgxWizardFlow::newApp(), 0, -1, 1, false, false},
        {&JgxWizardFlow::newApp(), 1, -1, -1, false, true},
        {&JgxWizardFlow::setup(), 0, -1, 1, false, false},
        {&JgxWizardFlow::setup(), 1, 0, -1, true, true},
        {&JgxWizardFlow::setup(), 7, -1, -1, false, false},
        {&JgxWizardFlow::setup(), -1, -1, -1, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.prev, c.flow->prevOf(c.page));
        EXPECT_EQ(c.next, c.flow->nextOf(c.page));
        EXPECT_EQ(c.back, c.flow->canGoBack(c.page));
        EXPECT_EQ(c.last, c.flow->isLast(c.page)) << c.page;
    }
    EXPECT_EQ(2, JgxWizardFlow::newApp().pageCount());
}

TEST(WizardFlow, SetupTexts) {
    const std::string intro = jgxSetupIntroText(gx::kProductFullName);
    // Position 0 means the text must begin with this, blank lines included. What lies between this
    // part and the hint about 'Next' is not checked.
    EXPECT_EQ(0u, intro.find("Setting Up Qubrix\n\n\n\nThe 'Qubrix Private Network' was not detected\non your system"));
    EXPECT_NE(std::string::npos, intro.find("Click 'Next' to begin..."));
    EXPECT_EQ("Congratulations!\n\n\nYou have successfully completed setup.\n\n\nClick 'Finish' to continue...",
              jgxSetupDoneText());
}

}  // namespace
}  // namespace jelvan
