/*
 * Builds, as strings, the texts that a network's daemons, its node and its DNS read, and parses
 * and rewrites the account service's line of URLs. The builders touch no files and share no state,
 * so they can be called in any order. For seeds, the forms that take one HIT wrap it with nodeOf
 * and call the forms that take a list, which pass their input through usable before writing
 * anything. Absent settings (port 0, an empty name or domain) leave their element, attribute or
 * record out.
 */
#include "QopDomainFiles.h"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>

#include "JprText.h"

namespace qbxop {

using namespace jelvan;

// Upper case is refused along with blanks, slashes and other bytes, so an accepted name can serve
// as one path component.
bool isPlainName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    // The loop lets dots through, so a pair inside the name is caught here: "a.b" passes, "a..b"
    // does not.
    return name.find("..") == std::string::npos;
}

bool isIPv4(const std::string& text) {
    boost::system::error_code ec;
    // The error_code overload reports bad text through ec instead of throwing; only that outcome
    // matters, the parsed address is dropped.
    boost::asio::ip::make_address_v4(text, ec);
    return !ec;
}

namespace {

QopSeedNode nodeOf(const QopNetworkSpec& spec, const JipHIT& hit) {
    QopSeedNode n;
    // The raw bytes, not the printed form: usable compares this length with JipHIT::kBytes.
    n.hit.assign(reinterpret_cast<const char*>(hit.data()), JipHIT::kBytes);
    n.address = spec.address;
    n.udpPort = spec.udpPort;
    n.tcpPort = spec.tcpPort;
    return n;
}

// Only whole HITs are named: a short one would be read past its end.
std::vector<QopSeedNode> usable(const std::vector<QopSeedNode>& seeds) {
    std::vector<QopSeedNode> out;
    for (const QopSeedNode& s : seeds) {
        // A skipped entry leaves no gap, since later nodes move up: the index i in the zone is the
        // position in this result, not in the caller's list. The limit counts accepted entries
        // only.
        if (s.hit.size() == JipHIT::kBytes && out.size() < kMaxSeedNodes) out.push_back(s);
    }
    return out;
}

}  // namespace

std::string daemonMidcfgXml(const QopNetworkSpec& spec, const JipHIT& nodeHit, const JipHostID* networkId) {
    return daemonMidcfgXml(spec, std::vector<QopSeedNode>{nodeOf(spec, nodeHit)}, networkId);
}

std::string daemonMidcfgXml(const QopNetworkSpec& spec, const std::vector<QopSeedNode>& given,
                            const JipHostID* networkId) {
    const std::vector<QopSeedNode> seeds = usable(given);
    std::string x = "<?xml version=\"1.0\"?>\n<jprcfg>\n  <vif-list>\n    <vif>\n";
    if (!spec.vipPool.empty()) {
        // The text after the slash, "29" for a pool ending in "/29"; this relies on vipPool being
        // in CIDR form.
        const std::string prefix = spec.vipPool.substr(spec.vipPool.find('/') + 1);
        x += "      <!-- No ip attribute: the VIP and the subnet's prefix come from the operator node's DHCP, "
             "which leases in " + spec.vipPool + ". A machine given a fixed VIP in this subnet names it here "
             "as ip=\"A.B.C.D/" + prefix + "\". -->\n";
    }
    x += "      <!-- Each machine makes its identity at its first start and keeps it in the user's "
         "~/.qubrix/" + spec.network + "/machine-key.xml; keep=\"no\" here makes a new one at every start. -->\n"
         "      <mid role=\"client\" alg=\"RSA\" bits=\"1024\"/>\n    </vif>\n  </vif-list>\n"
         "  <seed-list>\n";
    if (!spec.seedDomain.empty()) x += "    <seed-srv>" + spec.seedDomain + "</seed-srv>\n";
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const QopSeedNode& n = seeds[i];
        // The HIT is built from a bare pointer with no length, so seeds must have come through
        // usable.
        x += "    <seed>\n      <seed-hit>" + to_string(JipHIT(reinterpret_cast<const std::uint8_t*>(n.hit.data()))) +
             "</seed-hit>\n";
        // A node without either port still gets its <seed> with the HIT, just no address for that
        // transport.
        if (n.udpPort != 0)
            x += "      <seed-addr protocol=\"udp\"><ip>" + n.address + "</ip><port>" + std::to_string(n.udpPort) +
                 "</port></seed-addr>\n";
        if (n.tcpPort != 0)
            x += "      <seed-addr protocol=\"tcp\"><ip>" + n.address + "</ip><port>" + std::to_string(n.tcpPort) +
                 "</port></seed-addr>\n";
        x += "    </seed>\n";
    }
    x += "  </seed-list>\n";
    if (networkId) {
        const auto keyText = networkId->getPubKeyStrPtr();
        // Base64 and hexadecimal only: nothing to escape.
        if (keyText)
            x += "  <network-id name=\"" + networkId->domainIdStr() + "\" HIT=\"" + to_string(*networkId->refHITPtr()) +
                 "\">" + *keyText + "</network-id>\n";
    }
    x += "</jprcfg>\n";
    return x;
}

// The <pif-list tag is left open in the first string so that the port attributes can be appended;
// the last string closes it.
std::string nodeMidcfgXml(const QopNetworkSpec& spec, const std::string& keyFile) {
    std::string x = "<?xml version=\"1.0\"?>\n<jprcfg>\n  <vif-list>\n    <vif>\n      <mid mykey-file=\"" + keyFile +
                    "\"/>\n    </vif>\n  </vif-list>\n  <pif-list";
    // Minimum and maximum are the same number, which narrows the range to the one port the
    // daemons' seed data names.
    if (spec.udpPort != 0)
        x += " def-udp-port-min=\"" + std::to_string(spec.udpPort) + "\" def-udp-port-max=\"" +
             std::to_string(spec.udpPort) + "\"";
    if (spec.tcpPort != 0)
        x += " def-tcp-port-min=\"" + std::to_string(spec.tcpPort) + "\" def-tcp-port-max=\"" +
             std::to_string(spec.tcpPort) + "\"";
    x += " never-behind-NAT=\"yes\"/>\n</jprcfg>\n";
    return x;
}

std::string myCertXml(const JipHIT& own, const std::string& name, const JipHIT& signer, const std::string& certString,
                      const std::string& issued, const std::string& expired) {
    // The values are HITs, plain names and dates: nothing to escape.
    std::string x = "<?xml version=\"1.0\"?>\n<mycert HIT=\"" + own.toIPv6String() + "\"";
    if (!name.empty()) x += " name=\"" + name + "\"";
    x += " Signer=\"" + signer.toIPv6String() + "\" issued-date=\"" + issued + "\" expired-date=\"" + expired +
         "\">" + binUChar2hexStr(reinterpret_cast<const unsigned char*>(certString.data()), certString.size()) +
         "</mycert>\n";
    return x;
}

std::string seedZoneText(const QopNetworkSpec& spec, const JipHIT& nodeHit) {
    return seedZoneText(spec, std::vector<QopSeedNode>{nodeOf(spec, nodeHit)});
}

std::string seedZoneText(const QopNetworkSpec& spec, const std::vector<QopSeedNode>& given) {
    const std::vector<QopSeedNode> seeds = usable(given);
    const std::string& b = spec.seedDomain;
    // Group i of the HIT as a dotted address: bytes 20 01 00 10 (hex) become 32.1.0.16. The cast
    // to unsigned bytes keeps values above 127 from printing as negative numbers.
    auto quad = [](const std::string& hit, int i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(hit.data()) + 4 * i;
        return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
               std::to_string(p[3]);
    };
    auto proto = [](int p, std::uint16_t port) {
        return std::to_string(p) + ".0." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
    };
    const std::size_t n = seeds.size();
    std::string z = "; seeds of the network " + spec.network + ", made by qubrix-operator\n";
    // Names without a final dot are completed with this origin. Names below that already contain b
    // therefore end in a dot, or the domain would be appended twice.
    z += "$ORIGIN " + b + ".\n$TTL 300\n";
    z += "@ IN SOA ns." + b + ". hostmaster." + b + ". ( 1 3600 600 86400 300 )\n";
    z += "@ IN NS ns." + b + ".\n";
    // The name server's address is the first usable seed's; spec.address serves only when there is
    // none.
    z += "ns IN A " + (n ? seeds[0].address : spec.address) + "\n";
    // Three nodes give 0.0.0.2. The test for 0 keeps the unsigned n - 1 from wrapping.
    z += "pipinfo IN A 0.0.0." + std::to_string(n ? n - 1 : 0) + "\n";
    for (std::size_t i = 0; i < n; ++i) {
        const QopSeedNode& s = seeds[i];
        const std::string idx = std::to_string(i);
        // The pip names have two digits (pip00, pip09, pip10), while the seed names use the plain
        // index (seed0, seed10).
        const std::string pip = (i < 10 ? "pip0" : "pip") + idx;
        z += pip + " IN CNAME seed" + idx + "." + b + ".\n";
        for (int q = 0; q < 4; ++q) z += "hit" + std::to_string(q) + ".seed" + idx + " IN A " + quad(s.hit, q) + "\n";
        if (s.udpPort != 0) z += "proto.seed" + idx + " IN A " + proto(17, s.udpPort) + "\n";
        if (s.tcpPort != 0) z += "proto.seed" + idx + " IN A " + proto(6, s.tcpPort) + "\n";
        z += "seed" + idx + " IN A " + s.address + "\n";
    }
    return z;
}

// On false, urls may still hold the entries parsed before the bad one, so callers must look at the
// result first.
bool parseAccountServiceUrls(const std::string& text, std::vector<QopServiceUrl>& urls) {
    urls.clear();
    const std::string line = text.substr(0, text.find_first_of("\r\n"));
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(" \t", pos)) != std::string::npos) {
        // At the last URL the search finds no blank and returns npos; min turns that into the end
        // of the line.
        const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
        const std::string url = line.substr(pos, end - pos);
        pos = end;
        static const std::string kScheme = "https://";
        const std::size_t colon = url.rfind(':');
        const std::size_t slash = url.find('/', colon == std::string::npos ? url.size() : colon);
        if (url.compare(0, kScheme.size(), kScheme) != 0 || colon < kScheme.size() || slash == std::string::npos ||
            slash + 1 != url.size()) {
            return false;
        }
        const std::string host = url.substr(kScheme.size(), colon - kScheme.size());
        const std::string digits = url.substr(colon + 1, slash - colon - 1);
        // At most five digits, all decimal, so stoul can neither throw nor overflow; 99999 gets
        // this far and fails the range check.
        if (host.empty() || digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long port = std::stoul(digits);
        if (port == 0 || port > 65535) return false;
        urls.push_back({host, static_cast<std::uint16_t>(port)});
    }
    return !urls.empty();
}

std::string accountServiceText(const std::string& current, const std::vector<std::string>& addresses,
                               const std::string& host, const std::string& hostAddress) {
    std::vector<QopServiceUrl> urls;
    if (!parseAccountServiceUrls(current, urls)) return {};
    // Read before any URL is dropped, so the port survives even when the first URL's address is
    // gone.
    const std::uint16_t port = urls.front().port;
    std::vector<QopServiceUrl> kept;
    for (const QopServiceUrl& u : urls) {
        // Only IPv4 hosts can be dropped; a host name is never compared with addresses here.
        const bool gone = isIPv4(u.host) && std::find(addresses.begin(), addresses.end(), u.host) == addresses.end();
        if (!gone) kept.push_back(u);
    }
    // Makes the test for whether a URL already names address a, directly or through host when a is
    // hostAddress.
    const auto names = [&](const std::string& a) {
        return [&a, &host, &hostAddress](const QopServiceUrl& u) {
            return u.host == a || (!host.empty() && a == hostAddress && u.host == host);
        };
    };
    // With current naming .1 and .2 and addresses .2 and .3, .1 is dropped, .2 keeps its place and
    // .3 is appended. The search covers entries added in this loop too, so a repeated address gets
    // one URL.
    for (const std::string& a : addresses) {
        const bool named = std::any_of(kept.begin(), kept.end(), names(a));
        if (!named) kept.push_back({a, port});
    }
    std::string text;
    for (const QopServiceUrl& u : kept) {
        text += (text.empty() ? "" : " ") + std::string("https://") + u.host + ":" + std::to_string(u.port) + "/";
    }
    return text + "\n";
}

}  // namespace qbxop
