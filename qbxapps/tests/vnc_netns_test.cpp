// vncserver over the real X0tigervnc sharing an Xvfb display, judged by an
// RFB handshake of the test's own (version, VNC authentication with DES,
// ServerInit): the buddy with the password gets the desktop's size, a wrong
// password and any other address are refused, and a SIGKILL of the wrapper
// leaves no server and no password file. Then the vncviewer wrapper shows
// that desktop in a second Xvfb.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "JprSkip.h"
#include "QxaNetnsKit.h"

namespace fs = std::filesystem;
using namespace qxatest;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

constexpr int kVncPort = 5900;
// Display numbers of their own: the other tests' X servers use 160-539.
constexpr int kFirstDisplay = 600;
constexpr int kDisplayTries = 80;

// A stream socket may deliver a message in pieces, so this reads on until n bytes are there. End
// of stream or an error gives false, with buf perhaps partly filled.
bool readExact(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
// A single write, with a short count taken as failure; the handshake's messages are 16 bytes at
// most, so no loop is used.
bool writeAll(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n) == static_cast<ssize_t>(n); }

// The VNC authentication response: the challenge DES-encrypted with the
// password as key, each key byte's bits mirrored (RFB 6.2.2).
bool vncResponse(const std::string& password, const unsigned char challenge[16], unsigned char out[16]) {
    // OpenSSL 3 keeps single DES in the legacy provider, and loading a provider explicitly stops
    // the default one from being loaded by itself, so both are loaded. The statics do this once
    // per process.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    if (!legacy || !deflt) return false;
    // The zeroes pad a password shorter than eight characters; characters after the eighth do not
    // enter the key.
    unsigned char key[8] = {};
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(password[i]), m = 0;
        // Bit 0 goes to bit 7, bit 1 to bit 6 and so on: 's' is 0x73 (01110011) and becomes 0xCE
        // (11001110).
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit)) m |= static_cast<unsigned char>(0x80 >> bit);
        key[i] = m;
    }
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The chain stops at the first step that fails, null pointers included. The challenge is
    // exactly two 8-byte blocks, so without padding Update delivers the whole result and no Final
    // call is needed: len must be 16.
    const bool ok = des && ctx && EVP_EncryptInit_ex(ctx, des, nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &len, challenge, 16) == 1 &&
                    len == 16;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    return ok;
}

// How far a handshake got. Closed is the starting value and stays for whatever breaks off without
// a verdict: no connection, another version, no types offered, or a failed read or write. Width
// and height are set for Desktop alone.
struct RfbOutcome {
    enum Kind { Closed, NoVncAuth, AuthFailed, Desktop } kind = Closed;
    std::vector<int> securityTypes;
    int width = 0, height = 0;
};

RfbOutcome rfbSession(const std::string& from, const std::string& password) {
    RfbOutcome o;
    const int fd = connectFrom(from, kOwnVip, kVncPort);
    if (fd < 0) return o;
    char version[12];
    // The version message is 12 bytes without a terminating null, hence the explicit length.
    // Echoing 3.8 settles the order of the messages that follow.
    if (!readExact(fd, version, 12) || std::string(version, 12) != "RFB 003.008\n" ||
        !writeAll(fd, "RFB 003.008\n", 12)) {
        ::close(fd);
        return o;
    }
    // In RFB 3.8 a count of 0 means that the server turns the client away; the reason it sends
    // next is not read, and the outcome stays Closed.
    unsigned char count = 0;
    if (!readExact(fd, &count, 1) || count == 0) {
        ::close(fd);
        return o;
    }
    std::vector<unsigned char> types(count);
    readExact(fd, types.data(), count);
    for (const unsigned char t : types) o.securityTypes.push_back(t);
    bool vncAuth = false;
    for (const unsigned char t : types) vncAuth = vncAuth || t == 2;
    if (!vncAuth) {
        o.kind = RfbOutcome::NoVncAuth;
        ::close(fd);
        return o;
    }
    const unsigned char two = 2;
    unsigned char challenge[16], response[16], result[4];
    // The order is the protocol's: choose type 2, receive the challenge, send the response,
    // receive the result. A failure in vncResponse() also ends as Closed, so a missing legacy
    // provider looks like a dropped connection, not like a wrong password.
    if (!writeAll(fd, &two, 1) || !readExact(fd, challenge, 16) || !vncResponse(password, challenge, response) ||
        !writeAll(fd, response, 16) || !readExact(fd, result, 4)) {
        ::close(fd);
        return o;
    }
    // The result is a 32-bit number in which 0 means success, so one nonzero byte is enough to
    // tell a refusal.
    if (result[0] | result[1] | result[2] | result[3]) {
        o.kind = RfbOutcome::AuthFailed;
        ::close(fd);
        return o;
    }
    const unsigned char shared = 1;
    // The fixed part of ServerInit: width and height at 2 bytes each, 16 of pixel format and 4 of
    // name length. The name itself is left unread.
    unsigned char init[24];
    if (writeAll(fd, &shared, 1) && readExact(fd, init, sizeof init)) {
        o.kind = RfbOutcome::Desktop;
        // Big-endian: 640 arrives as 0x02 0x80, and 2 * 256 + 128 is 640 again.
        o.width = init[0] << 8 | init[1];
        o.height = init[2] << 8 | init[3];
    }
    ::close(fd);
    return o;
}

class VncNetns : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"/usr/bin/Xvfb", "/usr/bin/X0tigervnc", "/usr/bin/vncpasswd"})
            JPR_SKIP_UNLESS_INSTALLED(p);
        const std::string why = setUpLab();
        if (!why.empty()) GTEST_SKIP() << why;
        dir = JprTestDir::fresh("vnc");
        fs::create_directories(dir + "/home");
        fs::create_directories(dir + "/tmp");
        display = startXvfb("640x480x24", "desktop");
        ASSERT_FALSE(display.empty()) << "Xvfb named no display; its output:\n" << readFile(dir + "/desktop.xvfb");
    }
    // The viewer and the server go before the X servers, because both use displays those provide.
    void TearDown() override {
        stop(viewer);
        stop(server);
        for (const pid_t x : xservers) endXvfb(x);
    }

    // A display of its own: ":N", or "". The number is ours to choose and
    // Xvfb holds /tmp/.X<N>-lock for it. Left to pick (-displayfd, which
    // takes no lock), Xvfb looks only at this network namespace's sockets,
    // so every such test would get :0 at once, and their servers would
    // overwrite each other's compiled keymap (/var/lib/xkb/server-0.xkm).
    std::string startXvfb(const std::string& geometry, const std::string& name) {
        const std::string out = dir + "/" + name + ".xvfb";
        for (int n = kFirstDisplay; n < kFirstDisplay + kDisplayTries; ++n) {
            const std::string number = std::to_string(n);
            const pid_t x =
                spawn({"/usr/bin/Xvfb", ":" + number, "-screen", "0", geometry, "-nolisten", "tcp"}, {}, out);
            // A failed spawn has nothing to do with the display number, so the next number is not
            // tried.
            if (x <= 0) return std::string();
            // Ours once the lock names it and it listens; it ends at once
            // when a live server holds the number.
            bool ready = false;
            waitFor(
                [&] {
                    ready = lockHolder(n) == x && listensOnUnix("@/tmp/.X11-unix/X" + number);
                    // waitpid returns x once this Xvfb has ended, which stops the wait early with
                    // ready still false, and the loop moves on to the next number.
                    return ready || ::waitpid(x, nullptr, WNOHANG) == x;
                },
                std::chrono::seconds(30));
            if (ready) {
                xservers.push_back(x);
                return ":" + number;
            }
            endXvfb(x);
        }
        return std::string();
    }
    // The name is the last column of the table, and "@" marks an abstract socket. Matching the
    // line's end and the space before it keeps X600 from matching X6001 or a longer path that ends
    // alike.
    static bool listensOnUnix(const std::string& name) {
        std::istringstream table(readFile("/proc/net/unix"));
        for (std::string line; std::getline(table, line);)
            if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
                line[line.size() - name.size() - 1] == ' ')
                return true;
        return false;
    }
    // With no number to read, the result is -1, which cannot equal the pid of a started server.
    static pid_t lockHolder(int n) {
        std::istringstream in(readFile("/tmp/.X" + std::to_string(n) + "-lock"));
        long pid = 0;
        return in >> pid ? static_cast<pid_t>(pid) : -1;
    }
    // Asked to end, it removes its lock and socket files; a server that
    // does not is killed.
    static void endXvfb(pid_t x) {
        ::kill(x, SIGTERM);
        // waitpid gives 0 while x still runs. Its pid means reaped just now, and -1 that it was
        // reaped before, as startXvfb's wait may have done; both end the wait.
        if (!waitFor([&] { return ::waitpid(x, nullptr, WNOHANG) != 0; }, std::chrono::seconds(10))) stop(x);
    }
    std::string passwordFile(const std::string& name, const std::string& password) {
        const std::string p = dir + "/" + name;
        // The temporary stream closes at the end of this statement, so the password is on file
        // before a wrapper is given the path.
        std::ofstream(p) << password << "\n";
        return p;
    }
    pid_t startServer(const std::string& allow, const std::string& pwFile) {
        // "-rfbport 5900" is a single argument with a space in it, not two.
        server = spawn({QXA_VNCSERVER_PATH, "-rfbport 5900", "-interface", kOwnVip, "-allow", allow, "-passwordfile",
                        pwFile},
                       {"HOME=" + dir + "/home", "DISPLAY=" + display, "TMPDIR=" + dir + "/tmp"}, dir + "/vnc.out");
        return server;
    }
    // Looks at the directory the wrappers get as TMPDIR. It is empty before a server starts too,
    // so the SIGKILL test first checks that it is not.
    bool privateDirsGone() const { return fs::is_empty(dir + "/tmp"); }

    std::string dir, display;
    std::vector<pid_t> xservers;
    pid_t server = -1;
    pid_t viewer = -1;
};

TEST_F(VncNetns, BuddyWithThePasswordSeesTheDesktopOthersAreRefused) {
    const std::string pw = passwordFile("pw", "s3cret");
    ASSERT_GT(startServer(kBuddyVip, pw), 0);
    ASSERT_TRUE(waitFor([] { return listening(kOwnVip, kVncPort); }, std::chrono::seconds(30)))
        << readFile(dir + "/vnc.out");
    EXPECT_FALSE(fs::exists(pw)) << "the one-time password file stays";
    EXPECT_FALSE(listening("127.0.0.1", kVncPort));

    const RfbOutcome ok = rfbSession(kBuddyVip, "s3cret");
    ASSERT_EQ(ok.kind, RfbOutcome::Desktop) << readFile(dir + "/vnc.out");
    EXPECT_EQ(ok.securityTypes, std::vector<int>{2});
    EXPECT_EQ(ok.width, 640);
    EXPECT_EQ(ok.height, 480);

    EXPECT_EQ(rfbSession(kBuddyVip, "wrong").kind, RfbOutcome::AuthFailed);
    EXPECT_EQ(rfbSession(kOtherVip, "s3cret").kind, RfbOutcome::Closed);
    EXPECT_EQ(rfbSession(kOwnVip, "s3cret").kind, RfbOutcome::Closed);
    // The buddy is still served after the refusals.
    EXPECT_EQ(rfbSession(kBuddyVip, "s3cret").kind, RfbOutcome::Desktop);
}

TEST_F(VncNetns, SigkillOfTheWrapperLeavesNoServerAndNoPassword) {
    ASSERT_GT(startServer(kBuddyVip, passwordFile("pw", "kill9")), 0);
    ASSERT_TRUE(waitFor([] { return listening(kOwnVip, kVncPort); }, std::chrono::seconds(30)))
        << readFile(dir + "/vnc.out");
    EXPECT_FALSE(privateDirsGone());
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_EQ(::waitpid(server, nullptr, 0), server);
    server = -1;
    EXPECT_TRUE(noneLeft({"X0tigervnc", "vncserver"})) << describe(children());
    // Polled, because a killed wrapper cannot clean up itself: the removal happens apart from its
    // death and may come later.
    EXPECT_TRUE(waitFor([&] { return privateDirsGone(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(listening(kOwnVip, kVncPort));
}

TEST_F(VncNetns, TermOfTheWrapperEndsTheServerAndCleansUp) {
    ASSERT_GT(startServer(kBuddyVip, passwordFile("pw", "term")), 0);
    ASSERT_TRUE(waitFor([] { return listening(kOwnVip, kVncPort); }, std::chrono::seconds(30)))
        << readFile(dir + "/vnc.out");
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    // Polled with a limit, since SIGTERM can be caught or ignored and a blocking waitpid could
    // then hang the test.
    ASSERT_TRUE(waitFor([&] { return ::waitpid(server, nullptr, WNOHANG) == server; }, std::chrono::seconds(30)))
        << "the wrapper did not end on SIGTERM: " << describe(children()) << "\n"
        << readFile(dir + "/vnc.out");
    server = -1;
    EXPECT_TRUE(noneLeft({"X0tigervnc"})) << describe(children());
    EXPECT_TRUE(waitFor([&] { return privateDirsGone(); }, std::chrono::seconds(30)));
}

TEST_F(VncNetns, RefusedLinesAndPasswordsStartNoServer) {
    const std::string pw = passwordFile("pw", "s3cret");
    const std::string out = dir + "/refused.out";
    // Gives the exit status, or -1 for a death by signal or a run over 30 seconds, so a line
    // accepted by mistake fails the test and does not block it.
    auto runServer = [&](const std::vector<std::string>& args, const std::string& disp) {
        std::vector<std::string> argv{QXA_VNCSERVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t p = spawn(argv, {"HOME=" + dir + "/home", "DISPLAY=" + disp, "TMPDIR=" + dir + "/tmp"}, out);
        int st = 0;
        if (!waitFor([&] { return ::waitpid(p, &st, WNOHANG) == p; }, std::chrono::seconds(30))) {
            stop(p);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(runServer({"-rfbnoauth", "-rfbport 5900"}, display), 2);
    EXPECT_EQ(runServer({"-rfbport 5900", "-interface", kOwnVip, "-passwordfile", pw}, display), 2);
    EXPECT_TRUE(fs::exists(pw)) << "a refused line must not use up the password";
    const std::string tooLong = passwordFile("long", "123456789");
    EXPECT_EQ(runServer({"-rfbport 5900", "-interface", kOwnVip, "-allow", kBuddyVip, "-passwordfile", tooLong},
                        display),
              2);
    // Unlike the refused line above, this one was accepted and its password read, so the file is
    // used up although nine characters are refused.
    EXPECT_FALSE(fs::exists(tooLong));
    // The line and the password are good here, and just the display is missing: status 1, where
    // refused lines and passwords give 2.
    EXPECT_EQ(runServer({"-rfbport 5900", "-interface", kOwnVip, "-allow", kBuddyVip, "-passwordfile", pw}, ""), 1);
    EXPECT_FALSE(listening(kOwnVip, kVncPort));
    EXPECT_TRUE(privateDirsGone());
    const std::string said = readFile(out);
    EXPECT_NE(said.find("refused command line: unknown option: -rfbnoauth"), std::string::npos) << said;
    EXPECT_NE(said.find("password longer than 8 characters"), std::string::npos) << said;
    EXPECT_NE(said.find("no X display to share"), std::string::npos) << said;
}

TEST_F(VncNetns, ViewerWrapperShowsTheDesktopWithTheOneTimePassword) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/xtigervncviewer", "tigervnc-viewer");
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/xwininfo", "x11-utils");
    // The size differs from the desktop's, so "640x480" in the window tree cannot come from this
    // display's root window.
    const std::string viewerDisplay = startXvfb("1024x768x24", "viewer");
    ASSERT_FALSE(viewerDisplay.empty());
    // A local connection to the own VIP comes from the own VIP: the server
    // allows that address here.
    ASSERT_GT(startServer(kOwnVip, passwordFile("pw", "view1")), 0);
    ASSERT_TRUE(waitFor([] { return listening(kOwnVip, kVncPort); }, std::chrono::seconds(30)))
        << readFile(dir + "/vnc.out");
    const std::string pw = passwordFile("viewer-pw", "view1");
    viewer = spawn({QXA_VNCVIEWER_PATH, kOwnVip, "-passwordfile", pw},
                   {"HOME=" + dir + "/home", "DISPLAY=" + viewerDisplay, "TMPDIR=" + dir + "/tmp"},
                   dir + "/viewer.out");
    ASSERT_GT(viewer, 0);
    // The viewer's window holds the whole 640x480 desktop.
    EXPECT_TRUE(waitFor(
        [&] {
            run({"/usr/bin/xwininfo", "-display", viewerDisplay, "-root", "-tree"}, dir + "/tree.out");
            const std::string tree = readFile(dir + "/tree.out");
            // Removed after each look, so the next one judges a fresh listing.
            fs::remove(dir + "/tree.out");
            return tree.find("640x480") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << readFile(dir + "/viewer.out");
    EXPECT_FALSE(fs::exists(pw));
    ASSERT_EQ(::kill(viewer, SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return ::waitpid(viewer, nullptr, WNOHANG) == viewer; }, std::chrono::seconds(30)))
        << "the viewer wrapper did not end on SIGTERM: " << describe(children()) << "\n"
        << readFile(dir + "/viewer.out");
    viewer = -1;
    EXPECT_TRUE(noneLeft({"xtigervncviewer"})) << describe(children());
}

}  // namespace
