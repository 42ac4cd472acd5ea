/*
 * Turns the rows read for a load into the parameters that answer it, keeping no state between
 * calls. Both kinds of answer build a list of entries and pack them with the same helper; the
 * answer to a get then appends manifests cut from the sorted fingerprints of those entries. The
 * caller supplies the rows and the time, and a row whose expiry is at or before that time counts
 * as gone.
 */
#include "QopLoad.h"

#include <algorithm>

#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "QopConstants.h"

namespace qbxop {

using namespace jelvan;

namespace {

const std::string kZeroHit(16, '\0');

// Packs ready entries into responses of bounded size, in order.
void packResponses(const std::string& taskId, const std::vector<std::string>& entries, QopLoadAnswer& out) {
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    auto flush = [&]() {
        if (batch.empty()) return;
        if (auto p = JtvVal_DHT_GET_RESPONSE::create(taskId, batch)) out.params.push_back(p);
        batch.clear();
        bytes = 0;
    };
    for (const std::string& e : entries) {
        // An entry larger than the limit still goes out, alone in its parameter, since an empty
        // batch is not flushed. Entries of 800, 500 and 300 bytes give two parameters: 1300 bytes
        // fit, 1600 would not.
        if (!batch.empty() && (bytes + e.size() > kMaxResponseValueBytes || batch.size() == 255)) flush();
        batch.push_back(e);
        bytes += e.size();
    }
    flush();
}

}  // namespace

QopLoadAnswer answerGet(const std::string& taskId, const std::string& putterHit, const std::vector<QopRow>& keyRows,
                        const std::string& ownHit, std::int64_t nowUs) {
    return answerGet(taskId, putterHit, keyRows, std::vector<std::string>{ownHit}, nowUs);
}

QopLoadAnswer answerGet(const std::string& taskId, const std::string& putterHit, const std::vector<QopRow>& keyRows,
                        const std::vector<std::string>& replicaHits, std::int64_t nowUs) {
    QopLoadAnswer out;
    const bool anyPutter = putterHit == kZeroHit;
    // Filled in a pass of its own, since a removal may stand before its put in keyRows; removals
    // are matched by pnvk, whoever their putter is.
    std::set<std::uint32_t> namedPuts;
    if (!anyPutter) {
        for (const QopRow& r : keyRows)
            if (r.expiryUs > nowUs && !r.isRemoval() && r.putter == putterHit) namedPuts.insert(r.pnvk);
    }
    std::vector<std::string> entries, fingerprints;
    for (const QopRow& r : keyRows) {
        if (r.expiryUs <= nowUs) continue;
        if (!anyPutter && (r.isRemoval() ? !namedPuts.count(r.pnvk) : r.putter != putterHit)) continue;
        const auto d = JtvVal_DHT_DATUM::create(r.datum);
        if (!d) continue;  // cannot happen for a row we stored; never sent broken
        entries.push_back(JtvVal_DHT_GET_RESPONSE::datumEntry(*d));
        fingerprints.push_back(r.fingerprint);
    }
    packResponses(taskId, entries, out);
    out.datums = entries.size();
    std::sort(fingerprints.begin(), fingerprints.end());
    const std::vector<std::string> replicas(
        replicaHits.begin(), replicaHits.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(replicaHits.size(), kMaxManifestReplicas)));
    // Each replica named beyond the first takes the room of fingerprints.
    const std::size_t extraBytes = (replicas.size() > 1 ? replicas.size() - 1 : 0) * kHitBytes;
    // Rounded up to whole fingerprints: 8 replicas cost 7 * 16 = 112 extra bytes, so 6
    // fingerprints give way and 54 remain; a single replica leaves all 60.
    const std::size_t perManifest =
        kMaxManifestFingerprints - (extraBytes + kFingerprintBytes - 1) / kFingerprintBytes;
    std::size_t at = 0;
    // Runs once even without fingerprints, which gives the empty manifest; 130 fingerprints at 60
    // each give parts of 60, 60 and 10.
    do {
        const std::size_t n = std::min(perManifest, fingerprints.size() - at);
        const std::vector<std::string> part(fingerprints.begin() + static_cast<std::ptrdiff_t>(at),
                                            fingerprints.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (auto m = JtvVal_DHT_GET_MANIFEST::create(taskId, replicas, part)) out.params.push_back(m);
        at += n;
    } while (at < fingerprints.size());
    return out;
}

QopLoadAnswer answerRexmit(const std::string& taskId, const std::set<std::string>& asked,
                           const std::vector<QopRow>& found, std::int64_t nowUs) {
    QopLoadAnswer out;
    std::vector<std::string> entries;
    std::size_t n = 0;
    for (const std::string& fp : asked) {
        // The set is sorted, so of a longer request the 255 lowest fingerprints are answered and
        // the rest get no entry.
        if (++n > kMaxRexmitFingerprints) break;
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const QopRow& r) { return r.fingerprint == fp && r.expiryUs > nowUs; });
        // No row, an expired row and a datum that does not parse all lead to the fingerprint entry
        // below.
        const auto d = it != found.end() ? JtvVal_DHT_DATUM::create(it->datum) : JtvVal_DHT_DATUM::Ptr();
        if (d) {
            entries.push_back(JtvVal_DHT_GET_RESPONSE::datumEntry(*d));
            ++out.datums;
        } else {
            entries.push_back(JtvVal_DHT_GET_RESPONSE::fingerprintEntry(fp));
        }
    }
    packResponses(taskId, entries, out);
    return out;
}

}  // namespace qbxop
