// Stored credentials: Blowfish-CBC and one-line Base64 under the shared key
// and IV, checked against the openssl command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "JprCrypto.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JprTestDir.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

class CredEnvironment : public ::testing::Environment {
public:
    void SetUp() override { JprCrypto::setupOpenSSL(); }
    void TearDown() override { JprCrypto::cleanupOpenSSL(); }
};
const auto* const kCredEnv = ::testing::AddGlobalTestEnvironment(new CredEnvironment);

// The loop variable is unsigned because a plain char of 0x80 or more may be negative and index
// digits wrongly: byte 0xa7 must give "a7".
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Standard output of a shell command, or nullopt-like failure flag.
bool runCapture(const std::string& cmd, std::string& out) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[512];
    out.clear();
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return ::pclose(p) == 0;
}

bool haveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// Key and IV are read at each call, so the tool follows a key changed by set_EVP_KEY. A failing
// command marks the test failed but still returns what was captured.
std::string opensslEnc(const std::string& plain, bool decrypt) {
    const std::string dir = JprTestDir::fresh("ossl");
    const std::string in = dir + "/in";
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before openssl reads it.
    std::ofstream(in, std::ios::binary) << plain;
    // Blowfish sits in OpenSSL's legacy provider, and naming one provider stops the default from
    // loading by itself, so both are listed.
    const std::string cmd = "openssl enc -bf-cbc -provider legacy -provider default -nosalt -a -A " +
                            std::string(decrypt ? "-d " : "") + "-K " + hexOf(JprCrypto::get_EVP_KEY()) +
                            " -iv " + hexOf(JprCrypto::get_EVP_IV()) + " -in '" + in + "'";
    std::string out;
    EXPECT_TRUE(runCapture(cmd, out)) << cmd;
    return out;
}

std::string sample(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 5) & 0xff);
    return s;
}

TEST(JprCryptoCred, KeyAndIvHaveTheirFixedLengths) {
    EXPECT_EQ(JprCrypto::get_EVP_KEY().size(), 16u);
    EXPECT_EQ(JprCrypto::get_EVP_IV().size(), 8u);
}

// Padding adds 1 to 8 bytes, so a text that fills its last block gains a whole one: 7 bytes give
// 8, but 8 give 16.
TEST(JprCryptoCred, CiphertextIsPaddedToTheNextWholeBlock) {
    struct Case {
        std::size_t plain;
        int cipher;
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}};
    for (const Case& c : cases) {
        const std::string plain = sample(c.plain);
        unsigned char out[64];
        const int n = JprCrypto::encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                         static_cast<int>(plain.size()), out, sizeof out);
        EXPECT_EQ(n, c.cipher) << c.plain;
        unsigned char back[64];
        const int m = JprCrypto::decrypt(out, n, back, sizeof back);
        EXPECT_EQ(m, static_cast<int>(c.plain)) << c.plain;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(m > 0 ? m : 0)), plain);
    }
}

TEST(JprCryptoCred, EmptyTextIsOneBlockOfTwelveBase64Characters) {
    const std::string stored = JprCrypto::encryptB64("");
    // The single padding block of 8 bytes encodes to (8 + 2) / 3 * 4 = 12 characters, so a stored
    // empty text differs from the empty result that means failure.
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_EQ(JprCrypto::decryptB64(stored), "");
}

TEST(JprCryptoCred, RoundTripsEveryTextShorterThanTheBuffer) {
    // 1015 pads to 1016, while 1016 and 1023 both pad to 1024, the largest result accepted; 1024
    // would pad to 1032 and is refused in the next test.
    const std::vector<std::string> texts = {"a", "secret", "pass word!", std::string("nul\0inside", 10), sample(255),
                                            sample(1015), sample(1016), sample(1023)};
    for (const std::string& t : texts) {
        const std::string stored = JprCrypto::encryptB64(t);
        ASSERT_FALSE(stored.empty()) << t.size();
        EXPECT_EQ(stored.find('\n'), std::string::npos) << t.size();
        EXPECT_EQ(stored.find('\r'), std::string::npos) << t.size();
        EXPECT_EQ(stored.find(t.substr(0, 4)), std::string::npos);
        EXPECT_EQ(JprCrypto::decryptB64(stored), t) << t.size();
    }
}

TEST(JprCryptoCred, InputThatWouldNotFitIsRefusedWithAnEmptyResult) {
    EXPECT_EQ(JprCrypto::encryptB64(sample(1024)), "");
    EXPECT_EQ(JprCrypto::encryptB64(sample(5000)), "");

    // A buffer too small for the padded result: nothing is written past it.
    const std::string plain = sample(16);
    // The padded result needs 24 bytes but 16 are offered; the vector holds 32, so its 0xAA half
    // shows a write past the stated size.
    std::vector<unsigned char> out(32, 0xAA);
    EXPECT_EQ(JprCrypto::encrypt(reinterpret_cast<const unsigned char*>(plain.data()), 16, out.data(), 16), 0);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
    for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0xAA) << i;

    // A stored form that decodes to more than the working buffer.
    unsigned char big[1040];
    // 1030 bytes pad to 129 blocks, 1032 bytes. encrypt takes its buffer size from the caller, so
    // it can produce a form that encryptB64 refuses.
    const std::string longPlain = sample(1030);
    const int n = JprCrypto::encrypt(reinterpret_cast<const unsigned char*>(longPlain.data()), 1030, big, sizeof big);
    ASSERT_EQ(n, 1032);
    const auto b64 = JprCrypto::Bin2B64StrPtr(std::string(reinterpret_cast<char*>(big), 1032));
    ASSERT_TRUE(b64);
    EXPECT_EQ(JprCrypto::decryptB64(*b64), "");
}

TEST(JprCryptoCred, BadStoredFormsGiveAnEmptyTextAndNeverReachTheLog) {
    JprLogCapture capture(JLL_DEBUG);
    // Both are valid Base64 but decode to 5 and 12 bytes, which are not whole 8-byte blocks.
    const std::string fiveBytes = *JprCrypto::Bin2B64StrPtr("abcde");
    const std::string twelve = *JprCrypto::Bin2B64StrPtr(sample(12));
    const std::vector<std::string> bad = {"", "!!!!", "abc", "QUJD\n", "QQ==QUJD", "c2VjcmV0LXNlY3JldA",
                                          fiveBytes, twelve};
    for (const std::string& s : bad) {
        EXPECT_EQ(JprCrypto::decryptB64(s), "") << s;
    }
    EXPECT_FALSE(capture.contains("c2VjcmV0LXNlY3JldA"));
    EXPECT_FALSE(capture.contains("QQ==QUJD"));
}

TEST(JprCryptoCred, MatchesTheOpensslCommandLine) {
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    for (const std::string& t : {std::string(""), std::string("secret"), std::string("exactly8"), sample(100)}) {
        // Equality works because nothing random enters: with fixed key and IV and no salt, equal
        // texts give equal ciphertexts.
        EXPECT_EQ(JprCrypto::encryptB64(t), opensslEnc(t, false)) << t.size();
        const std::string theirs = opensslEnc(t, false);
        EXPECT_EQ(JprCrypto::decryptB64(theirs), t) << t.size();
    }
    const std::string stored = JprCrypto::encryptB64("pass word!");
    EXPECT_EQ(opensslEnc(stored, true), "pass word!");
}

TEST(JprCryptoCred, KeyAndIvAreSettingsThatRefuseWrongLengths) {
    const std::string key = JprCrypto::get_EVP_KEY();
    const std::string iv = JprCrypto::get_EVP_IV();
    const std::string stored = JprCrypto::encryptB64("secret");

    EXPECT_FALSE(JprCrypto::set_EVP_KEY("short"));
    EXPECT_FALSE(JprCrypto::set_EVP_IV(std::string(9, 'x')));
    EXPECT_EQ(JprCrypto::get_EVP_KEY(), key);
    EXPECT_EQ(JprCrypto::get_EVP_IV(), iv);

    ASSERT_TRUE(JprCrypto::set_EVP_KEY(std::string(16, 'k')));
    const std::string other = JprCrypto::encryptB64("secret");
    EXPECT_NE(other, stored);
    EXPECT_EQ(JprCrypto::decryptB64(other), "secret");
    // Not compared with an empty text: under the wrong key the padding can by chance look valid,
    // and then garbage comes back instead.
    EXPECT_NE(JprCrypto::decryptB64(stored), "secret");
    if (haveOpenssl()) {
        EXPECT_EQ(other, opensslEnc("secret", false));
    }

    // Key and IV are shared by the process, so they are put back for the tests that follow. The
    // checks since the key was changed are EXPECTs, which carry on after a failure and so still
    // reach this point.
    ASSERT_TRUE(JprCrypto::set_EVP_KEY(key));
    ASSERT_TRUE(JprCrypto::set_EVP_IV(iv));
    EXPECT_EQ(JprCrypto::encryptB64("secret"), stored);
}

}  // namespace
