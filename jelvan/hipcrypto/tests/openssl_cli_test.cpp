// Interoperability: sack bodies and their ICVs checked against the openssl
// command line (an outside implementation) for the same keys, IV and
// plaintext, in both directions. Skipped when the program is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "HcTestEnv.h"
#include "JhcSuites.h"
#include "JisXform.h"
#include "JprSkip.h"
#include "JprTestDir.h"

using namespace jelvan;
using namespace hctest;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

void writeFile(const std::string& path, const std::uint8_t* p, std::size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

// The command must write its result to outPath itself, as this only reads that file back. Error
// output goes to a file beside it and is shown on failure.
Bytes run(const std::string& cmd, const std::string& outPath) {
    if (std::system((cmd + " 2>" + outPath + ".err").c_str()) != 0) {
        // ADD_FAILURE is used because the ASSERT macros return without a value and so do not fit a
        // function that returns Bytes. The empty result then fails the caller's comparison too.
        ADD_FAILURE() << cmd << ": " << readFile(outPath + ".err");
        return {};
    }
    const std::string s = readFile(outPath);
    return Bytes(s.begin(), s.end());
}

struct Cli {
    const char* cipher;  // openssl enc name
    const char* digest;  // openssl dgst name
    const char* extra;   // provider options
};

Cli cliFor(std::int32_t suite) {
    switch (suite) {
        case 1:
            return {"-aes-128-cbc", "-sha1", ""};
        case 2:
            return {"-des-ede3-cbc", "-sha1", ""};
        case 3:
            return {"-des-ede3-cbc", "-md5", ""};
        default:
            // Blowfish lives in OpenSSL's legacy provider. Once a provider is named the default
            // one is no longer loaded by itself, so it has to be named as well for SHA-1.
            return {"-bf-cbc", "-sha1", "-provider legacy -provider default"};
    }
}

}  // namespace

TEST(OpensslCli, OurSackBodiesMatchTheCommandLine) {
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    const std::string dir = JprTestDir::fresh("cli");
    for (std::int32_t suite : {1, 2, 3, 4}) {
        const auto pair = vaultPair(1, suite, static_cast<std::uint8_t>(suite + 40));
        const JhcSuiteInfo* s = JhcSuites::find(suite);
        // The trailer is added in place behind the 100 payload bytes, so the buffer needs this
        // spare room.
        Bytes buf(100 + MAX_ESP_TRAILER_SIZE);
        for (std::size_t i = 0; i < 100; ++i) buf[i] = static_cast<std::uint8_t>(i * 31);
        const auto body = JisXform::encryptOutbBuff(buf, 100, *pair.a);
        ASSERT_TRUE(body);
        // The plaintext with its trailer stands in the caller's buffer.
        const std::size_t ctLen = body->size() - 8 - s->ivBytes - s->icvBytes;
        const auto key = pair.a->keyView(JipKeyVault::XKT_MY_ESP_ENC);
        const auto auth = pair.a->keyView(JipKeyVault::XKT_MY_ESP_AUTH);
        const std::string p = dir + "/plain" + std::to_string(suite), c = dir + "/ct" + std::to_string(suite),
                          m = dir + "/mac" + std::to_string(suite), d = dir + "/auth" + std::to_string(suite);
        // The body is an 8-byte header, the IV, the ciphertext and the ICV. Taking away the other
        // three leaves the ciphertext's length, which in CBC is also the length of the plaintext
        // with its trailer.
        writeFile(p, buf.data(), ctLen);
        const Cli cli = cliFor(suite);
        // The IV is read from the body, since encryptOutbBuff chose it. -nopad is needed because
        // the trailer already fills the last block; otherwise openssl would add padding of its own
        // and the lengths would differ.
        const Bytes ct = run(std::string("openssl enc ") + cli.extra + " " + cli.cipher + " -nopad -K " +
                                 hex(key.first, key.second) + " -iv " + hex(body->data() + 8, s->ivBytes) + " -in " +
                                 p + " -out " + c,
                             c);
        EXPECT_EQ(ct, Bytes(body->begin() + 8 + static_cast<long>(s->ivBytes), body->end() - static_cast<long>(s->icvBytes)))
            << "suite " << suite;
        // The ICV covers everything before it: header, IV and ciphertext.
        writeFile(d, body->data(), body->size() - s->icvBytes);
        const Bytes mac = run(std::string("openssl dgst ") + cli.digest + " -mac HMAC -macopt hexkey:" +
                                  hex(auth.first, auth.second) + " -binary -out " + m + " " + d,
                              m);
        // The whole HMAC is compared, 20 bytes for SHA-1 and 16 for MD5, so the ICV is not cut
        // short.
        EXPECT_EQ(mac, Bytes(body->end() - static_cast<long>(s->icvBytes), body->end())) << "suite " << suite;
    }
}

// Here the body is put together by hand in sending order: pad, encrypt, prepend header and IV,
// then compute the ICV over all of it.
TEST(OpensslCli, BodiesMadeByTheCommandLineDecrypt) {
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    const std::string dir = JprTestDir::fresh("cli");
    for (std::int32_t suite : {1, 2, 3, 4}) {
        const auto pair = vaultPair(1, suite, static_cast<std::uint8_t>(suite + 60));
        const JhcSuiteInfo* s = JhcSuites::find(suite);
        // Payload of 37 bytes, padding 1, 2, ..., pad length, next header 0x42.
        Bytes plain(37, 0x5C);
        // The 2 stands for the pad length and next header bytes. With 16-byte blocks 39 % 16 = 7,
        // so pad is 9 and the total 48; with 8-byte blocks pad is 1 and the total 40. An exact fit
        // would give a full block of padding, never 0.
        const std::size_t pad = s->blockBytes - (plain.size() + 2) % s->blockBytes;
        for (std::size_t i = 1; i <= pad; ++i) plain.push_back(static_cast<std::uint8_t>(i));
        plain.push_back(static_cast<std::uint8_t>(pad));
        plain.push_back(0x42);
        const Bytes iv(s->ivBytes, 0xA7);
        // The receiver is pair.b, so the body must be made with the keys it holds for its peer,
        // which are the sending keys of pair.a.
        const auto key = pair.b->keyView(JipKeyVault::XKT_PEER_ESP_ENC);
        const auto auth = pair.b->keyView(JipKeyVault::XKT_PEER_ESP_AUTH);
        const std::string p = dir + "/p" + std::to_string(suite), c = dir + "/c" + std::to_string(suite),
                          h = dir + "/h" + std::to_string(suite), m = dir + "/m" + std::to_string(suite);
        writeFile(p, plain.data(), plain.size());
        const Cli cli = cliFor(suite);
        const Bytes ct = run(std::string("openssl enc ") + cli.extra + " " + cli.cipher + " -nopad -K " +
                                 hex(key.first, key.second) + " -iv " + hex(iv.data(), iv.size()) + " -in " + p +
                                 " -out " + c,
                             c);
        // The header is two 32-bit numbers in network order, 258 and 12345, as ESP places its SPI
        // and sequence number.
        Bytes body = {0, 0, 1, 2, 0, 0, 0x30, 0x39};
        body.insert(body.end(), iv.begin(), iv.end());
        body.insert(body.end(), ct.begin(), ct.end());
        writeFile(h, body.data(), body.size());
        const Bytes mac = run(std::string("openssl dgst ") + cli.digest + " -mac HMAC -macopt hexkey:" +
                                  hex(auth.first, auth.second) + " -binary -out " + m + " " + h,
                              m);
        // The ICV goes on last, after the file it was computed from has been written without it.
        body.insert(body.end(), mac.begin(), mac.end());
        const auto out = JisXform::decryptInbBuff(*pair.b, body.data(), body.size());
        ASSERT_TRUE(out) << "suite " << suite;
        // Only the 37 payload bytes come back; padding, pad length and next header have been
        // removed.
        EXPECT_EQ(*out, Bytes(37, 0x5C)) << "suite " << suite;
    }
}
