#pragma once
// One operator node's directory and what the operator's commands do to it.
//
//   DIR/operator.xml            the network's settings (<operator network=...
//                               address=... udp-port=... tcp-port=...
//                               seed-domain=... node=HIT network-id=HIT
//                               news=HIT/>)
//   DIR/keys/{node,network,news}.key
//                               the three identities' private keys, mode
//                               0600, as <mykey name=... HIT=...>text</mykey>
//                               (the key file jprconfig reads)
//   DIR/node/midcfg.xml         the node's own configuration (its identity,
//                               its ports), read by jprconfig when it runs
//   DIR/store.db                the datum store (SQLite, WAL)
//   DIR/domains/NETWORK/midcfg.xml  the daemons' domain configuration
//   DIR/dns/SEEDDOMAIN.zone     the dynamic seeds' zone, with a seed domain
//
// The identities: the node (role server: seed and storing peer, the HIT
// daemons link to), the network identity (signs host certificates under
// "JCT-" + HIT) and the news publisher (puts "news." + its domain
// identifier). Their public-key datums and every datum the commands make
// are saved into the node's own store through the storing peer's checks.
#include <cstdint>
#include <string>

#include "JipMyHostID.h"
#include "QopDomainFiles.h"
#include "QopStore.h"

namespace qbxop {

class QopOperator {
public:
    // Exit codes of the commands.
    enum Result : int { kOk = 0, kFailed = 1, kUsage = 2, kExists = 3 };

    explicit QopOperator(const std::string& dir);

    // Makes a new network in an empty or missing directory; keyBits sizes
    // the three RSA identities.
    Result init(const QopNetworkSpec& spec, unsigned keyBits, std::int64_t nowUs, std::string& message);
    // Reads operator.xml and the three keys; false with a message naming the
    // file that failed.
    bool load(std::string& message);
    // The store of an initialised directory (never made here: a missing or
    // foreign file is an error). dbPath empty: DIR/store.db.
    QopStore::Ptr openStore(const std::string& dbPath, std::string& message) const;

    // An account: the user identity's private-key datum (under the
    // password) and public-key datum, as a log-in looks them up.
    Result addUser(const std::string& user, const std::string& password, std::int64_t nowUs, std::string& message);
    Result certify(const std::string& hitText, unsigned days, std::int64_t nowUs, std::string& message);
    Result publishNews(const std::string& text, unsigned days, std::int64_t nowUs, std::string& message);

    const QopNetworkSpec& spec() const { return mSpec; }
    const jelvan::JipMyHostID::ConstPtr& nodeId() const { return mNode; }
    const jelvan::JipMyHostID::ConstPtr& networkId() const { return mNetwork; }
    const jelvan::JipMyHostID::ConstPtr& newsId() const { return mNews; }
    std::string path(const std::string& rel) const { return mDir + "/" + rel; }
    std::string nodeMidcfgPath() const { return path("node/midcfg.xml"); }
    std::string defaultDbPath() const { return path("store.db"); }

    // The account's domain identifier: user and network in lower case.
    std::string accountName(const std::string& user) const;

private:
    Result saveDatums(const jelvan::JipMyHostID& putter, const std::vector<std::string>& datums, std::int64_t nowUs,
                      std::string& message);
    bool writeKey(const std::string& file, const jelvan::JipMyHostID& id, std::string& message) const;
    jelvan::JipMyHostID::ConstPtr readKey(const std::string& file, std::string& message) const;

    std::string mDir;
    QopNetworkSpec mSpec;
    jelvan::JipMyHostID::ConstPtr mNode, mNetwork, mNews;
};

}  // namespace qbxop
