#pragma once
// Which files the back end may trust, as pure logic over the facts of a
// path: a network domain's directory, its configuration file and the key
// files it names are used only when root or the daemon's own user owns them
// and neither group nor others may write them (as sshd's StrictModes). A
// domain that another local user wrote would otherwise decide what the
// daemon reads and where it creates its cache.
#include <cstdint>
#include <string>

#include "QbxHostOS.h"

namespace jelvan {

// Empty when the path may be trusted; else why not, as "<what> <path> ..."
// for the log-in's error line. what: "network domain dir", "Network
// configuration file", "key file".
std::string qbxUntrustedReason(const std::string& what, const std::string& path, const QbxPathFacts& facts,
                               std::uint32_t daemonUid);

// Empty unless group or others may read the file at path (one that holds a
// private key is then no longer private); else "<path> (mode 0644)".
std::string qbxReadableByOthersReason(const std::string& path, const QbxPathFacts& facts);

}  // namespace jelvan
