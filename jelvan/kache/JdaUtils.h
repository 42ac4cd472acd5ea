#pragma once
// Where the datum cache keeps its files and how a datum's file is named.
#include <cstdint>
#include <memory>
#include <string>

#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

class JdaUtils {
public:
    // The cache directory: the configured path (JprConfig::getJdbKachePath),
    // read once at the first use and kept for the life of the process. The
    // configuration's built-in default, the shared "/tmp/jdbkache", is
    // replaced by "jdbkache" in the user's own directory (~/.qubrix).
    static const std::string& srefJdaDtmFileBaseDir();
    // The rule behind it, for a configured path and the user's directory.
    static std::string chooseBaseDir(const std::string& configured, const std::string& userConfDir);

    // The key as it appears in a file name: the key itself when it is made
    // only of letters, digits and ._-%$@+=,:~ and is not too long; otherwise
    // "#" and the key in hexadecimal, or "#h" and the hexadecimal SHA-1 of
    // the key when that is too long. No key can make a name that leaves the
    // directory or exceeds what the file system allows.
    static std::string keyNamePart(const std::string& key);
};

class JdkUtils {
public:
    // putter HIT (32 upper-case hex) "_" PNVK hash (8 hex) "_@" creation time
    // (16 hex) "__" key part, and "__RD" for a removal (nonce -1); empty when
    // the datum's parts cannot be read.
    static std::shared_ptr<const std::string> getDtmSummaryStrPtr(const JtvVal_DHT_DATUM& datum);
};

}  // namespace jelvan
