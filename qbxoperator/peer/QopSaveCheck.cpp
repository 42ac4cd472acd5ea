/*
 * Judges one save from its raw bytes and builds the row it would be stored as. The checks run in a
 * fixed order, from parsing through identity and signature to times and removal token, and the
 * first to fail decides the returned status. The result is written only after the last check, so a
 * refusal leaves out as it was. The current time is passed in, so a queued save is judged by the
 * time it was submitted with.
 */
#include "QopSaveCheck.h"

#include <algorithm>
#include <limits>

#include "JdbDatum.h"
#include "JprLog.h"
#include "JtvVal_HOST_ID.h"
#include "QopConstants.h"

namespace qbxop {

using namespace jelvan;

std::int64_t expiryOf(std::int64_t ctimeUs, std::int32_t ttl) {
    if (ttl == 0) return std::numeric_limits<std::int64_t>::max();
    // A negative TTL counts by its size: -60 adds 60,000,000 us, as 60 does. It is widened before
    // the sign changes because the lowest 32-bit value has no positive 32-bit counterpart.
    const std::int64_t secs = ttl < 0 ? -static_cast<std::int64_t>(ttl) : ttl;
    return ctimeUs + secs * 1000000LL;
}

int checkSave(const std::string& hostIdTlv, const std::string& datumTlv, std::int64_t nowUs, QopCheckedDatum& out) {
    const JtvVal_DHT_DATUM::Ptr datum = JtvVal_DHT_DATUM::create(datumTlv);
    if (!datum) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: malformed DHT_DATUM (%d bytes)", static_cast<int>(datumTlv.size()));
        return kAckBadDatum;
    }
    const std::uint8_t alg = datum->getAlgorithmByte();
    if (alg != ALG_DSA && alg != ALG_RSA) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: unknown signature algorithm %d", static_cast<int>(alg));
        return kAckBadDatum;
    }
    const JtvVal_HOST_ID::Ptr hostId = JtvVal_HOST_ID::create(hostIdTlv);
    // Null when either the parameter or the identity inside it fails to parse; both end in
    // kAckBadHostId.
    const JipHostID::ConstPtr creator = hostId ? hostId->refParse() : JipHostID::ConstPtr();
    if (!creator) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: no host identity in HOST_ID (key %s)", datum->getKey());
        return kAckBadHostId;
    }
    const JipHIT putter(datum->getPutterHITBytes());
    // Ties the HIT named in the datum to the identity sent along, which is the one handed to the
    // signature check below.
    if (putter != *creator->refHITPtr() || creator->getAlgorithm() != alg) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: putter %s is not the HOST_ID's %s (key %s)", to_string(putter),
                    to_string(*creator->refHITPtr()), datum->getKey());
        return kAckWrongPutter;
    }
    // The existing checked record verifies the signature over the birthmark
    // and that a PNVK hash can be computed.
    const JdbDatum rec(JipHIT::ConstPtr(), JipHIT::ConstPtr(), *datum, creator);
    if (!rec.isValid()) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: signature of %s does not verify (key %s)", to_string(putter), datum->getKey());
        return kAckBadSignature;
    }
    const std::int64_t ctime = datum->getCreationTime();
    const std::int32_t ttl = datum->getTTL();
    // A datum created at 1,000,000 us with a TTL of 10 expires at 11,000,000 and is already
    // refused at that very microsecond.
    if (ttl != 0 && expiryOf(ctime, ttl) <= nowUs) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: expired datum from %s (key %s)", to_string(putter), datum->getKey());
        return kAckExpired;
    }
    // A creation time exactly kMaxFutureSkewUs ahead still passes, which leaves room for clocks
    // that differ.
    if (ctime > nowUs + kMaxFutureSkewUs) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: creation time %lld us ahead (key %s)", static_cast<long long>(ctime - nowUs),
                    datum->getKey());
        return kAckFuture;
    }
    if (datum->getNonce() < 0 && datum->getValueLen() < 5) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: removal token of %d bytes (key %s)", datum->getValueLen(), datum->getKey());
        return kAckBadToken;
    }
    // If the identity cannot be encoded again this is null, and the row keeps the HOST_ID bytes as
    // received.
    const JtvVal_HOST_ID::Ptr hostIdOut = JtvVal_HOST_ID::create(*creator);
    out.datum = datum;
    out.creator = creator;
    QopRow& r = out.row;
    r.key = datum->getKey();
    r.fingerprint = *rec.refFingerprintPtr();
    r.pnvk = rec.getHash4PNVK();
    r.putter.assign(reinterpret_cast<const char*>(datum->getPutterHITBytes()), JipHIT::kBytes);
    r.nonce = datum->getNonce();
    r.ctimeUs = ctime;
    r.ttl = ttl;
    r.expiryUs = expiryOf(ctime, ttl);
    r.hidden = false;
    // The datum keeps its received bytes, unlike the creator below; pushes and rule values are
    // later parsed from them.
    r.datum = datumTlv;
    // The identity as we would send it, not the bytes as they came.
    r.creator = hostIdOut ? std::string(reinterpret_cast<const char*>(hostIdOut->buf()), hostIdOut->bufLen())
                          : hostIdTlv;
    return kAckStored;
}

}  // namespace qbxop
