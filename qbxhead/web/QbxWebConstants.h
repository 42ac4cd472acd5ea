#pragma once
// Tunables of the account web client, each with its reason.
#include <cstddef>
#include <cstdint>

namespace jelvan {
namespace web {

// The whole transfer, TLS handshake included; a slow account service still
// answers well within it.
constexpr long kTransferTimeoutSec = 300;
// A node of the service that takes no connection in this time is taken as
// down, and the next node the network names is tried: a live one accepts in
// milliseconds, a slow link's in a second or two.
constexpr long kConnectTimeoutSec = 10;
// 0: the host name is resolved anew for every request, so a moved service is
// found at once.
constexpr long kDnsCacheTimeoutSec = 0;

// The account service answers with a short result line: anything far larger
// is not an answer of ours and would only fill memory.
constexpr std::size_t kMaxRespHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxRespBodyBytes = 1024 * 1024;

// libcurl's verbose output is wanted above the debug level only.
constexpr int kVerboseLogLevel = 600;

// The progress window's wait step: the GUI's pending events are dispatched
// between two steps, so an answer shows within this time.
constexpr int kWaitStepMs = 300;

// Files of a network's folder (networks/<domain>/) that the client reads:
// the account service's base URLs ("https://HOST[:PORT]/", one per node of
// the service, separated by blanks, on the first line) and the network's
// own certificate authority, trusted beside the system store.
constexpr const char kServiceFileName[] = "account-service";
constexpr const char kCaFileName[] = "account-ca.pem";
// A setting longer than this is not a URL we wrote.
constexpr std::size_t kMaxServiceFileBytes = 1024;
// The account service of a network without a setting of its own.
constexpr const char kDefaultServiceUrl[] = "https://accounts.qubrix.net/";
// The system's certificate store, hashed directory form (Debian's
// ca-certificates); kept beside a network's own authority.
constexpr const char kSystemCaPath[] = "/etc/ssl/certs";

}  // namespace web
}  // namespace jelvan
