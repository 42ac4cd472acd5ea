/*
 * Judges a path by the owner and mode bits its caller hands in, and answers with a reason text
 * that is empty when there is no objection.
 */
#include "QbxTrust.h"

#include <cstdio>

namespace jelvan {

namespace {
std::string modeText(std::uint32_t mode) {
    char text[8];
    // The mask drops the file type bits, so 0100644 prints as 0644.
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}
}  // namespace

std::string qbxUntrustedReason(const std::string& what, const std::string& path, const QbxPathFacts& facts,
                               std::uint32_t daemonUid) {
    if (!facts.exists) return what + " " + path + " not found";
    if (facts.uid != 0 && facts.uid != daemonUid) {
        return what + " " + path + " belongs to uid " + std::to_string(facts.uid) + ", not to root or uid " +
               std::to_string(daemonUid);
    }
    // Mode 0664 leaves 020 under this mask and is refused; 0644 leaves 0.
    if ((facts.mode & 022) != 0) {
        return what + " " + path + " is writable by group or others (mode " + modeText(facts.mode) + ")";
    }
    return std::string();
}

std::string qbxReadableByOthersReason(const std::string& path, const QbxPathFacts& facts) {
    if (!facts.exists || (facts.mode & 044) == 0) return std::string();
    return path + " (mode " + modeText(facts.mode) + ")";
}

}  // namespace jelvan
