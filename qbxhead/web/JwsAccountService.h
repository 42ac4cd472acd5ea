#pragma once
// Where a network's account service is and whom the client trusts for it,
// read from the network's folder below the network list directory. A
// network without a folder there is not installed and has no service (the
// built-in default network excepted): a mistyped name must never send a
// password to the built-in service.
//   account-service  one line, "https://HOST[:PORT][/]" (HOST a DNS name or
//                    an IPv4 address), or several separated by blanks (the
//                    nodes of one service, tried in order when one does not
//                    answer); missing: the built-in service
//   account-ca.pem   the network's own certificate authority, trusted beside
//                    the system store; missing: the system store alone
// A setting that is there but not such a URL is an error, never a quiet
// fall-back to another server.
#include <cstdint>
#include <string>
#include <vector>

#include "JwsCurlOp.h"

namespace jelvan {

// One node of the service.
struct JwsServiceNode {
    std::string host;
    std::uint16_t port = 443;
};

struct JwsAccountService {
    std::string host;  // the first node
    std::uint16_t port = 443;
    // The further nodes, tried in order when the one before does not answer
    // (never when it answers, even with a refusal).
    std::vector<JwsServiceNode> more;
    JwsTlsTrust trust;

    // Parses "https://HOST[:PORT][/]"; false with a reason for anything else.
    static bool parseUrl(const std::string& url, JwsAccountService& out, std::string& reason);
    // The service of domain, from listDir/domain/; false with a reason when
    // the domain is no plain folder name, is not installed, or its setting
    // cannot be used.
    static bool resolve(const std::string& listDir, const std::string& domain, JwsAccountService& out,
                        std::string& reason);
};

}  // namespace jelvan
