/*
 * Checks the crypto helpers against outside references: coreutils for Base64, published digests
 * for SHA-1 and OpenSSL's own error queue for the log macro. Three pieces of state outlive a
 * single test: the library's set-up flag with its providers, the error queue, and the level and
 * target of the log. The environment sets the library up before the first test and cleans up after
 * the last; between tests one fixture restores the set-up and the other the log level. Many inputs
 * contain zero bytes, because lengths must come from the caller and not from a terminator.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JpcException.h"
#include "JprCrypto.h"
#include "JprLog.h"

using namespace jelvan;

namespace {

// Read during static initialisation, before the environment below sets up.
const bool kInitializedBeforeSetup = JprCrypto::isInitialized();

// One temporary directory per process for log files and base64 inputs.
const std::string& tempDir() {
    static const std::string dir = [] {
        // mkdtemp writes the final name into its argument, so this is a writable array. If it
        // fails, the files go straight into /tmp, and TearDown then has to leave that directory
        // alone.
        char tmpl[] = "/tmp/jprcrypto-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

// A program's main sets the library up first and cleans up last; so does this one.
class CryptoEnvironment : public ::testing::Environment {
public:
    void SetUp() override { JprCrypto::setupOpenSSL(); }
    void TearDown() override {
        JprCrypto::cleanupOpenSSL();
        if (tempDir() != "/tmp") {
            std::error_code ec;
            std::filesystem::remove_all(tempDir(), ec);
        }
    }
};
// GoogleTest owns the registered object and deletes it. SetUp runs later, when the tests start, so
// kInitializedBeforeSetup holds the state from before it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CryptoEnvironment);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Binary test data with zero bytes and the full byte range.
std::string sampleBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // Each third byte, starting with the first, is zero, so code that stops at a terminator
        // fails at once. For n = 4 the bytes are 00 54 9d ff: 1 * 73 + 11 = 84, 2 * 73 + 11 = 157,
        // and the last is overwritten below.
        s[i] = (i % 3 == 0) ? '\0' : static_cast<char>((i * 73 + 11) & 0xff);
    }
    if (n > 1) s[n - 1] = static_cast<char>(0xff);
    return s;
}

// What coreutils' base64 makes of the bytes, on one line.
std::string referenceBase64(const std::string& bytes) {
    const std::string path = tempDir() + "/b64-input";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string cmd = "base64 -w0 < '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string text;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return text;
}

// Takes two digits at a time, so "a999" gives the bytes a9 99. An odd last digit is ignored, and
// std::stoi throws on a pair such as "zz".
std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---------------------------------------------------------------------------
// Base64

TEST(JprCryptoBase64, EncodeMatchesCoreutilsAndDecodesBack) {
    // 1, 2 and 3 cover two pads, one pad and none. From 57 bytes on the text has 76 or more
    // characters, long enough for an encoder that wraps lines to show it.
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 57u, 64u, 100u, 1000u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::string bytes = sampleBytes(n);
        const std::string expected = referenceBase64(bytes);
        ASSERT_FALSE(expected.empty());

        const auto text = JprCrypto::Bin2B64StrPtr(bytes);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, expected);

        const auto back = JprCrypto::B642BinStrPtr(expected);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

TEST(JprCryptoBase64, HundredBytesGiveOneLineOf136Characters) {
    const auto text = JprCrypto::Bin2B64StrPtr(sampleBytes(100));
    ASSERT_TRUE(text);
    // (100 + 2) / 3 * 4 = 136. OpenSSL's Base64 filter breaks lines after 64 characters unless
    // told not to, so this length would reveal it.
    EXPECT_EQ(text->size(), 136u);
    EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
}

// The two directions differ: encoding nothing gives no string, so its result has to be tested
// before use, while decoding nothing gives an empty string.
TEST(JprCryptoBase64, EmptyInput) {
    EXPECT_FALSE(JprCrypto::Bin2B64StrPtr(std::string()));
    EXPECT_EQ(referenceBase64(std::string()), "");

    const auto decoded = JprCrypto::B642BinStrPtr(std::string());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "");
}

TEST(JprCryptoBase64, RoundTripKeepsEveryByte) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    lengths.push_back(4096);
    lengths.push_back(3 * 1024 * 1024 + 1);  // well past any internal block of the filter
    for (std::size_t n : lengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        std::string bytes = sampleBytes(n);
        bytes[0] = '\0';
        const auto text = JprCrypto::Bin2B64StrPtr(bytes);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), (n + 2) / 3 * 4);
        const auto back = JprCrypto::B642BinStrPtr(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
    // Every single byte value, alone and after a zero byte.
    for (int b = 0; b < 256; ++b) {
        // Alone, a byte ends in two pads; after a zero byte it ends in one, so both kinds of short
        // group see each value.
        for (const std::string& bytes : {std::string(1, static_cast<char>(b)),
                                         std::string(1, '\0') + static_cast<char>(b)}) {
            const auto back = JprCrypto::B642BinStrPtr(*JprCrypto::Bin2B64StrPtr(bytes));
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, bytes) << "byte " << b;
        }
    }
}

TEST(JprCryptoBase64, DecodesWellFormedText) {
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
    };
    // "QR==" and "QQ==" both give A: R is 17, binary 010001, and its last four bits fall outside
    // the byte and are ignored. Equal bytes therefore do not imply equal texts.
    const Case cases[] = {
        {"full group", "QUJD", "ABC"},
        {"one pad", "QUI=", "AB"},
        {"two pads", "QQ==", "A"},
        {"zero byte", "AA==", std::string(1, '\0')},
        {"zeros", "AAAA", std::string(3, '\0')},
        {"both extra characters", "+/+/", "\xfb\xff\xbf"},
        {"two groups", "QUJDRA==", "ABCD"},
        {"unused pad bits set", "QR==", "A"},
    };
    for (const Case& c : cases) {
        const auto got = JprCrypto::B642BinStrPtr(c.text);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.bytes) << c.name;
    }
}

TEST(JprCryptoBase64, MalformedTextIsABrokenInvariant) {
    struct Case {
        const char* name;
        std::string text;
    };
    // No character is skipped, so even one trailing line break is refused, though the empty text
    // is accepted. Length 4 in the NUL case keeps the zero byte in the string.
    const Case cases[] = {
        {"not the alphabet", "!!!!"},
        {"length 3", "abc"},
        {"length 1", "Q"},
        {"short group with pad", "QQ="},
        {"lone pad", "="},
        {"pad after a full group", "QUJD="},
        {"incomplete last group", "QUJDRA"},
        {"trailing junk", "QUJD!"},
        {"trailing line break", "QUJD\n"},
        {"line break inside", "QU\nJDQUJD"},
        {"CRLF", "QUJD\r\n"},
        {"blank inside", "QU JDQUJ"},
        {"leading blank", " QUJDQUJ"},
        {"pad in the middle", "QQ==QUJD"},
        {"three pads", "Q==="},
        {"only pads", "===="},
        {"pad then data in a group", "QU=D"},
        {"too much padding", "QUJD===="},
        {"URL-safe alphabet", "-_-_"},
        {"embedded NUL", std::string("QUJ\0", 4)},
        {"non-ASCII", "\xc3\xa4QQ"},
        {"line break only", "\n"},
    };
    for (const Case& c : cases) {
        try {
            const auto got = JprCrypto::B642BinStrPtr(c.text);
            ADD_FAILURE() << c.name << ": no exception, got " << (got ? "'" + *got + "'" : "empty");
        } catch (const JpcException& e) {
            // what() is a C string: text with a NUL in it ends there.
            const std::string expected =
                "[v0.60.4] Invariant violated 'fA(0)' : error decoding base64 string: '" + c.text + "'\n.\n";
            EXPECT_STREQ(e.what(), expected.c_str()) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// SHA-1

TEST(JprCryptoSha1, KnownAnswersInBothForms) {
    struct Case {
        const char* name;
        std::string data;
        const char* hex;
    };
    // The 56-byte text needs at least 9 more bytes for padding and length, 65 in all, which pushes
    // SHA-1 into a second 64-byte block.
    const Case cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = hexToBytes(c.hex);
        ASSERT_EQ(raw.size(), 20u);

        const auto buf = JprCrypto::createSHA1MDBuf(bytesOf(c.data), c.data.size());
        ASSERT_TRUE(buf);
        EXPECT_EQ(std::string(buf->begin(), buf->end()), raw);

        const auto str = JprCrypto::createSHA1MDStr(bytesOf(c.data), c.data.size());
        ASSERT_TRUE(str);
        EXPECT_EQ(*str, raw);  // the raw digest, not its hexadecimal text
    }
}

TEST(JprCryptoSha1, DataWithZeroBytesIsHashedToItsFullLength) {
    const std::string withZero("ab\0cd", 5);
    const auto full = JprCrypto::createSHA1MDStr(bytesOf(withZero), withZero.size());
    const auto cut = JprCrypto::createSHA1MDStr(bytesOf(withZero), 2);
    ASSERT_TRUE(full);
    ASSERT_TRUE(cut);
    // Had the data been read as a C string, the five bytes would hash like the first two, and both
    // digests would match.
    EXPECT_NE(*full, *cut);
    EXPECT_EQ(*cut, hexToBytes("da23614e02469a0d7c7bd1bdab5c9c474b1904dc"));  // SHA-1("ab")
}

TEST(JprCryptoSha1, NullData) {
    // Null is accepted as empty data when the length is 0; with a length of 5 there is nothing to
    // read, and neither form gives a digest.
    const auto none = JprCrypto::createSHA1MDStr(nullptr, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, hexToBytes("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_FALSE(JprCrypto::createSHA1MDStr(nullptr, 5));
    EXPECT_FALSE(JprCrypto::createSHA1MDBuf(nullptr, 5));
}

// ---------------------------------------------------------------------------
// getRandomNumber

TEST(JprCryptoRandom, StaysWithinOneSecondOfMicroseconds) {
    for (int i = 0; i < 10000; ++i) {
        const int v = getRandomNumber();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 999999);
    }
}

// ---------------------------------------------------------------------------
// Set-up and clean-up

bool blowfishAvailable() {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    EVP_CIPHER_free(c);
    // A failed fetch leaves an entry in the error queue, which would otherwise show up in a later
    // check for an empty queue.
    ERR_clear_error();
    return c != nullptr;
}

// The state is process-wide: every test here leaves the library set up.
class JprCryptoLifecycle : public ::testing::Test {
protected:
    // Runs even after a fatal assertion has ended the test body, so a test that stops between
    // clean-up and set-up does not leave later ones without the library.
    void TearDown() override {
        if (!JprCrypto::isInitialized()) JprCrypto::setupOpenSSL();
    }
};

TEST_F(JprCryptoLifecycle, FlagFollowsSetupAndCleanup) {
    EXPECT_FALSE(kInitializedBeforeSetup);
    EXPECT_TRUE(JprCrypto::isInitialized());
    JprCrypto::cleanupOpenSSL();
    EXPECT_FALSE(JprCrypto::isInitialized());
    JprCrypto::setupOpenSSL();
    EXPECT_TRUE(JprCrypto::isInitialized());
}

TEST_F(JprCryptoLifecycle, SetupProvidesBlowfishAndCleanupReleasesIt) {
    EXPECT_TRUE(blowfishAvailable());
    JprCrypto::setupOpenSSL();  // a repeated set-up must not hold the providers twice
    JprCrypto::cleanupOpenSSL();
    // Two set-ups and one clean-up must end with nothing loaded: set-ups are not counted.
    EXPECT_FALSE(blowfishAvailable());
    JprCrypto::setupOpenSSL();
    EXPECT_TRUE(blowfishAvailable());
    const auto md = JprCrypto::createSHA1MDStr(bytesOf(std::string("abc")), 3);
    ASSERT_TRUE(md);
    EXPECT_EQ(*md, hexToBytes("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(ERR_peek_error(), 0ul);
}

// ---------------------------------------------------------------------------
// The crypto category of the log

class JprCryptoLog : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        mPath = tempDir() + "/" + info->name() + ".log";
        mSavedLevel = JprLog::instance().getLogLevel();
        JprLog::instance().setLogLevel(JLL_NOTICE);
        JprLog::instance().setSend2File(mPath);
        // Errors left in the queue by an earlier test would otherwise be listed in this test's log
        // line.
        ERR_clear_error();
    }
    void TearDown() override {
        JprLog::instance().setLogLevel(mSavedLevel);
        ERR_clear_error();
    }

    // The log's text after the time stamp ("2010-Mar-05 09:07:03", maybe with
    // ".004512") and the line tag, which must be the call's line.
    std::string loggedText(int line) {
        const std::string all = readFile(mPath);
        const std::string tag = "[" + std::to_string(line) + "]";
        const std::size_t at = all.find(tag);
        // The stamp is 20 characters long, or 27 with microseconds. Testing the position first
        // also makes the indexes 4, 8 and 11 valid.
        if (at == std::string::npos || (at != 20 && at != 27) || all[4] != '-' || all[8] != '-' ||
            all[11] != ' ') {
            ADD_FAILURE() << "no log line with tag " << tag << " in '" << all << "'";
            return {};
        }
        return all.substr(at + tag.size());
    }

    std::string mPath;
    JpcLogLevel mSavedLevel = JLL_NOTICE;
};

TEST_F(JprCryptoLog, EmptyQueueGivesTheHeaderAndAnEmptyLine) {
    // The tag is the line of the macro call, so the call has to stay directly below this one; a
    // line put between them breaks the test.
    const int line = __LINE__ + 1;
    JPR_LOG_SSL(JLL_ERROR, "cannot sign %s (%d)", "datum", 7);
    EXPECT_EQ(loggedText(line), "cannot sign datum (7), OpenSSL Error Stack:\n\n");
}

// Builds the line expected for one entry: error text, file, line and data, joined by colons and
// ended by a full stop. Data counts just when ERR_TXT_STRING marks it as text; otherwise the field
// stays empty.
std::string describeEntry(unsigned long code, const char* file, int line, const char* data, int flags) {
    char err[200];
    ERR_error_string_n(code, err, sizeof err);
    return std::string(err) + ":" + file + ":" + std::to_string(line) + ":" +
           ((flags & ERR_TXT_STRING) != 0 ? data : "") + ".\n";
}

TEST_F(JprCryptoLog, EntriesAreListedOldestFirstAndTheQueueIsEmptied) {
    // A real failure first, then an entry without data and one with data.
    EVP_MD* md = EVP_MD_fetch(nullptr, "NO-SUCH-DIGEST", nullptr);
    ASSERT_EQ(md, nullptr);
    const char *f1, *d1;
    int l1, fl1;
    // Peeking leaves the entry in the queue, where the log call must still find it. The oldest is
    // read here and the newest below, and each is copied into a string before the log call empties
    // the queue under the pointers.
    const unsigned long c1 = ERR_peek_error_all(&f1, &l1, nullptr, &d1, &fl1);
    ASSERT_NE(c1, 0ul);
    const std::string first = describeEntry(c1, f1, l1, d1, fl1);

    ERR_raise(ERR_LIB_BIO, BIO_R_NULL_PARAMETER);
    const char *f2, *d2;
    int l2, fl2;
    const unsigned long c2 = ERR_peek_last_error_all(&f2, &l2, nullptr, &d2, &fl2);
    const std::string second = describeEntry(c2, f2, l2, d2, fl2);
    EXPECT_EQ(second.substr(second.size() - 3), ":.\n");  // no data: empty field

    ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "key %d", 3);
    const char *f3, *d3;
    int l3, fl3;
    const unsigned long c3 = ERR_peek_last_error_all(&f3, &l3, nullptr, &d3, &fl3);
    const std::string third = describeEntry(c3, f3, l3, d3, fl3);
    EXPECT_NE(third.find(":key 3.\n"), std::string::npos);

    const int line = __LINE__ + 1;
    JPR_LOG_SSL(JLL_WARNING, "decrypt failed");
    EXPECT_EQ(loggedText(line), "decrypt failed, OpenSSL Error Stack:\n" + first + second + third + "\n");
    EXPECT_EQ(ERR_peek_error(), 0ul);
}

TEST_F(JprCryptoLog, QueueIsEmptiedEvenWhenTheLineIsDropped) {
    // At this level a debug line is not written, yet the macro still has to drain the queue; a
    // stale entry would be blamed on a later call.
    JprLog::instance().setLogLevel(JLL_ERROR);
    ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "dropped");
    JPR_LOG_SSL(JLL_DEBUG, "not written");
    EXPECT_EQ(ERR_peek_error(), 0ul);
    EXPECT_EQ(readFile(mPath), "");
}

TEST_F(JprCryptoLog, FatalLevelThrowsTheWholeText) {
    ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "fatal data");
    try {
        JPR_LOG_SSL(JLL_FATAL, "fatal %s", "here");
        ADD_FAILURE() << "no exception";
    } catch (const JpcException& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("fatal here, OpenSSL Error Stack:\n", 0), 0u) << what;
        EXPECT_NE(what.find(":fatal data.\n"), std::string::npos) << what;
    }
    // The queue has to be emptied before the throw, as nothing after it in the macro would run.
    EXPECT_EQ(ERR_peek_error(), 0ul);
}

}  // namespace
