#pragma once
// A load task's tables and the folds of the storing peers' answers into
// them: the got datums (unique by fingerprint, kept in arrival order, each
// with its rebuilt DHT_DATUM for verification), the fingerprints reported
// removed, the replica HITs the manifests named and the fingerprints still
// missing. The merge turns verified got datums into a load's answer.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JabDhtMsgs.h"
#include "JdbGotum.h"
#include "JipHostID.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"

namespace jelvan {

struct JdbGot {
    JdbGotum::ConstPtr gotum;
    JtvVal_DHT_DATUM::ConstPtr datum;
};

class JdbGotTable {
public:
    // False when a datum with that fingerprint is already there.
    bool insert(const JdbGot& got);
    bool contains(const std::string& fingerprint) const { return mByFprt.count(fingerprint) != 0; }
    std::size_t size() const { return mInOrder.size(); }
    bool empty() const { return mInOrder.empty(); }
    const std::vector<JdbGot>& inArrivalOrder() const { return mInOrder; }
    std::vector<JdbGot> inFingerprintOrder() const;

private:
    std::vector<JdbGot> mInOrder;
    std::map<std::string, std::size_t> mByFprt;
};

using JdbFprtSet = std::set<std::string>;
using JdbHitSet = std::set<std::string>;  // 16-byte HITs
using JdbCreators = std::map<std::string, JipHostID::ConstPtr>;  // by 16-byte HIT

class JdbGotFolds {
public:
    // A got datum from a full-datum entry of a response for key; empty
    // (noticed) when no HIT or datum can be made of it.
    static JdbGot createJdbGot(const JtvVal_DHT_GET_RESPONSE::Entry& entry, const std::string& key);
    // Folds one response in: datums into the table, removed fingerprints into
    // removed, both out of missing. The entries taken; 0 or less is an error.
    static int updateJdbGotums(const JtvVal_DHT_GET_RESPONSE& response, const std::string& key, JdbGotTable& table,
                               JdbFprtSet& removed, JdbFprtSet& missing);
    // Folds one manifest in: its replica HITs into replicas, its unknown
    // fingerprints into missing. The fingerprints listed, -1 when unreadable.
    static int updateGotFingerprints(const JtvVal_DHT_GET_MANIFEST& manifest, JdbHitSet& replicas,
                                     const JdbGotTable& table, const JdbFprtSet& removed, JdbFprtSet& missing);

    // Whether a got datum verifies: its creator is known, its signature and
    // putter match the creator, and a removal's token is long enough.
    static bool isVerified(const JdbGot& got, const JdbCreators& creators);
    // The creator a got datum carries itself: its own public-key datum.
    static JipHostID::ConstPtr selfCreator(const JdbGot& got);

    // A load's answer from verified got datums: per PNVK hash the copy that
    // expires last (TTL 0 never expires; equal expiry: the first got); every
    // datum whose removal token verifies against it is hidden; the nonces of
    // all non-removal datums, hidden ones included.
    static void applyRemoveDatums(const std::vector<JdbGot>& verified, const JdbCreators& creators,
                                  JabDhtLoadResp::GotumList& out, JabDhtLoadResp::NonceSet& nonces);
};

}  // namespace jelvan
