// The update download against a real HTTPS server on 127.0.0.1
// (update_test_server.py) with certificates of test authorities: a verified
// server's file is saved whole, never executable; a certificate nobody
// trusts, one for another name, plain HTTP, an error page, a redirect and an
// oversized body all fail with a message and leave no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "JgxConstants.h"
#include "JgxUpdate.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "update_test_certs.h"

namespace jelvan {
namespace {

using testsupport::JprTestDir;
using testsupport::JprTestHelperProc;

// Reads in binary mode, so the bytes compare exactly. A file that cannot be opened gives an empty
// string rather than an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows links, so a link whose target is missing counts as absent, while a folder counts as
// present.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Each test gets its own download folder, while one set of certificates and the payload serve the
// whole suite. A test calls startServer first, builds its URL from the returned port and then
// calls fetch, which writes into mDir.
class UpdateFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sCerts = new std::string(JprTestDir::fresh("update-certs"));
        // A null sCerts is the only sign that the files could not be made; SetUp turns it into a
        // skip of each test.
        if (!makeUpdateTestCerts(*sCerts)) {
            delete sCerts;
            sCerts = nullptr;
        }
    }
    void SetUp() override {
        if (!sCerts) GTEST_SKIP() << "openssl or python3 missing: no HTTPS test server";
        mDir = JprTestDir::fresh("update-dir");
    }

    // Starts the server with the named certificate and returns its port, or 0 when no PORT line
    // arrives, which callers must check before building a URL. The new process is created before
    // reset destroys the one held in mServer.
    int startServer(const std::string& cert, bool withLength = true) {
        std::vector<std::string> argv = {"/usr/bin/python3", QBX_UPDATE_TEST_SERVER, "--cert",
                                         *sCerts + "/" + cert + ".pem", "--key", *sCerts + "/" + cert + ".key",
                                         "--file", payloadPath()};
        if (!withLength) argv.push_back("--no-length");
        mServer.reset(new JprTestHelperProc(argv, false));
        const std::string line = mServer->waitLine("PORT ", 30);
        // Cuts off the five characters of "PORT ", so "PORT 43210" gives 43210.
        return line.empty() ? 0 : std::stoi(line.substr(5));
    }
    static std::string payloadPath() { return *sCerts + "/payload.bin"; }
    static std::string ca() { return *sCerts + "/ca.pem"; }

    // Runs parse and download as one step. A URL that parse refuses never reaches download: the
    // result carries only the message, and its code keeps the default of JgxFetchResult, which the
    // plain HTTP case expects to be -1.
    JgxFetchResult fetch(const std::string& url, const std::string& caFile, std::uint64_t maxBytes = gx::kUpdateMaxBytes) {
        JgxUpdateUrl u;
        std::string why;
        if (!JgxUpdateUrl::parse(url, u, why)) {
            JgxFetchResult r;
            r.message = why;
            return r;
        }
        mGauge.clear();
        // Records the gauge at each progress call, so after a download mGauge.back() is the last
        // value shown.
        return JgxUpdateFetch::download(u, mDir, caFile, 60, maxBytes, [this](std::uint64_t done, std::int64_t total) {
            mGauge.push_back(jgxUpdateGauge(done, total));
            return true;
        });
    }
    std::string target() const { return mDir + "/" + gx::kUpdateFileName; }
    std::string part() const { return mDir + "/" + gx::kUpdatePartName; }

    static std::string* sCerts;
    std::string mDir;
    std::unique_ptr<JprTestHelperProc> mServer;
    std::vector<int> mGauge;
};

std::string* UpdateFetch::sCerts = nullptr;

TEST_F(UpdateFetch, AVerifiedServersFileIsSavedWholeAndNotExecutable) {
    for (bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with a length" : "without a length");
        const int port = startServer("good", withLength);
        ASSERT_NE(0, port);
        // An older download is replaced, and its executable bit goes with it.
        std::ofstream(target()) << "old";
        // A file just created by ofstream has no executable bits, so without this chmod the mode
        // checks below could not tell a replaced file from one that kept its old mode.
        ASSERT_EQ(0, ::chmod(target().c_str(), 0755));
        const JgxFetchResult r = fetch("https://127.0.0.1:" + std::to_string(port) + "/update.bin", ca());
        ASSERT_EQ(0, r.code) << r.message;
        EXPECT_EQ(target(), r.path);
        // Must match the size of payload.bin, which makeUpdateTestCerts cuts to 300000 bytes.
        EXPECT_EQ(300000u, r.bytes);
        EXPECT_EQ(readAll(payloadPath()), readAll(target()));
        struct stat st {};
        ASSERT_EQ(0, ::stat(target().c_str(), &st));
        EXPECT_EQ(0u, st.st_mode & 0111) << std::oct << st.st_mode;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the whole
        // mode is compared: 0100644 would become 0644.
        EXPECT_EQ(gx::kUpdateFileMode, st.st_mode & 07777) << std::oct << st.st_mode;
        EXPECT_FALSE(exists(part()));
        ASSERT_FALSE(mGauge.empty());
        // With a known total the gauge has to end at 100; without one no percentage can be worked
        // out and it stays at -1.
        if (withLength) {
            EXPECT_EQ(100, mGauge.back());
        } else {
            EXPECT_EQ(-1, mGauge.back());
        }
        mServer.reset();
    }
}

TEST_F(UpdateFetch, FailuresLeaveNoFileAndSayWhy) {
    const int good = startServer("good");
    ASSERT_NE(0, good);
    // The server is moved out of mServer because the next startServer would destroy it there. All
    // three servers have to be up together while the cases run; the last one stays in mServer.
    JprTestHelperProc* goodServer = mServer.release();
    std::unique_ptr<JprTestHelperProc> keepGood(goodServer);
    const int rogue = startServer("rogue-srv");
    ASSERT_NE(0, rogue);
    std::unique_ptr<JprTestHelperProc> keepRogue(mServer.release());
    const int other = startServer("othername");
    ASSERT_NE(0, other);
    const std::string g = "https://127.0.0.1:" + std::to_string(good);
    // Each case changes one thing about a download that would otherwise work, and messagePart is
    // the text its message must contain. The limit of 1000 lies well below the 300000 bytes of the
    // payload.
    struct Case {
        const char* name;
        std::string url;
        std::string caFile;
        std::uint64_t maxBytes;
        const char* messagePart;
    } cases[] = {
        {"an authority nobody trusts", "https://127.0.0.1:" + std::to_string(rogue) + "/update.bin", ca(),
         gx::kUpdateMaxBytes, "could not be downloaded"},
        {"a certificate for another name", "https://127.0.0.1:" + std::to_string(other) + "/update.bin", ca(),
         gx::kUpdateMaxBytes, "could not be downloaded"},
        {"the system's authorities only", g + "/update.bin", "", gx::kUpdateMaxBytes, "could not be downloaded"},
        {"an error page", g + "/missing", ca(), gx::kUpdateMaxBytes, "could not be downloaded"},
        {"a redirect", g + "/redirect", ca(), gx::kUpdateMaxBytes, "answered 302"},
        {"a body over the limit", g + "/update.bin", ca(), 1000, "larger than allowed"},
        {"plain HTTP", "http://127.0.0.1:" + std::to_string(good) + "/update.bin", ca(), gx::kUpdateMaxBytes,
         "https://"},
        {"nobody listening", "https://127.0.0.1:1/update.bin", ca(), gx::kUpdateMaxBytes, "could not be downloaded"},
    };
    // The cases share one folder that is not emptied in between, so a file left by one case also
    // shows up in the checks of those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JgxFetchResult r = fetch(c.url, c.caFile, c.maxBytes);
        EXPECT_EQ(-1, r.code);
        EXPECT_NE(std::string::npos, r.message.find(c.messagePart)) << r.message;
        EXPECT_FALSE(exists(target()));
        EXPECT_FALSE(exists(part()));
    }
    // The certificate failure names the certificate.
    const JgxFetchResult r = fetch(cases[0].url, ca());
    // The loop accepts the general download message for this case, so the cause is checked here on
    // a second attempt.
    EXPECT_NE(std::string::npos, r.message.find("certificate")) << r.message;
}

// The address is valid, so parse passes and the failure has to come from the missing folder. Port
// 1 is also used by the case where nobody listens; getting the folder message instead shows that
// the folder is opened before any connection matters.
TEST_F(UpdateFetch, AFolderThatIsNotThereIsAMessage) {
    JgxUpdateUrl u;
    std::string why;
    ASSERT_TRUE(JgxUpdateUrl::parse("https://127.0.0.1:1/x", u, why));
    const JgxFetchResult r = JgxUpdateFetch::download(u, mDir + "/absent", ca(), 5, 100, nullptr);
    EXPECT_EQ(-1, r.code);
    EXPECT_NE(std::string::npos, r.message.find("Cannot open the folder")) << r.message;
}

// The server and its certificate are good, so the link at the partial file's name is the only
// reason to fail. Were it followed, the download would write into the file it points to.
TEST_F(UpdateFetch, ALinkInPlaceOfThePartialFileIsNotFollowed) {
    const int port = startServer("good");
    ASSERT_NE(0, port);
    const std::string victim = mDir + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(0, ::symlink(victim.c_str(), part().c_str()));
    const JgxFetchResult r = fetch("https://127.0.0.1:" + std::to_string(port) + "/update.bin", ca());
    EXPECT_EQ(-1, r.code);
    EXPECT_NE(std::string::npos, r.message.find("Cannot write the update file")) << r.message;
    // The error alone is not enough: the link's target must also keep its content.
    EXPECT_EQ("keep", readAll(victim));
}

}  // namespace
}  // namespace jelvan
