#pragma once
// Answers to loads, as parameters for the requester. A DHT_GET_REQUEST
// (task id, putter HIT, key) is answered with
//   - DHT_GET_RESPONSE parameters carrying every live datum of the key as a
//     full entry: puts, removals and the puts they withdrew (so the loader
//     merges them and keeps their nonces), at most 255 entries and about
//     1400 value bytes per parameter;
//   - then DHT_GET_MANIFEST parameters listing all those fingerprints, at
//     most 60 per parameter (fewer when several replicas are named, so a
//     parameter keeps its byte budget), naming this node's HIT and, over a
//     shared store, the other live nodes as replicas (an empty manifest when
//     nothing is stored).
// Responses come first, so a loader that gets the manifest has the datums
// already. A putter HIT other than zero narrows the answer to that putter's
// puts and the removals that name them.
// A DHT_GET_REXMIT is answered with responses only: full entries for the
// fingerprints still stored, fingerprint entries (removed or gone) for the
// others, at most 255 fingerprints per request.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "JtvValueBase.h"
#include "QopDatumStore.h"

namespace qbxop {

struct QopLoadAnswer {
    std::vector<jelvan::JtvValueBase::Ptr> params;  // in sending order
    std::size_t datums = 0;                         // full entries sent
};

QopLoadAnswer answerGet(const std::string& taskId, const std::string& putterHit, const std::vector<QopRow>& keyRows,
                        const std::string& ownHit, std::int64_t nowUs);
// replicas: the 16-byte HITs the manifests name, this node's first; at most
// kMaxManifestReplicas are named.
QopLoadAnswer answerGet(const std::string& taskId, const std::string& putterHit, const std::vector<QopRow>& keyRows,
                        const std::vector<std::string>& replicas, std::int64_t nowUs);

// found: the stored rows of the asked fingerprints (any subset).
QopLoadAnswer answerRexmit(const std::string& taskId, const std::set<std::string>& asked,
                           const std::vector<QopRow>& found, std::int64_t nowUs);

}  // namespace qbxop
