#pragma once
// One operator node's directory and what the operator's commands do to it.
//
//   DIR/operator.xml            the network's settings (<operator network=...
//                               address=... udp-port=... tcp-port=...
//                               seed-domain=... node=HIT network-id=HIT
//                               news=HIT epoch=SECONDS vip-pool=CIDR/>)
//   DIR/keys/{node,network,news}.key
//                               the three identities' private keys, mode
//                               0600, as <mykey name=... HIT=...>text</mykey>
//                               (the key file jprconfig reads)
//   DIR/node/midcfg.xml         the node's own configuration (its identity,
//                               its ports), read by jprconfig when it runs
//   DIR/node/mycert.xml         the node's own host certificate ("mycert")
//   DIR/store.db                the datum store (SQLite, WAL), unless
//                               operator.xml names a shared one: store=
//                               (a PostgreSQL URI without a password) or
//                               store-file= (a file, mode 0600, holding the
//                               connection string)
//   DIR/domains/NETWORK/midcfg.xml  the daemons' domain configuration
//   DIR/domains/NETWORK/news-publisher  the news publisher's HIT, which
//                               the daemons read beside midcfg.xml
//   DIR/operator.lock           held by the running node (its pid inside)
//   DIR/node.status             what the running node last counted
//   DIR/dns/SEEDDOMAIN.zone     the dynamic seeds' zone, with a seed domain
//
// The identities: the node (role server: seed and storing peer, the HIT
// daemons link to), the network identity (signs host certificates under
// "JCT-" + HIT) and the news publisher (puts "news." + its domain
// identifier). Their public-key datums and every datum the commands make
// are saved into the node's own store through the storing peer's checks.
//
// Network time: the node is the clock the daemons adopt (EPOCH_TIME from a
// configured seed), and a daemon's clock starts at 0 and takes at most five
// years in its first step. So the network counts its own time from "epoch"
// (a wall-clock second a day before init), and every datum time here is
// network time: networkNowUs(wall clock). A directory without "epoch"
// counts from 1970.
//
// Several nodes of one network share a PostgreSQL store: init records it
// and registers the first node; join makes another node from the first
// one's directory (the network and news identities, the epoch, the pool and
// the store copied; a node key, address and ports of its own, its own VIP
// claimed in the shared lease table, its certificate signed by the network
// identity). Every node is registered in the store; the domain files name
// every registered node as a seed (writeDomainFiles).
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "JipMyHostID.h"
#include "JtvVal_DHT_DATUM.h"
#include "QopDomainFiles.h"
#include "QopStore.h"
#include "QopVipPool.h"

namespace qbxop {

class QopStoringPeer;

// Where a network keeps its datums. Both empty: SQLite in the directory.
struct QopStoreSetting {
    std::string uri;   // a PostgreSQL connection string without a password
    std::string file;  // a file (mode 0600) holding the connection string
    bool shared() const { return !uri.empty() || !file.empty(); }
};

// Whether a connection string carries a password (URI user info, a
// password parameter or keyword): such a string never goes on a command
// line or into operator.xml.
bool qopConninfoHasPassword(const std::string& conninfo);

class QopOperator {
public:
    // Exit codes of the commands.
    enum Result : int { kOk = 0, kFailed = 1, kUsage = 2, kExists = 3 };

    // The node's own host certificate as the node carries it.
    struct NodeCert {
        jelvan::JtvVal_DHT_DATUM::Ptr datum;  // empty: none could be had
        std::uint64_t expiryUs = 0;           // network time
        bool signedNow = false;               // a new one was signed and stored
    };

    // What the node's store holds, as its status shows it.
    struct NodeCounts {
        std::int64_t datums = 0;
        std::int64_t accounts = 0;           // private-key datums' keys ("privkey." + name)
        std::int64_t machinesCertified = 0;  // certificate keys ("JCT-" + HIT) but the node's own
        std::int64_t certificateDatums = 0;  // their rows
    };

    explicit QopOperator(const std::string& dir);

    // Makes a new network in an empty or missing directory; keyBits sizes
    // the three RSA identities; an empty spec.vipPool is kDefaultVipPool.
    // wallUs: the wall clock (the network's time starts a day before it).
    Result init(const QopNetworkSpec& spec, unsigned keyBits, std::int64_t wallUs, std::string& message,
                const QopStoreSetting& store = QopStoreSetting());
    // Makes another node of the network of the operator directory source in
    // this empty or missing directory: own address and ports from spec (its
    // other fields are the source's), the store of the source unless store
    // names one. The store must be shared.
    Result join(const std::string& source, const QopNetworkSpec& spec, unsigned keyBits, const QopStoreSetting& store,
                std::int64_t wallUs, std::string& message);
    // The domain's midcfg.xml and seed zone naming every node given as a seed
    // (rewritten only when their text changed).
    bool writeDomainFiles(const std::vector<QopNodeEntry>& nodes, std::string& message) const;
    // Takes a node that no longer beats out of the shared store's registry
    // and frees its VIP (held in the lease table): kUsage for a bad HIT,
    // kFailed when it beat within deadAfterUs of nowUs (network time) or is
    // not registered.
    Result removeNode(const std::string& hitText, std::int64_t nowUs, std::int64_t deadAfterUs,
                      std::string& message);
    // This node as the registry lists it (seenUs 0).
    QopNodeEntry selfEntry() const;
    // Reads operator.xml and the three keys; false with a message naming the
    // file that failed.
    bool load(std::string& message);
    // The store of an initialised directory (never made here: a missing or
    // foreign file is an error). dbPath empty: DIR/store.db.
    QopStore::Ptr openStore(const std::string& dbPath, std::string& message) const;

    // Times below are network time (networkNowUs).
    // An account: the user identity's private-key datum (under the
    // password) and public-key datum, as a log-in looks them up. Through
    // peer when given (the running node's); made receives the new identity.
    Result addUser(const std::string& user, const std::string& password, std::int64_t nowUs, std::string& message,
                   QopStoringPeer* peer = nullptr, jelvan::JipMyHostID::ConstPtr* made = nullptr);
    // Signs the machine's host certificate into the store; with outFile,
    // also writes it as the machine's "mycert" file.
    Result certify(const std::string& hitText, unsigned days, std::int64_t nowUs, std::string& message,
                   const std::string& outFile = std::string());
    // The same through a running storing peer (auto-certify): kExists when
    // the machine holds a certificate that lasts at least minLeftUs more.
    Result certifyHit(QopStoringPeer& peer, const jelvan::JipHIT& hit, unsigned days, std::int64_t minLeftUs,
                      std::int64_t nowUs, std::string& message);
    Result publishNews(const std::string& text, unsigned days, std::int64_t nowUs, std::string& message);

    // The node's own certificate: the longest-lasting valid one in the
    // store, or a new one (kNodeCertDays) when none lasts renewBeforeUs
    // beyond now; "mycert" is rewritten whenever a new one was signed or the
    // file is missing.
    NodeCert nodeCertificate(QopStoringPeer& peer, std::int64_t nowUs, std::int64_t renewBeforeUs,
                             std::string& message);
    // The longest-lasting valid certificate of hit in the store (empty: none).
    jelvan::JtvVal_DHT_DATUM::Ptr findCertificate(QopDatumStore& store, const jelvan::JipHIT& hit, std::int64_t nowUs,
                                                  std::uint64_t& expiryUs) const;

    // False with the store's error.
    bool countStore(QopDatumStore& store, NodeCounts& out, std::string& message) const;

    std::int64_t epochUs() const { return mEpochUs; }
    std::int64_t networkNowUs(std::int64_t wallUs) const { return wallUs - mEpochUs; }

    const QopNetworkSpec& spec() const { return mSpec; }
    const QopStoreSetting& storeSetting() const { return mStore; }
    // The store as the node's start line names it: the path, the URI or the file.
    std::string storeText(const std::string& dbPath) const;
    // The node's own VIP: its DHCP server identifier.
    std::uint32_t nodeVip() const { return mNodeVip ? mNodeVip : mPool.serverVip(); }
    // Made by init --join (it copied the network from another node).
    bool joined() const { return mJoined; }
    // The VIF subnet the node's DHCP leases from (spec().vipPool read).
    const QopVipPool& vipPool() const { return mPool; }
    const jelvan::JipMyHostID::ConstPtr& nodeId() const { return mNode; }
    const jelvan::JipMyHostID::ConstPtr& networkId() const { return mNetwork; }
    const jelvan::JipMyHostID::ConstPtr& newsId() const { return mNews; }
    std::string path(const std::string& rel) const { return mDir + "/" + rel; }
    std::string nodeMidcfgPath() const { return path("node/midcfg.xml"); }
    std::string myCertPath() const { return path("node/mycert.xml"); }
    std::string defaultDbPath() const { return path("store.db"); }
    std::string lockPath() const { return path("operator.lock"); }
    std::string statusPath() const { return path("node.status"); }

    // The account's domain identifier: user and network in lower case.
    std::string accountName(const std::string& user) const;

private:
    // What init tells the operator to do next (the directory as given).
    std::string nextStepsText(const QopNetworkSpec& spec) const;
    // Through peer when given, else through a peer on the store file.
    Result saveDatums(const jelvan::JipMyHostID& putter, const std::vector<std::string>& datums, std::int64_t nowUs,
                      std::string& message, QopStoringPeer* peer = nullptr);
    jelvan::JtvVal_DHT_DATUM::Ptr signCertificate(const jelvan::JipHIT& hit, unsigned days, std::int64_t nowUs) const;
    bool writeMyCert(const std::string& file, const jelvan::JipHIT& hit, const std::string& name,
                     const jelvan::JtvVal_DHT_DATUM& cert, std::string& message) const;
    bool writeKey(const std::string& file, const jelvan::JipMyHostID& id, std::string& message) const;
    jelvan::JipMyHostID::ConstPtr readKey(const std::string& file, std::string& message) const;

    std::string mDir;
    QopNetworkSpec mSpec;
    QopVipPool mPool;
    jelvan::JipMyHostID::ConstPtr mNode, mNetwork, mNews;
    std::int64_t mEpochUs = 0;  // the wall clock at network time 0
    QopStoreSetting mStore;
    std::uint32_t mNodeVip = 0;  // 0: the pool's first address
    bool mJoined = false;

    // operator.xml of this directory, as init and join write it.
    std::string operatorXml() const;
    // A shared store made or opened for init and join.
    QopStore::Ptr openSharedStore(bool create, std::string& message) const;
    // The lowest pool address without a lease row, claimed for this node
    // for ever; 0 with a message when none could be.
    std::uint32_t claimNodeVip(QopLeaseStore& store, std::string& message) const;
};

}  // namespace qbxop
