#pragma once
// Shared pieces of the configuration tests: one stored own identity per test
// program (key generation is slow), configuration files in scratch
// directories, and the broken-invariant text to expect.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "JipMyHostID.h"
#include "JpcException.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprTestDir.h"

namespace jelvan {
namespace cfgtest {

// The passphrase of the stored fixture key; never expected in the log.
inline const std::string kPassphrase = "fixture-pass-7q";

class StoredKey : public ::testing::Environment {
public:
    void SetUp() override {
        JprCrypto::setupOpenSSL();
        auto qHI = JipMyHostID::createRandom(64, ALG_RSA, 2, kPassphrase, "fixture.key");
        ASSERT_TRUE(qHI);
        keyText = *qHI->getPrivKeyStrPtr(kPassphrase);
        hitText = to_string(*qHI->refHITPtr());
        qHI.reset();
        auto qNet = JipMyHostID::createRandom(64, ALG_RSA, 3, "", "network.key");
        ASSERT_TRUE(qNet);
        netPubKeyText = *qNet->getPubKeyStrPtr();
        netHitText = to_string(*qNet->refHITPtr());
        qNet.reset();
        // The reader makes its own identities of this key under other names.
        JprConfig::cleanup();
    }
    // Base64 of the encrypted PEM key, and its HIT as 32 hexadecimal digits.
    static inline std::string keyText;
    static inline std::string hitText;
    // Another identity's public key text (one-line Base64 of the PEM) and
    // HIT, as <network-id> names the network identity.
    static inline std::string netPubKeyText;
    static inline std::string netHitText;
};
inline ::testing::Environment* const sStoredKeyEnv = ::testing::AddGlobalTestEnvironment(new StoredKey);

// Drops any configuration before and after a test.
class CleanConfig {
public:
    CleanConfig() { JprConfig::cleanup(); }
    ~CleanConfig() { JprConfig::cleanup(); }
    CleanConfig(const CleanConfig&) = delete;
    CleanConfig& operator=(const CleanConfig&) = delete;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh directory holding midcfg.xml with text; "$DIR" in text becomes the directory.
inline std::string writeCfg(const std::string& text, std::string* dirOut = nullptr) {
    const std::string dir = testsupport::JprTestDir::fresh("cfg");
    std::string body = text;
    for (std::size_t p = body.find("$DIR"); p != std::string::npos; p = body.find("$DIR"))
        body.replace(p, 4, dir);
    writeText(dir + "/midcfg.xml", body);
    if (dirOut) *dirOut = dir;
    return dir + "/midcfg.xml";
}

// The <mykey> element of the fixture key, with extra attributes.
inline std::string myKey(const std::string& attrs = "") {
    return "<mykey" + (attrs.empty() ? "" : " " + attrs) + ">" + StoredKey::keyText + "</mykey>";
}

// A complete <jprcfg> with one <vif> using the stored key; the pieces replace
// the top element's attributes, the <vif> attributes, the <mid> attributes,
// the <mid> body, what follows the <vif-list> and what follows the <mid>.
inline std::string cfgText(const std::string& topAttrs, const std::string& vifAttrs, const std::string& midAttrs,
                           const std::string& midBody, const std::string& rest, const std::string& vifRest = "") {
    return "<?xml version=\"1.0\"?>\n<jprcfg" + topAttrs + ">\n  <vif-list>\n    <vif" + vifAttrs + ">\n      <mid" +
           midAttrs + ">" + midBody + "</mid>" + vifRest + "\n    </vif>\n  </vif-list>\n" + rest + "</jprcfg>\n";
}
inline std::string cfgWithRest(const std::string& rest) { return cfgText("", "", "", myKey(), rest); }

// The report text of a broken invariant.
inline std::string invariantText(const std::string& condition, const std::string& message) {
    return "Invariant violated '" + condition + "' : " + message + ".\n";
}

// Runs f and returns the JpcException text it throws, or "(no exception)".
inline std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const JpcException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(other exception) ") + e.what();
    }
    return "(no exception)";
}

}  // namespace cfgtest
}  // namespace jelvan
