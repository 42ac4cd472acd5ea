#pragma once
// The files a network's daemons and its DNS read, made from the operator's
// settings (pure text builders; QopOperator writes them).
//
// midcfg.xml (the daemons' domain configuration, as jprconfig reads it):
// one <vif> whose <mid> has no key, so each daemon generates its own client
// identity at its first start and keeps it (a comment says where, and how
// to ask for a new one at every start), and without an ip attribute, so its VIP and the subnet's prefix
// come from the node's DHCP (a comment names the subnet for a machine that
// is given a fixed VIP); a <seed-list> with the operator node as fixed seed (its HIT,
// UDP and TCP address) and, when a seed domain is set, that domain as the
// dynamic seeds' base; and the network identity that signs the daemons'
// host certificates.
//
// The seed zone (RFC 1035 master file for the seed domain B), one index i
// per node: pipinfo.B resolves to 0.0.0.N (N the highest index), pipII.B
// is a CNAME of seedI.B, hit0..hit3.seedI.B carry the node HIT's four
// 4-byte groups as addresses, proto.seedI.B one record per transport
// (17.0.port/256.port%256 for UDP, 6.0... for TCP) and seedI.B the node's
// address.
//
// A network of several nodes over one shared store names every node as a
// seed (fixed and dynamic): a daemon links to each and joins through any
// that answers.
#include <cstdint>
#include <string>
#include <vector>

#include "JipHIT.h"
#include "JipHostID.h"

namespace qbxop {

struct QopNetworkSpec {
    std::string network;      // the network domain name daemons log in to
    std::string address;      // IPv4 address the node serves on
    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
    std::string seedDomain;   // DNS base of the dynamic seeds; empty: none
    std::string vipPool;      // the VIF subnet the node's DHCP leases from, as CIDR
    // The first node's init --account-host and that node's address: the
    // account service's file names the node by the host name alone.
    std::string accountHost = {};
    std::string accountHostAddress = {};
};

// One node as the daemons' seed data names it.
struct QopSeedNode {
    std::string hit;  // 16 bytes
    std::string address;
    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
};

// The daemons' seeds: the zone's indices run from 0 to 15 (the daemons read
// the highest index through a mask), so at most this many nodes are named.
constexpr std::size_t kMaxSeedNodes = 16;

// networkId, when given: the <network-id> (its HIT and public key) that
// lets a daemon check certificates, and look for its own first one, before
// it holds a certificate.
std::string daemonMidcfgXml(const QopNetworkSpec& spec, const jelvan::JipHIT& nodeHit,
                            const jelvan::JipHostID* networkId = nullptr);
std::string seedZoneText(const QopNetworkSpec& spec, const jelvan::JipHIT& nodeHit);
// The same naming several nodes (in the order given, at most kMaxSeedNodes);
// spec's address and ports are not used for the seeds, only its names.
std::string daemonMidcfgXml(const QopNetworkSpec& spec, const std::vector<QopSeedNode>& seeds,
                            const jelvan::JipHostID* networkId);
std::string seedZoneText(const QopNetworkSpec& spec, const std::vector<QopSeedNode>& seeds);
// The node's own configuration: its identity from keyFile, its ports.
std::string nodeMidcfgXml(const QopNetworkSpec& spec, const std::string& keyFile);

// The "mycert" file of an own identity: the certificate string (its
// certificate datum's DHT_DATUM parameter and the signer's HOST_ID
// parameter) as lower-case hex in the text, the identity's and the signer's
// HITs in IPv6 form and the issue and end dates as readable attributes.
std::string myCertXml(const jelvan::JipHIT& own, const std::string& name, const jelvan::JipHIT& signer,
                      const std::string& certString, const std::string& issued, const std::string& expired);

// The account service's address file ("account-service"): one line of one
// or more "https://HOST:PORT/" separated by blanks, the clients trying them
// in order. A network of one node names it alone, as files written before
// there were several did.
struct QopServiceUrl {
    std::string host;
    std::uint16_t port = 0;
};
// The URLs of the file's first line; false when there is none or one is
// not such a URL.
bool parseAccountServiceUrls(const std::string& text, std::vector<QopServiceUrl>& urls);
// The file naming every node of addresses: the URLs of current in their
// order, less those of an address no longer among them, then one for each
// address not named yet (the port of current's first URL). A host name
// (the first node's --account-host) stays; while current has it, it names
// the node at hostAddress (that node gets no second URL). Empty when current
// cannot be read.
std::string accountServiceText(const std::string& current, const std::vector<std::string>& addresses,
                               const std::string& host = {}, const std::string& hostAddress = {});

// Plain names only: a network name becomes a directory, a user name a key.
bool isPlainName(const std::string& name);
bool isIPv4(const std::string& text);

}  // namespace qbxop
