// The values of subscription, access-list and observe datums, and the reader
// of access-list values.
#include "JfsDhtCmd.h"

#include "JprBytes.h"

namespace jelvan {

namespace {

// A null hit is written as kBytes zero bytes instead of being skipped, so each call adds exactly
// kBytes and the HITs behind it keep their offsets.
void appendHit(std::string& out, const JdbHitCPtr& hit) {
    static const std::uint8_t zero[JipHIT::kBytes] = {};
    out.append(reinterpret_cast<const char*>(hit ? hit->data() : zero), JipHIT::kBytes);
}

}  // namespace

// The publisher takes the first slot, zero-filled if null, and the hits follow in set order. No
// count is stored: the number of hits follows only from the length.
std::string JfsDhtCmd::get_SUB_Datum_Value(const JdbHitCPtr& publisher, const JdbHitSet& hits) {
    std::string value;
    value.reserve(JipHIT::kBytes * (1 + hits.size()));
    appendHit(value, publisher);
    for (const JdbHitCPtr& hit : hits) appendHit(value, hit);
    return value;
}

std::string JfsDhtCmd::get_ACL_Datum_Value(const JdbHitSet& rSubHitQsAllowed, const JdbHitSet& rSubHitQsDenied) {
    // Each size is written as a single byte below. A count under 128 fits there and stays
    // non-negative even where char is signed.
    JPR_FA(rSubHitQsAllowed.size() < 128, "too many Sub-HIT-Allowed: %d.", rSubHitQsAllowed.size());
    JPR_FA(rSubHitQsDenied.size() < 128, "too many Sub-HIT-Denied: %d.", rSubHitQsDenied.size());
    std::string value;
    value.reserve(2 + JipHIT::kBytes * (rSubHitQsAllowed.size() + rSubHitQsDenied.size()));
    // Both counts come first, because they are the only mark of where the allowed list ends and
    // the denied list begins. Two allowed and one denied give the bytes 2 and 1, then three HITs:
    // 2 + 3 * kBytes in all.
    value.push_back(static_cast<char>(rSubHitQsAllowed.size()));
    value.push_back(static_cast<char>(rSubHitQsDenied.size()));
    for (const JdbHitCPtr& hit : rSubHitQsAllowed) appendHit(value, hit);
    for (const JdbHitCPtr& hit : rSubHitQsDenied) appendHit(value, hit);
    return value;
}

std::string JfsDhtCmd::getObzvDtmValStr(const JdbHitCPtr& writer, const JdbHitCPtr& observer) {
    std::string value;
    appendHit(value, writer);
    // A null observer is left out, not zero-filled, so the value is then one HIT long instead of
    // two.
    if (observer) appendHit(value, observer);
    return value;
}

// Returns the number of HITs read, or -1. The sets and flags are only added to, never cleared, and
// a failure midway leaves what was already read in them, so callers should pass fresh ones and
// ignore them after -1.
int parse_ACLValue(const std::string& value, JdbHitSet& allowed, JdbHitSet& denied, bool& allowedWildcard,
                   bool& deniedWildcard) {
    JprByteReader r(value);
    const std::size_t nA = r.u8();
    const std::size_t nD = r.u8();
    // The length must match the counts exactly, so truncated values and trailing bytes are both
    // refused before a set is touched.
    if (r.failed() || value.size() != 2 + JipHIT::kBytes * (nA + nD)) {
        JLOG_WARNING("bad ACL value: %d,%d,%d", static_cast<int>(nA), static_cast<int>(nD),
                     static_cast<int>(value.size()));
        return -1;
    }
    auto readList = [&r](std::size_t n, JdbHitSet& set, bool& wildcard) {
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view bytes = r.bytes(JipHIT::kBytes);
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
            JdbHitCPtr hit = p ? JipHIT::create(p) : JdbHitCPtr();
            if (!hit) {
                JLOG_WARNING("bad HIT value in ACL: %s", binUChar2hexStr(p, bytes.size()));
                return false;
            }
            // An all-zero HIT raises the wildcard flag and still goes into the set. A null hit
            // written by get_ACL_Datum_Value reads back this way.
            if (hit->isZero()) wildcard = true;
            set.insert(hit);
        }
        return true;
    };
    // The order matters: both calls advance the same reader, and the allowed HITs are stored
    // first.
    if (!readList(nA, allowed, allowedWildcard) || !readList(nD, denied, deniedWildcard)) return -1;
    return static_cast<int>(nA + nD);
}

}  // namespace jelvan
