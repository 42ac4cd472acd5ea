#include "QbxTrust.h"

#include <cstdio>

namespace jelvan {

std::string qbxUntrustedReason(const std::string& what, const std::string& path, const QbxPathFacts& facts,
                               std::uint32_t daemonUid) {
    if (!facts.exists) return what + " " + path + " not found";
    if (facts.uid != 0 && facts.uid != daemonUid) {
        return what + " " + path + " belongs to uid " + std::to_string(facts.uid) + ", not to root or uid " +
               std::to_string(daemonUid);
    }
    if ((facts.mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", facts.mode & 07777);
        return what + " " + path + " is writable by group or others (mode " + mode + ")";
    }
    return std::string();
}

}  // namespace jelvan
