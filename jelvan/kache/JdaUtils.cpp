/*
 * Picks the cache directory and turns a datum into a file name. The name joins putter, hash,
 * creation time and a key part, and the key part falls back from plain text to hexadecimal to a
 * digest as keys get stranger or longer.
 */
#include "JdaUtils.h"

#include <cstdio>

#include "JdaConstants.h"
#include "JprConfig.h"
#include "JprConfigConstants.h"
#include "JprCrypto.h"
#include "JprText.h"
#include "JpsPaths.h"

#include <boost/filesystem/path.hpp>

namespace jelvan {

namespace {

// The slash is left out so that a key cannot form a path, and "#" so that a plain key cannot be
// mistaken for an encoded one. The ranges are spelled out, so the locale plays no part.
bool isNameSafe(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    switch (c) {
        case '.':
        case '_':
        case '-':
        case '%':
        case '$':
        case '@':
        case '+':
        case '=':
        case ',':
        case ':':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string JdaUtils::chooseBaseDir(const std::string& configured, const std::string& userConfDir) {
    if (configured.empty() || configured == kCfgDefaultJdbKachePath) {
        return (boost::filesystem::path(userConfDir) / kJdaUserDirName).string();
    }
    return configured;
}

const std::string& JdaUtils::srefJdaDtmFileBaseDir() {
    // The string is never deleted, so the reference stays good even while other statics are
    // destroyed at exit.
    static const std::string* const dir = new std::string(
        chooseBaseDir(JprConfig::getJdbKachePath(), JpsUtils::getUserConfDirPath().string()));
    return *dir;
}

std::string JdaUtils::keyNamePart(const std::string& key) {
    bool safe = key.size() <= kJdaMaxKeyNameBytes;
    for (unsigned char c : key) safe = safe && isNameSafe(c);
    if (safe) return key;
    // Counts the "#" and two digits per byte: 79 bytes need 159 characters, 80 need 161.
    if (1 + 2 * key.size() <= kJdaMaxKeyNameBytes) {
        return "#" + binUChar2hexStr(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    }
    const auto digest = JprCrypto::createSHA1MDStr(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!digest) return std::string();
    return "#h" + binUChar2hexStr(reinterpret_cast<const unsigned char*>(digest->data()), digest->size());
}

std::shared_ptr<const std::string> JdkUtils::getDtmSummaryStrPtr(const JtvVal_DHT_DATUM& datum) {
    const std::string keyPart = JdaUtils::keyNamePart(datum.getKey());
    // An empty part is an error only for a key that is not empty, since an empty key has an empty
    // part.
    if (keyPart.empty() && !datum.getKey().empty()) return nullptr;
    char fixed[64];
    // At most 29 characters (1+8+2+16+2) and the terminator, well within the buffer.
    std::snprintf(fixed, sizeof(fixed), "_%08x_@%016llx__", datum.calcHash4PNVK(),
                  static_cast<unsigned long long>(datum.getCreationTime()));
    std::string name = to_string(JipHIT(datum.getPutterHITBytes())) + fixed + keyPart;
    if (datum.getNonce() == -1) name += "__RD";
    return std::make_shared<const std::string>(std::move(name));
}

}  // namespace jelvan
