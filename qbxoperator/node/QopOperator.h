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
//   DIR/store.db                the datum store (SQLite, WAL)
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
#include <memory>
#include <cstdint>
#include <string>

#include "JipMyHostID.h"
#include "JtvVal_DHT_DATUM.h"
#include "QopDomainFiles.h"
#include "QopStore.h"
#include "QopVipPool.h"

namespace qbxop {

class QopStoringPeer;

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
    Result init(const QopNetworkSpec& spec, unsigned keyBits, std::int64_t wallUs, std::string& message);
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
    jelvan::JtvVal_DHT_DATUM::Ptr findCertificate(QopStore& store, const jelvan::JipHIT& hit, std::int64_t nowUs,
                                                  std::uint64_t& expiryUs) const;

    // False with the store's error.
    bool countStore(QopStore& store, NodeCounts& out, std::string& message) const;

    std::int64_t epochUs() const { return mEpochUs; }
    std::int64_t networkNowUs(std::int64_t wallUs) const { return wallUs - mEpochUs; }

    const QopNetworkSpec& spec() const { return mSpec; }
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
};

}  // namespace qbxop
