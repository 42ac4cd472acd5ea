#include "QopOperator.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

#include "JctUtils.h"
#include "JdbKeyDatums.h"
#include "JprLog.h"
#include "JtvVal_HOST_ID.h"
#include "QopFiles.h"
#include "QopOpConstants.h"
#include "QopPgStore.h"
#include "QopSqliteStore.h"
#include "QopDhcpConstants.h"
#include "QopStoringPeer.h"
#include "XMLNode.h"

namespace qbxop {

using namespace jelvan;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string bytesOf(const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); }

// XML attribute text: the values we write are plain names, HITs and numbers,
// but escape anyway so a file never breaks.
std::string esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
    return o;
}

bool readPort(const char* text, std::uint16_t& port) {
    if (!text) return true;
    const std::string t(text);
    if (t.empty() || t.size() > 5 || !std::all_of(t.begin(), t.end(), ::isdigit)) return false;
    const unsigned long v = std::stoul(t);
    if (v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

bool readEpoch(const char* text, std::int64_t& epochUs) {
    if (!text) return true;  // a network made before it counted from 1970
    const std::string t(text);
    if (t.empty() || t.size() > 12 || !std::all_of(t.begin(), t.end(), ::isdigit)) return false;
    epochUs = static_cast<std::int64_t>(std::stoll(t)) * 1000000;
    return true;
}

// A time of the network as readable UTC text (the "mycert" dates).
std::string utcText(std::int64_t epochUs, std::int64_t networkUs) {
    namespace pt = boost::posix_time;
    static const pt::ptime unixEpoch(boost::gregorian::date(1970, 1, 1));
    return pt::to_simple_string(unixEpoch + pt::microseconds(epochUs + networkUs));
}

std::string hitBytes(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), JipHIT::kBytes); }

bool storeUriRefused(const QopStoreSetting& store, std::string& message) {
    if (!qopConninfoHasPassword(store.uri)) return false;
    message = "the store's password never goes on a command line: put the connection string in a file "
              "readable by you only (--store-file FILE), or the password in ~/.pgpass";
    return true;
}

bool nodeAddressRefused(const QopNetworkSpec& spec, std::string& message) {
    if (!isIPv4(spec.address)) {
        message = "bad address '" + spec.address + "': an IPv4 address is needed";
        return true;
    }
    if (spec.udpPort == 0 && spec.tcpPort == 0) {
        message = "the node needs a UDP or a TCP port";
        return true;
    }
    return false;
}

// Later certificates carry larger nonces, so the newest wins a merge.
std::int32_t certNonce(std::int64_t nowUs) { return static_cast<std::int32_t>((nowUs / 1000000) & 0x7FFFFFFF); }

}  // namespace

bool qopConninfoHasPassword(const std::string& conninfo) {
    const std::string t = lower(conninfo);
    // Keyword form (password=...) and a URI's query (?password=...).
    for (std::size_t at = t.find("password"); at != std::string::npos; at = t.find("password", at + 1)) {
        std::size_t i = at + 8;
        while (i < t.size() && t[i] == ' ') ++i;
        const bool startsWord = at == 0 || t[at - 1] == ' ' || t[at - 1] == '?' || t[at - 1] == '&';
        if (startsWord && i < t.size() && t[i] == '=') return true;
    }
    // URI user info: scheme://user:password@host
    const std::size_t scheme = t.find("://");
    if (scheme == std::string::npos) return false;
    const std::size_t hostAt = t.find_first_of("/?", scheme + 3);
    const std::string authority =
        t.substr(scheme + 3, hostAt == std::string::npos ? std::string::npos : hostAt - scheme - 3);
    const std::size_t atSign = authority.rfind('@');
    return atSign != std::string::npos && authority.substr(0, atSign).find(':') != std::string::npos;
}

QopOperator::QopOperator(const std::string& dir) : mDir(dir) {}

std::string QopOperator::operatorXml() const {
    std::string xml = "<?xml version=\"1.0\"?>\n<operator network=\"" + esc(mSpec.network) + "\" address=\"" +
                      esc(mSpec.address) + "\" udp-port=\"" + std::to_string(mSpec.udpPort) + "\" tcp-port=\"" +
                      std::to_string(mSpec.tcpPort) + "\" seed-domain=\"" + esc(mSpec.seedDomain) + "\" node=\"" +
                      to_string(*mNode->refHITPtr()) + "\" network-id=\"" + to_string(*mNetwork->refHITPtr()) +
                      "\" news=\"" + to_string(*mNews->refHITPtr()) + "\" epoch=\"" +
                      std::to_string(mEpochUs / 1000000) + "\" vip-pool=\"" + mSpec.vipPool + "\"";
    if (!mStore.uri.empty()) xml += " store=\"" + esc(mStore.uri) + "\"";
    if (!mStore.file.empty()) xml += " store-file=\"" + esc(mStore.file) + "\"";
    if (mNodeVip) xml += " node-vip=\"" + qopIpText(mNodeVip) + "\"";
    if (!mSpec.accountHost.empty())
        xml += " account-host=\"" + esc(mSpec.accountHost) + "\" account-host-address=\"" +
               esc(mSpec.accountHostAddress) + "\"";
    if (mJoined) xml += " joined=\"yes\"";
    return xml + "/>\n";
}

QopNodeEntry QopOperator::selfEntry() const {
    QopNodeEntry e;
    if (mNode) e.hit = hitBytes(*mNode->refHITPtr());
    e.address = mSpec.address;
    e.udpPort = mSpec.udpPort;
    e.tcpPort = mSpec.tcpPort;
    e.vip = nodeVip();
    return e;
}

std::string QopOperator::storeText(const std::string& dbPath) const {
    if (!dbPath.empty()) return dbPath;
    if (!mStore.uri.empty()) return mStore.uri;
    if (!mStore.file.empty()) return "the connection string in " + mStore.file;
    return defaultDbPath();
}

QopStore::Ptr QopOperator::openSharedStore(bool create, std::string& message) const {
    std::string conninfo = mStore.uri;
    if (!mStore.file.empty() && !QopPgStore::conninfoFromFile(mStore.file, conninfo, message)) return {};
    return QopPgStore::open(conninfo, create, message);
}

bool QopOperator::writeDomainFiles(const std::vector<QopNodeEntry>& nodes, std::string& message) const {
    std::vector<QopSeedNode> seeds;
    for (const QopNodeEntry& n : nodes) {
        if (n.hit.size() != JipHIT::kBytes || !isIPv4(n.address)) continue;
        QopSeedNode seed;
        seed.hit = n.hit;
        seed.address = n.address;
        seed.udpPort = n.udpPort;
        seed.tcpPort = n.tcpPort;
        seeds.push_back(seed);
    }
    if (seeds.empty()) {
        message = "no node to name as a seed";
        return false;
    }
    auto replaceIfChanged = [&message](const std::string& file, const std::string& text) {
        std::string old, ignored;
        if (qopReadFile(file, old, ignored) && old == text) return true;
        return qopReplaceFile(file, text, kPublicFileMode, message);
    };
    // Every node serves accounts: the clients try each in turn. Written
    // before midcfg.xml, so that whoever sees the new seeds finds it too.
    const std::string service = path("domains/" + mSpec.network + "/account-service");
    std::string current, ignored;
    if (qopExists(service) && qopReadFile(service, current, ignored)) {
        std::vector<std::string> addresses;
        for (const QopSeedNode& n : seeds) addresses.push_back(n.address);
        const std::string text = accountServiceText(current, addresses, mSpec.accountHost, mSpec.accountHostAddress);
        if (!text.empty() && !replaceIfChanged(service, text)) return false;
    }
    if (!replaceIfChanged(path("domains/" + mSpec.network + "/midcfg.xml"),
                          daemonMidcfgXml(mSpec, seeds, mNetwork.get())))
        return false;
    return mSpec.seedDomain.empty() ||
           replaceIfChanged(path("dns/" + mSpec.seedDomain + ".zone"), seedZoneText(mSpec, seeds));
}

std::uint32_t QopOperator::claimNodeVip(QopLeaseStore& store, std::string& message) const {
    std::vector<QopLease> leases;
    if (!store.loadLeases(leases)) {
        message = "cannot read the DHCP leases: " + store.lastError();
        return 0;
    }
    std::set<std::uint32_t> taken;
    for (const QopLease& l : leases) taken.insert(l.addr);
    const std::string hit = hitBytes(*mNode->refHITPtr());
    // Held by the node's HIT for ever: the DHCP servers of every node pass it by.
    for (std::uint32_t a = mPool.firstLease(); a != 0 && a <= mPool.lastLease(); ++a) {
        if (taken.count(a)) continue;
        bool conflict = false;
        if (store.claimLease(QopLease{a, hit, QopLease::kBound, INT64_MAX}, std::nullopt, std::nullopt, conflict)) {
            return a;
        }
        if (!conflict) {
            message = "cannot claim a VIP for the node: " + store.lastError();
            return 0;
        }
    }
    message = "the VIP pool " + mPool.text() + " has no address left for another node";
    return 0;
}

std::string QopOperator::accountName(const std::string& user) const { return lower(user) + "." + lower(mSpec.network); }

bool QopOperator::writeKey(const std::string& file, const JipMyHostID& id, std::string& message) const {
    const auto text = id.getPrivKeyStrPtr(JipMyHostID::getBuiltinPassphrase());
    if (!text) {
        message = "cannot export the key of " + id.domainIdStr();
        return false;
    }
    const std::string xml = "<?xml version=\"1.0\"?>\n<mykey name=\"" + esc(id.domainIdStr()) + "\" HIT=\"" +
                            to_string(*id.refHITPtr()) + "\">" + *text + "</mykey>\n";
    return qopWriteFile(path(file), xml, kKeyFileMode, false, message);
}

JipMyHostID::ConstPtr QopOperator::readKey(const std::string& file, std::string& message) const {
    const std::string p = path(file);
    std::string err;
    const XMLNode top = XMLNode::openFile(p, "mykey", err);
    const char* text = top.isEmpty() ? nullptr : top.getText();
    const char* name = top.isEmpty() ? nullptr : top.getAttribute("name");
    if (!text || !name) {
        message = "cannot read key file '" + p + "'" + (err.empty() ? std::string() : ": " + err);
        return {};
    }
    const auto id = JipMyHostID::createFromPrivKeyStr(name, text, false, JipMyHostID::getBuiltinPassphrase());
    if (!id) {
        message = "cannot open the key in '" + p + "'";
        return {};
    }
    if (const char* hit = top.getAttribute("HIT")) {
        if (lower(hit) != lower(to_string(*id->refHITPtr()))) {
            message = "key file '" + p + "' does not hold the HIT it names";
            return {};
        }
    }
    return id;
}

QopOperator::Result QopOperator::init(const QopNetworkSpec& spec, unsigned keyBits, std::int64_t wallUs,
                                      std::string& message, const QopStoreSetting& store) {
    if (storeUriRefused(store, message)) return kUsage;
    if (!isPlainName(spec.network)) {
        message = "bad network name '" + spec.network + "': use a-z, 0-9, '.', '-' and '_'";
        return kUsage;
    }
    if (nodeAddressRefused(spec, message)) return kUsage;
    if (!spec.seedDomain.empty() && !isPlainName(spec.seedDomain)) {
        message = "bad seed domain '" + spec.seedDomain + "'";
        return kUsage;
    }
    QopVipPool pool;
    if (!QopVipPool::parse(spec.vipPool.empty() ? kDefaultVipPool : spec.vipPool, pool, message)) return kUsage;
    if (qopExists(path("operator.xml"))) {
        message = "'" + mDir + "' holds a network already (" + path("operator.xml") + ")";
        return kExists;
    }
    for (const char* d : {"", "/keys", "/node", "/domains/", "/dns"}) {
        const std::string sub = std::string(d) == "/domains/" ? "/domains/" + spec.network : d;
        if (!qopMakeDirs(mDir + sub, kDirMode, message)) return kFailed;
    }
    mSpec = spec;
    mSpec.vipPool = pool.text();
    mSpec.accountHostAddress = spec.accountHost.empty() ? std::string() : spec.address;
    mPool = pool;
    mStore = store;
    mEpochUs = (wallUs - kEpochLeadUs) / 1000000 * 1000000;
    // A shared store serves one network: another node of it joins instead.
    if (mStore.shared()) {
        const QopStore::Ptr shared = openSharedStore(true, message);
        if (!shared) return kFailed;
        std::vector<QopNodeEntry> nodes;
        if (!shared->loadNodes(nodes)) {
            message = "cannot read the store's nodes: " + shared->lastError();
            return kFailed;
        }
        if (!nodes.empty()) {
            message = "the store holds a network already (" + std::to_string(nodes.size()) +
                      " nodes): make another node of it with init --join";
            return kExists;
        }
    }
    const std::int64_t nowUs = networkNowUs(wallUs);
    const std::uint32_t bytes = keyBits / 8;
    mNode = JipMyHostID::createRandom(bytes, ALG_RSA, 3, "", "node." + lower(spec.network));
    mNetwork = JipMyHostID::createRandom(bytes, ALG_RSA, 3, "", "network." + lower(spec.network));
    mNews = JipMyHostID::createRandom(bytes, ALG_RSA, 3, "", "news." + lower(spec.network));
    if (!mNode || !mNetwork || !mNews) {
        message = "cannot generate the operator's identities";
        return kFailed;
    }
    if (!writeKey("keys/node.key", *mNode, message) || !writeKey("keys/network.key", *mNetwork, message) ||
        !writeKey("keys/news.key", *mNews, message))
        return kFailed;
    if (!qopWriteFile(path("node/midcfg.xml"), nodeMidcfgXml(spec, "../keys/node.key"), kPublicFileMode, false,
                      message) ||
        !qopWriteFile(path("domains/" + spec.network + "/midcfg.xml"), daemonMidcfgXml(mSpec, *mNode->refHITPtr(), mNetwork.get()),
                      kPublicFileMode, false, message))
        return kFailed;
    if (!spec.seedDomain.empty() &&
        !qopWriteFile(path("dns/" + spec.seedDomain + ".zone"), seedZoneText(spec, *mNode->refHITPtr()),
                      kPublicFileMode, false, message))
        return kFailed;
    std::string err;
    if (!mStore.shared() && !QopSqliteStore::open(defaultDbPath(), true, err)) {
        message = err;
        return kFailed;
    }
    // The public keys of the three identities, so daemons can check what they sign.
    for (const auto& id : {mNode, mNetwork, mNews}) {
        const auto d = JdbKeyDatums::createPubKeyDatum(*id, nowUs);
        if (!d) {
            message = "cannot sign the public-key datum of " + id->domainIdStr();
            return kFailed;
        }
        const Result r = saveDatums(*id, {bytesOf(*d)}, nowUs, message);
        if (r != kOk) return r;
    }
    // The node's own certificate, so that daemons that check certificates link to it.
    {
        const QopStore::Ptr store = openStore("", message);
        if (!store) return kFailed;
        QopStoringPeer peer(store, mNode->refHITPtr());
        if (!nodeCertificate(peer, nowUs, 0, message).datum) return kFailed;
        // The node in the registry, where the nodes that join find it.
        if (!store->putNode(selfEntry())) {
            message = "cannot register the node in the store: " + store->lastError();
            return kFailed;
        }
    }
    // The machines show the news of this publisher (their domain directory's "news-publisher").
    if (!qopWriteFile(path("domains/" + spec.network + "/" + kNewsPublisherFile),
                      to_string(*mNews->refHITPtr()) + "\n", kPublicFileMode, false, message))
        return kFailed;
    // Written last: a directory without it is not a network yet, and init may run again.
    if (!qopWriteFile(path("operator.xml"), operatorXml(), kPublicFileMode, true, message)) return kFailed;
    message = "network '" + spec.network + "' made in " + mDir + "; node HIT " + to_string(*mNode->refHITPtr()) +
              ", network identity " + to_string(*mNetwork->refHITPtr()) + "\n" + nextStepsText(spec);
    return kOk;
}

QopOperator::Result QopOperator::join(const std::string& source, const QopNetworkSpec& spec, unsigned keyBits,
                                      const QopStoreSetting& store, std::int64_t wallUs, std::string& message) {
    if (storeUriRefused(store, message)) return kUsage;
    if (nodeAddressRefused(spec, message)) return kUsage;
    if (qopExists(path("operator.xml"))) {
        message = "'" + mDir + "' holds a network already (" + path("operator.xml") + ")";
        return kExists;
    }
    QopOperator src(source);
    if (!src.load(message)) {
        message = "cannot join the network of '" + source + "': " + message;
        return kFailed;
    }
    mStore = store.shared() ? store : src.mStore;
    if (!mStore.shared()) {
        message = "the network of '" + source + "' keeps its datums in SQLite, which one node alone uses: "
                  "several nodes share a PostgreSQL store (init --store or --store-file)";
        return kUsage;
    }
    mSpec = src.mSpec;
    mSpec.address = spec.address;
    mSpec.udpPort = spec.udpPort;
    mSpec.tcpPort = spec.tcpPort;
    mPool = src.mPool;
    mEpochUs = src.mEpochUs;
    mNetwork = src.mNetwork;
    mNews = src.mNews;
    mJoined = true;
    const QopStore::Ptr shared = openSharedStore(false, message);
    if (!shared) return kFailed;
    std::vector<QopNodeEntry> nodes;
    if (!shared->loadNodes(nodes)) {
        message = "cannot read the store's nodes: " + shared->lastError();
        return kFailed;
    }
    const std::string srcHit = hitBytes(*src.mNode->refHITPtr());
    if (std::none_of(nodes.begin(), nodes.end(), [&srcHit](const QopNodeEntry& n) { return n.hit == srcHit; })) {
        message = "the store does not list the node of '" + source + "': it is not the store of network '" +
                  mSpec.network + "'";
        return kFailed;
    }
    for (const std::string& d : {std::string(), std::string("/keys"), std::string("/node"),
                                 "/domains/" + mSpec.network, std::string("/dns")}) {
        if (!qopMakeDirs(mDir + d, kDirMode, message)) return kFailed;
    }
    const std::int64_t nowUs = networkNowUs(wallUs);
    mNode = JipMyHostID::createRandom(keyBits / 8, ALG_RSA, 3, "", "node." + lower(mSpec.network));
    if (!mNode) {
        message = "cannot generate the node's identity";
        return kFailed;
    }
    if (!writeKey("keys/node.key", *mNode, message) || !writeKey("keys/network.key", *mNetwork, message) ||
        !writeKey("keys/news.key", *mNews, message))
        return kFailed;
    mNodeVip = claimNodeVip(*shared, message);
    if (!mNodeVip) return kFailed;
    if (!qopWriteFile(path("node/midcfg.xml"), nodeMidcfgXml(mSpec, "../keys/node.key"), kPublicFileMode, false,
                      message))
        return kFailed;
    const auto pub = JdbKeyDatums::createPubKeyDatum(*mNode, nowUs);
    if (!pub) {
        message = "cannot sign the public-key datum of " + mNode->domainIdStr();
        return kFailed;
    }
    QopStoringPeer peer(shared, mNode->refHITPtr());
    Result r = saveDatums(*mNode, {bytesOf(*pub)}, nowUs, message, &peer);
    if (r != kOk) return r;
    if (!nodeCertificate(peer, nowUs, 0, message).datum) return kFailed;
    nodes.clear();  // the store appends what it reads
    if (!shared->putNode(selfEntry()) || !shared->loadNodes(nodes)) {
        message = "cannot register the node in the store: " + shared->lastError();
        return kFailed;
    }
    // What the daemons read beside midcfg.xml is the network's, as the first node wrote it
    // (account-service then names this node too).
    for (const char* f : {kNewsPublisherFile, "account-ca.pem", "account-service"}) {
        const std::string from = src.path("domains/" + mSpec.network + "/" + f);
        std::string text;
        if (!qopExists(from)) continue;
        if (!qopReadFile(from, text, message) ||
            !qopWriteFile(path("domains/" + mSpec.network + "/" + f), text, kPublicFileMode, false, message))
            return kFailed;
    }
    if (!writeDomainFiles(nodes, message)) return kFailed;
    if (!qopWriteFile(path("operator.xml"), operatorXml(), kPublicFileMode, true, message)) return kFailed;
    message = "node " + to_string(*mNode->refHITPtr()) + " of network '" + mSpec.network + "' made in " + mDir +
              " (VIP " + qopIpText(mNodeVip) + "); the store lists " + std::to_string(nodes.size()) +
              " nodes\nNext steps:\n  1. serve it: qubrix-operator run --dir " + mDir +
              "\n  2. copy " + path("domains/" + mSpec.network) +
              " to the machines: it names every node as a seed (each running node rewrites its own copy when "
              "the nodes change)";
    return kOk;
}

QopOperator::Result QopOperator::removeNode(const std::string& hitText, std::int64_t nowUs, std::int64_t deadAfterUs,
                                            std::string& message) {
    if (hitText.size() != 32 || !std::all_of(hitText.begin(), hitText.end(), ::isxdigit)) {
        message = "bad HIT '" + hitText + "': 32 hexadecimal digits are needed";
        return kUsage;
    }
    if (!mStore.shared()) {
        message = "the network of '" + mDir + "' has one node: its store is not shared";
        return kUsage;
    }
    const QopStore::Ptr store = openStore("", message);
    if (!store) return kFailed;
    const std::string hit = hitBytes(*JipHIT::create(hitText));
    std::vector<QopNodeEntry> nodes;
    if (!store->loadNodes(nodes)) {
        message = "cannot read the store's nodes: " + store->lastError();
        return kFailed;
    }
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&hit](const QopNodeEntry& n) { return n.hit == hit; });
    if (it == nodes.end()) {
        message = "no node " + hitText + " in the store";
        return kFailed;
    }
    if (nowUs - it->seenUs <= deadAfterUs) {
        message = "the node " + hitText + " runs (its last heartbeat is recent): stop it first";
        return kFailed;
    }
    // Its VIP goes back to the pool: the row held for ever ends now.
    std::vector<QopLease> leases;
    if (!store->loadLeases(leases)) {
        message = "cannot read the DHCP leases: " + store->lastError();
        return kFailed;
    }
    for (const QopLease& l : leases) {
        if (l.hit != hit) continue;
        bool conflict = false;
        if (!store->claimLease(QopLease{l.addr, hit, l.state, nowUs}, l, std::nullopt, conflict)) {
            message = "cannot free the node's VIP " + qopIpText(l.addr) + ": " +
                      (conflict ? std::string("it changed meanwhile") : store->lastError());
            return kFailed;
        }
    }
    if (!store->putLinks(hit, {}) || !store->removeNode(hit)) {
        message = "cannot remove the node: " + store->lastError();
        return kFailed;
    }
    message = "node " + hitText + " removed from the store (" + std::to_string(nodes.size() - 1) +
              " left); the running nodes rewrite their domain files";
    return kOk;
}

bool QopOperator::countStore(QopDatumStore& store, NodeCounts& out, std::string& message) const {
    out = NodeCounts();
    std::int64_t accountRows = 0, certKeys = 0, certRows = 0;
    out.datums = store.rowCount();
    if (out.datums < 0 || !store.countPrefix(kAccountKeyPrefix, out.accounts, accountRows) ||
        !store.countPrefix(kCertKeyPrefix, certKeys, certRows)) {
        message = "cannot count the datums: " + store.lastError();
        return false;
    }
    // The node's own certificate is not a machine's.
    std::vector<QopRow> own;
    if (mNode && !store.loadKey(kCertKeyPrefix + to_string(*mNode->refHITPtr()), own)) {
        message = "cannot count the datums: " + store.lastError();
        return false;
    }
    out.machinesCertified = certKeys - (own.empty() ? 0 : 1);
    out.certificateDatums = certRows - static_cast<std::int64_t>(own.size());
    return true;
}

std::string QopOperator::nextStepsText(const QopNetworkSpec& spec) const {
    const std::string domain = path("domains/" + spec.network);
    std::string t = "Next steps:\n"
                    "  1. add accounts: qubrix-operator add-user USER --dir " + mDir + "\n"
                    "  2. serve the network: qubrix-operator run --dir " + mDir + " --auto-certify\n";
    // The unit's instances live in one place: name the instance only there.
    const std::string unitBase = kServiceDirBase;
    if (mDir.size() > unitBase.size() && mDir.compare(0, unitBase.size(), unitBase) == 0 &&
        isPlainName(mDir.substr(unitBase.size()))) {
        t += "     or as a service: systemctl enable --now qubrix-operator@" + mDir.substr(unitBase.size()) + "\n";
    }
    t += "  3. on each machine, copy " + domain + " (midcfg.xml, " + kNewsPublisherFile +
         ", account-ca.pem, account-service) into the networks directory of its qubrix installation, owned by root,\n";
    // The TAP helpers put a user's VIP on only inside the machine's VIP
    // ranges, which hold the default pool alone as installed.
    if (!spec.vipPool.empty() && spec.vipPool != kDefaultVipPool) {
        t += "     add the VIP pool " + spec.vipPool + " as a line to its vip-ranges (beside the networks directory),\n";
    }
    t += "     then log in with: QUBRIX_NETWORK=" + spec.network + " qubrix-cli start USER";
    if (!spec.seedDomain.empty()) {
        t += "\n  4. serve the zone " + path("dns/" + spec.seedDomain + ".zone") + " on the DNS of " + spec.seedDomain;
    }
    return t;
}

bool QopOperator::load(std::string& message) {
    std::string err;
    const XMLNode top = XMLNode::openFile(path("operator.xml"), "operator", err);
    if (top.isEmpty()) {
        message = "cannot read '" + path("operator.xml") + "' (not an operator directory?)" +
                  (err.empty() ? std::string() : ": " + err);
        return false;
    }
    const char* net = top.getAttribute("network");
    const char* addr = top.getAttribute("address");
    mSpec.network = net ? net : "";
    mSpec.address = addr ? addr : "";
    if (const char* sd = top.getAttribute("seed-domain")) mSpec.seedDomain = sd;
    const char* accountHost = top.getAttribute("account-host");
    const char* accountHostAddress = top.getAttribute("account-host-address");
    if (accountHost && accountHostAddress && isIPv4(accountHostAddress)) {
        mSpec.accountHost = accountHost;
        mSpec.accountHostAddress = accountHostAddress;
    }
    // A network made before pools were set at init has the default one.
    const char* pool = top.getAttribute("vip-pool");
    mSpec.vipPool = pool ? pool : kDefaultVipPool;
    if (!isPlainName(mSpec.network) || !isIPv4(mSpec.address) ||
        !readPort(top.getAttribute("udp-port"), mSpec.udpPort) ||
        !readPort(top.getAttribute("tcp-port"), mSpec.tcpPort) || !readEpoch(top.getAttribute("epoch"), mEpochUs)) {
        message = "bad settings in '" + path("operator.xml") + "'";
        return false;
    }
    std::string why;
    if (!QopVipPool::parse(mSpec.vipPool, mPool, why)) {
        message = "bad settings in '" + path("operator.xml") + "': " + why;
        return false;
    }
    if (const char* uri = top.getAttribute("store")) mStore.uri = uri;
    if (const char* file = top.getAttribute("store-file")) mStore.file = file;
    mJoined = top.getAttribute("joined") && std::string(top.getAttribute("joined")) == "yes";
    mNodeVip = 0;
    if (const char* vip = top.getAttribute("node-vip")) {
        boost::system::error_code ec;
        const auto a = boost::asio::ip::make_address_v4(vip, ec);
        if (ec || !mPool.leasable(a.to_uint())) {
            message = "bad settings in '" + path("operator.xml") + "': node-vip '" + vip + "' is not in the pool";
            return false;
        }
        mNodeVip = a.to_uint();
    }
    if (qopConninfoHasPassword(mStore.uri)) {
        message = "bad settings in '" + path("operator.xml") + "': the store's URI carries a password";
        return false;
    }
    mNode = readKey("keys/node.key", message);
    if (!mNode) return false;
    mNetwork = readKey("keys/network.key", message);
    if (!mNetwork) return false;
    mNews = readKey("keys/news.key", message);
    return static_cast<bool>(mNews);
}

QopStore::Ptr QopOperator::openStore(const std::string& dbPath, std::string& message) const {
    if (dbPath.empty() && mStore.shared()) return openSharedStore(false, message);
    return QopSqliteStore::open(dbPath.empty() ? defaultDbPath() : dbPath, false, message);
}

QopOperator::Result QopOperator::saveDatums(const JipMyHostID& putter, const std::vector<std::string>& datums,
                                            std::int64_t nowUs, std::string& message, QopStoringPeer* peer) {
    std::unique_ptr<QopStoringPeer> own;
    if (!peer) {
        const QopStore::Ptr store = openStore("", message);
        if (!store) return kFailed;
        own = std::make_unique<QopStoringPeer>(store, mNode ? mNode->refHITPtr() : JipHIT::ConstPtr());
        peer = own.get();
    }
    const auto hostId = JtvVal_HOST_ID::create(putter);
    for (const std::string& d : datums) {
        std::string fp;
        const int status = peer->save(bytesOf(*hostId), d, nowUs, fp);
        if (status != 1 && status != 2) {
            message = "the store refused the datum (status " + std::to_string(status) + ")";
            return kFailed;
        }
    }
    return kOk;
}

QopOperator::Result QopOperator::addUser(const std::string& user, const std::string& password, std::int64_t nowUs,
                                         std::string& message, QopStoringPeer* peer, JipMyHostID::ConstPtr* made) {
    if (!isPlainName(lower(user)) || user.find('.') != std::string::npos) {
        message = "bad user name '" + user + "': use a-z, 0-9, '-' and '_'";
        return kUsage;
    }
    if (password.size() < kMinPasswordChars) {
        message = "the password needs at least " + std::to_string(kMinPasswordChars) + " characters";
        return kUsage;
    }
    const std::string name = accountName(user);
    const QopStore::Ptr store = peer ? peer->store() : openStore("", message);
    if (!store) return kFailed;
    std::vector<QopRow> rows;
    if (!store->loadKey(*JipHostID::getKeyStrQ_4PrivKeyDtm(name), rows)) {
        message = store->lastError();
        return kFailed;
    }
    if (std::any_of(rows.begin(), rows.end(),
                    [nowUs](const QopRow& r) { return !r.isRemoval() && r.expiryUs > nowUs; })) {
        message = "the account '" + name + "' exists already";
        return kExists;
    }
    const auto id = JipMyHostID::createRandom(kUserKeyBits / 8, ALG_RSA, 1, "", name);
    const auto priv = id ? JdbKeyDatums::createPrivKeyDatum(*id, password, nowUs) : JtvVal_DHT_DATUM::Ptr();
    const auto pub = id ? JdbKeyDatums::createPubKeyDatum(*id, nowUs) : JtvVal_DHT_DATUM::Ptr();
    if (!priv || !pub) {
        message = "cannot make the identity of '" + name + "'";
        return kFailed;
    }
    const Result r = saveDatums(*id, {bytesOf(*priv), bytesOf(*pub)}, nowUs, message, peer);
    if (r == kOk) message = "account '" + name + "' added, HIT " + to_string(*id->refHITPtr());
    if (r == kOk && made) *made = id;
    return r;
}

JtvVal_DHT_DATUM::Ptr QopOperator::signCertificate(const JipHIT& hit, unsigned days, std::int64_t nowUs) const {
    return JctUtils::createJCertDtm(*mNetwork, hit, days * 86400u, nowUs, certNonce(nowUs));
}

bool QopOperator::writeMyCert(const std::string& file, const JipHIT& hit, const std::string& name,
                              const JtvVal_DHT_DATUM& cert, std::string& message) const {
    const auto signer = JtvVal_HOST_ID::create(*mNetwork);
    if (!signer) {
        message = "cannot make the network identity's HOST_ID";
        return false;
    }
    const std::int64_t issued = cert.getCreationTime();
    const std::int64_t ends = issued + static_cast<std::int64_t>(cert.getTTL()) * 1000000;
    const std::string xml = myCertXml(hit, name, *mNetwork->refHITPtr(), bytesOf(cert) + bytesOf(*signer),
                                      utcText(mEpochUs, issued), utcText(mEpochUs, ends));
    return qopReplaceFile(file, xml, kPublicFileMode, message);
}

QopOperator::Result QopOperator::certify(const std::string& hitText, unsigned days, std::int64_t nowUs,
                                         std::string& message, const std::string& outFile) {
    if (hitText.size() != 32 || !std::all_of(hitText.begin(), hitText.end(), ::isxdigit)) {
        message = "bad HIT '" + hitText + "': 32 hexadecimal digits are needed";
        return kUsage;
    }
    if (days == 0 || days > kMaxCertDays) {
        message = "a certificate lasts 1 to " + std::to_string(kMaxCertDays) + " days";
        return kUsage;
    }
    const JipHIT::Ptr hit = JipHIT::create(hitText);
    const auto d = signCertificate(*hit, days, nowUs);
    if (!d) {
        message = "cannot sign the certificate";
        return kFailed;
    }
    const Result r = saveDatums(*mNetwork, {bytesOf(*d)}, nowUs, message);
    if (r != kOk) return r;
    if (!outFile.empty() && !writeMyCert(outFile, *hit, std::string(), *d, message)) return kFailed;
    message = "certified " + to_string(*hit) + " for " + std::to_string(days) + " days" +
              (outFile.empty() ? std::string() : "; its mycert file is " + outFile);
    return kOk;
}

JtvVal_DHT_DATUM::Ptr QopOperator::findCertificate(QopDatumStore& store, const JipHIT& hit, std::int64_t nowUs,
                                                   std::uint64_t& expiryUs) const {
    expiryUs = 0;
    std::vector<QopRow> rows;
    if (!store.loadKey(JipHostID::getJCertDtmKeyStr(hit), rows)) return {};
    const JipHIT::ConstPtr want = JipHIT::create(hit.data());
    JtvVal_DHT_DATUM::Ptr best;
    for (const QopRow& row : rows) {
        if (row.isRemoval() || row.hidden) continue;
        const auto d = JtvVal_DHT_DATUM::create(row.datum);
        std::uint64_t exp = 0;
        if (d && JctUtils::checkJCertDtm(d, want, mNetwork, exp) && exp > static_cast<std::uint64_t>(nowUs) &&
            exp > expiryUs) {
            best = d;
            expiryUs = exp;
        }
    }
    return best;
}

QopOperator::Result QopOperator::certifyHit(QopStoringPeer& peer, const JipHIT& hit, unsigned days,
                                            std::int64_t minLeftUs, std::int64_t nowUs, std::string& message) {
    std::uint64_t exp = 0;
    if (findCertificate(*peer.store(), hit, nowUs, exp) && exp >= static_cast<std::uint64_t>(nowUs + minLeftUs)) {
        message = to_string(hit) + " holds a certificate already";
        return kExists;
    }
    const auto d = signCertificate(hit, days, nowUs);
    if (!d) {
        message = "cannot sign the certificate of " + to_string(hit);
        return kFailed;
    }
    const Result r = saveDatums(*mNetwork, {bytesOf(*d)}, nowUs, message, &peer);
    if (r == kOk) message = "certified " + to_string(hit) + " for " + std::to_string(days) + " days";
    return r;
}

QopOperator::NodeCert QopOperator::nodeCertificate(QopStoringPeer& peer, std::int64_t nowUs,
                                                   std::int64_t renewBeforeUs, std::string& message) {
    NodeCert c;
    const JipHIT& me = *mNode->refHITPtr();
    c.datum = findCertificate(*peer.store(), me, nowUs, c.expiryUs);
    if (!c.datum || c.expiryUs < static_cast<std::uint64_t>(nowUs + renewBeforeUs)) {
        const auto d = signCertificate(me, kNodeCertDays, nowUs);
        if (!d) {
            message = "cannot sign the node's own certificate";
            return NodeCert();
        }
        if (saveDatums(*mNetwork, {bytesOf(*d)}, nowUs, message, &peer) != kOk) return NodeCert();
        c.datum = d;
        c.expiryUs = static_cast<std::uint64_t>(nowUs) + kNodeCertDays * 86400ull * 1000000ull;
        c.signedNow = true;
    }
    if ((c.signedNow || !qopExists(myCertPath())) &&
        !writeMyCert(myCertPath(), me, mNode->domainIdStr(), *c.datum, message)) {
        return NodeCert();
    }
    return c;
}

QopOperator::Result QopOperator::publishNews(const std::string& text, unsigned days, std::int64_t nowUs,
                                             std::string& message) {
    if (text.empty() || text.size() > kMaxNewsBytes) {
        message = "a news item holds 1 to " + std::to_string(kMaxNewsBytes) + " bytes";
        return kUsage;
    }
    if (days == 0 || days > kMaxNewsDays) {
        message = "a news item lasts 1 to " + std::to_string(kMaxNewsDays) + " days";
        return kUsage;
    }
    const auto nonce = static_cast<std::int32_t>((nowUs / 1000000) & 0x7FFFFFFF);
    const auto d = JtvVal_DHT_DATUM::create(*mNews, "news." + mNews->domainIdStr(), text, std::string(), nonce,
                                            days * 86400u, nowUs);
    if (!d) {
        message = "cannot sign the news item";
        return kFailed;
    }
    const Result r = saveDatums(*mNews, {bytesOf(*d)}, nowUs, message);
    if (r == kOk) message = "news published under 'news." + mNews->domainIdStr() + "'";
    return r;
}

}  // namespace qbxop
