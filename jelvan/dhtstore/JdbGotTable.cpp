/*
 * Turns peers' answers into a load's result in stages that share the caller's table and sets.
 * Manifests add unknown fingerprints to the missing set, and responses take them out again as
 * datums or removal reports arrive, so the two kinds of answer may come in either order. Each full
 * entry is rebuilt as a signed datum and a stored one, kept side by side. The final merge
 * dereferences both pointers and checks no signatures of datums, so its input must have passed
 * isVerified first.
 */
#include "JdbGotTable.h"

#include <algorithm>
#include <limits>

#include "JdbStoreConstants.h"
#include "JdbUtils.h"
#include "JprLog.h"

namespace jelvan {

bool JdbGotTable::insert(const JdbGot& got) {
    if (!got.gotum) return false;
    // The index is taken before the push, so it is the slot the datum is about to fill. A
    // duplicate fingerprint stops here with both containers unchanged and the first copy kept.
    if (!mByFprt.emplace(got.gotum->ref2FprtStr(), mInOrder.size()).second) return false;
    mInOrder.push_back(got);
    return true;
}

std::vector<JdbGot> JdbGotTable::inFingerprintOrder() const {
    std::vector<JdbGot> out;
    out.reserve(mByFprt.size());
    // The map walks fingerprints in ascending byte order, whatever order the datums arrived in.
    for (const auto& kv : mByFprt) out.push_back(mInOrder[kv.second]);
    return out;
}

namespace {

SigAlgorithmType mapAlgorithm(std::uint8_t a) {
    // Other values collapse to the unknown algorithm: 3 stays 3, while 4 becomes kSigAlgUnknown.
    if (a == 0 || a == 3 || a == 5) return static_cast<SigAlgorithmType>(a);
    return static_cast<SigAlgorithmType>(JdbGotum::kSigAlgUnknown);
}

std::int64_t expiryOf(const JdbGotum& g) {
    if (g.getTTL() == 0) return std::numeric_limits<std::int64_t>::max();
    // Microseconds. The cast comes before the multiplication because a TTL of 5000 s is already
    // 5000000000 us, more than 32 bits hold. Created at 5000000 with TTL 10 gives 15000000.
    return g.get2CTime() + static_cast<std::int64_t>(g.getTTL()) * 1000000;
}

}  // namespace

JdbGot JdbGotFolds::createJdbGot(const JtvVal_DHT_GET_RESPONSE::Entry& e, const std::string& key) {
    const JipHIT::ConstPtr putter =
        e.putterHit.size() == JipHIT::kBytes ? JipHIT::create(reinterpret_cast<const std::uint8_t*>(e.putterHit.data()))
                                             : JipHIT::ConstPtr();
    if (!putter) {
        JLOG_NOTICE("unable to create CreatorHIT object.\n");
        return {};
    }
    // The datum rebuilt from the entry gives the same fingerprint and PNVK
    // hash as the DHT_DATUM the putter signed, and is what gets verified.
    const SigAlgorithmType alg = mapAlgorithm(e.algorithm);
    JtvVal_DHT_DATUM::Ptr datum = JtvVal_DHT_DATUM::create(e.ctimeUs, static_cast<std::uint32_t>(e.ttl), e.nonce,
                                                           *putter, key, e.value, e.annex, alg, e.signature);
    if (!datum) return {};
    const auto fp = datum->getFingerprintPtr();
    if (!fp || fp->size() != 20u) return {};
    JdbGot got;
    got.datum = datum;
    // Takes the fingerprint and PNVK hash from the rebuilt datum and the same mapped algorithm, so
    // both halves of the got describe one datum. Callers test gotum to see whether this worked.
    got.gotum = JdbGotum::create(*fp, datum->calcHash4PNVK(), e.ctimeUs, static_cast<std::uint32_t>(e.ttl), e.nonce,
                                 putter, key, e.value, e.annex, static_cast<std::uint8_t>(alg), e.signature);
    return got;
}

int JdbGotFolds::updateJdbGotums(const JtvVal_DHT_GET_RESPONSE& response, const std::string& key,
                                 JdbGotTable& table, JdbFprtSet& removed, JdbFprtSet& missing) {
    int taken = 0;
    const int walked = response.walk([&](const JtvVal_DHT_GET_RESPONSE::Entry& e) {
        if (e.type == JtvVal_DHT_GET_RESPONSE::kEntryDatum) {
            const JdbGot got = createJdbGot(e, key);
            if (!got.gotum) {
                JLOG_WARNING("unable to retrieve Datum.\n");
                return;
            }
            // The result is ignored on purpose of counting: a datum already in the table still
            // counts as taken and still leaves missing.
            table.insert(got);
            missing.erase(got.gotum->ref2FprtStr());
            ++taken;
        } else if (e.type == JtvVal_DHT_GET_RESPONSE::kEntryFingerprint) {
            removed.insert(e.fingerprint);
            missing.erase(e.fingerprint);
            ++taken;
        }
    });
    // A failed walk gives -1 even if entries were taken; what they changed in the table and sets
    // is not undone.
    return walked < 0 ? -1 : taken;
}

int JdbGotFolds::updateGotFingerprints(const JtvVal_DHT_GET_MANIFEST& manifest, JdbHitSet& replicas,
                                       const JdbGotTable& table, const JdbFprtSet& removed, JdbFprtSet& missing) {
    std::string tag;
    std::vector<std::string> hits, fprts;
    // Read before anything is folded, so an unreadable manifest leaves replicas and missing as
    // they were.
    if (!manifest.read(tag, hits, fprts)) return -1;
    for (const std::string& h : hits) replicas.insert(h);
    for (const std::string& f : fprts) {
        // A response may have come before this manifest. With three fingerprints listed, one in
        // the table and one reported removed, only the third becomes missing, yet 3 is returned.
        if (!table.contains(f) && removed.count(f) == 0) missing.insert(f);
    }
    return static_cast<int>(fprts.size());
}

JipHostID::ConstPtr JdbGotFolds::selfCreator(const JdbGot& got) {
    const JdbGotum& g = *got.gotum;
    const auto pubKey = JipHostID::getKeyStrQ_4PubKeyDtm(*g.refPutterHITPtr());
    // The datum's key must be the one derived from its putter's HIT. A negative nonce marks a
    // removal, whose value is a token and not a public key.
    if (!pubKey || *pubKey != g.refKeyStr() || g.getNonce() < 0) return {};
    const JipHostID::ConstPtr id = JipHostID::create(g.refAnnexStr(), g.refValueStr());
    // The HIT computed from the carried identity must equal the putter's, which ties the public
    // key to the HIT that claims it.
    if (!id || !(*id->refHITPtr() == *g.refPutterHITPtr())) return {};
    return id;
}

bool JdbGotFolds::isVerified(const JdbGot& got, const JdbCreators& creators) {
    if (!got.gotum || !got.datum) return false;
    const JdbGotum& g = *got.gotum;
    const std::string putter(reinterpret_cast<const char*>(g.refPutterHITPtr()->data()), JipHIT::kBytes);
    const auto it = creators.find(putter);
    if (it == creators.end() || !it->second) {
        JLOG_DROP(JLL_NOTICE, to_string(*g.refPutterHITPtr()), "datum of unresolved creator %s refused (%s)",
                  to_string(*g.refPutterHITPtr()), g.refKeyStr());
        return false;
    }
    if (!got.datum->isSIGValid(*it->second)) {
        JLOG_DROP(JLL_WARNING, to_string(*g.refPutterHITPtr()), "datum with a bad signature refused: %s (%s)",
                  g.refKeyStr(), to_string(*g.refPutterHITPtr()));
        return false;
    }
    // Length only: with a negative nonce, 3 bytes are refused and 4 pass. Whether the token fits a
    // datum is decided in applyRemoveDatums, where that datum is at hand.
    if (g.getNonce() < 0 && g.refValueStr().size() < kJdbRemovalTokenMinBytes) {
        JLOG_DROP(JLL_WARNING, to_string(*g.refPutterHITPtr()), "removal with a %u-byte token refused: %s",
                  static_cast<unsigned>(g.refValueStr().size()), g.refKeyStr());
        return false;
    }
    return true;
}

void JdbGotFolds::applyRemoveDatums(const std::vector<JdbGot>& verified, const JdbCreators& creators,
                                    JabDhtLoadResp::GotumList& out, JabDhtLoadResp::NonceSet& nonces) {
    // Ascending PNVK hash; equal hashes in arrival order.
    std::vector<JdbGot> walk = verified;
    std::stable_sort(walk.begin(), walk.end(), [](const JdbGot& a, const JdbGot& b) {
        return a.gotum->hash4PNVK() < b.gotum->hash4PNVK();
    });
    std::multimap<std::uint32_t, JdbGot> removals;
    std::map<std::uint32_t, JdbGot> survivors;
    std::vector<std::uint32_t> order;
    for (const JdbGot& got : walk) {
        const JdbGotum& g = *got.gotum;
        if (g.getNonce() < 0) {
            removals.emplace(g.hash4PNVK(), got);
            continue;
        }
        // Recorded before the copies compete, so the nonce of a copy that loses or is hidden is
        // still reported.
        nonces.insert(static_cast<std::uint32_t>(g.getNonce()));
        const auto it = survivors.find(g.hash4PNVK());
        if (it == survivors.end()) {
            survivors.emplace(g.hash4PNVK(), got);
            order.push_back(g.hash4PNVK());
        } else if (expiryOf(g) > expiryOf(*it->second.gotum)) {
            it->second = got;
        }
    }
    for (const std::uint32_t h : order) {
        const JdbGot& got = survivors[h];
        bool hidden = false;
        const auto range = removals.equal_range(h);
        for (auto r = range.first; r != range.second && !hidden; ++r) {
            // The token must be the survivor's putter's consent to remove it.
            const std::string putter(reinterpret_cast<const char*>(got.gotum->refPutterHITPtr()->data()),
                                     JipHIT::kBytes);
            const auto c = creators.find(putter);
            // Checked with the identity of the survivor's putter, not the removal's. The first
            // valid token ends the loop; one that fails leaves the datum visible to the next.
            if (c != creators.end() && c->second &&
                JdbUtils::isRemLicValid(r->second.gotum->refValueStr(), *got.datum, *c->second)) {
                hidden = true;
            } else {
                JLOG_DROP(JLL_WARNING, std::string(), "removal with a token that does not verify refused: %s",
                          r->second.gotum->refKeyStr());
            }
        }
        if (!hidden) out.push_back(got.gotum);
    }
}

}  // namespace jelvan
