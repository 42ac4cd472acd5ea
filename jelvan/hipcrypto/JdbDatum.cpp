/*
 * Turns a DHT datum into a record that can be checked and printed. The constructor first copies
 * the fields and computes the digests, then runs its checks in order and stops at the first that
 * fails. The fingerprint pointer doubles as the validity flag, and create4JCERT hands out a record
 * only while it is set. The printing functions accept records in either state.
 */
#include "JdbDatum.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "JprLog.h"

namespace jelvan {

namespace {

// Only the listed byte values are cast, so mSigAlg holds no value outside the enum's names; any
// other byte becomes ALG_UNSUPPORTED.
SigAlgorithmType algorithmOf(std::uint8_t b) {
    switch (b) {
        case ALG_RESERVED:
        case ALG_DSA:
        case ALG_RSA:
            return static_cast<SigAlgorithmType>(b);
        default:
            return ALG_UNSUPPORTED;
    }
}

// The loop variable is unsigned so that a byte such as 0xE9 shifts to index 14 and gives "e9"; a
// negative char would index before the table.
std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0f];
    }
    return out;
}

// "H:MM:SS.ffffff" of a count of microseconds.
std::string durationText(std::uint64_t us) {
    // Hours are not wrapped into days. The width applies to one item only and is set again for
    // each, while the fill stays: 3723000045 gives "1:02:03.000045".
    std::ostringstream os;
    os << us / 3600000000ull << ':' << std::setfill('0') << std::setw(2) << (us / 60000000ull) % 60 << ':'
       << std::setw(2) << (us / 1000000ull) % 60 << '.' << std::setw(6) << us % 1000000ull;
    return os.str();
}

}  // namespace

JdbDatum::JdbDatum(const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver, const JtvVal_DHT_DATUM& datum,
                   const JipHostID::ConstPtr& creator) {
    // All fields are filled before the first check, so a record that fails can still be printed
    // with what it holds.
    mqFingerprint = datum.getFingerprintPtr();
    // With a TTL both pointers share one string; only a datum with TTL 0 has a birthmark of its
    // own. Resetting mqFingerprint later leaves mqBirthmark in place.
    mqBirthmark = datum.getTTL() != 0 ? mqFingerprint : datum.getBirthmarkPtr();
    mCreationTime = static_cast<std::uint64_t>(datum.getCreationTime());
    mTTL = static_cast<std::uint32_t>(datum.getTTL());
    mNonce = datum.getNonce();
    mqCreatorHIT = JipHIT::create(datum.getPutterHITBytes());
    mKey = datum.getKey();
    mValue = datum.getValue();
    mAnnex = datum.getAnnex();
    mqKeyHIT = JipHostID::createHIT4DatumKey(reinterpret_cast<const std::uint8_t*>(mKey.data()), mKey.size());
    mSigAlg = algorithmOf(datum.getAlgorithmByte());
    const std::string sig = datum.getSignature();
    if (!sig.empty()) mqSignature = std::make_shared<std::string>(sig);
    mHash4PNVK = datum.calcHash4PNVK();
    // Acknowledgement data exists only for a datum that came from a sender. Its absence is what
    // toStream prints as committed.
    if (sender) {
        mqAckInfo = std::make_shared<datum_ack_info>();
        mqAckInfo->initiatorHIT = sender;
        mqAckInfo->myHIT = receiver;
        mqAckInfo->outbDatum = JtvVal_DHT_DATUM::create4IN2OUT(datum);
        mqAckInfo->noCreator = !creator;
    }

    if (!mqSignature) {
        JLOG_WARNING("error creating Signature Obj.\n");
        return;
    }
    if (!mqFingerprint) {
        JLOG_WARNING("error creating Fingerprint Obj.\n");
        return;
    }
    // Has to precede the creator checks, which dereference mqCreatorHIT.
    if (!mqCreatorHIT) {
        JLOG_WARNING("error creating Creator HIT object.\n");
        mqFingerprint.reset();
        return;
    }
    if (!mqKeyHIT) {
        JLOG_WARNING("error creating Key HIT object.\n");
        mqFingerprint.reset();
        return;
    }
    if (sender && !mqAckInfo) {
        JLOG_WARNING("out of memory for AckInfo object");
        mqFingerprint.reset();
        return;
    }
    if (creator) {
        if (creator->getAlgorithm() != mSigAlg) {
            JLOG_WARNING("mismatched Signature Algorithm between HOST_ID and DHT_DATUM TLV");
            mqFingerprint.reset();
            return;
        }
        // Ties the datum to the key: the putter HIT inside the datum must be the HIT of the
        // identity whose key verifies the signature.
        if (!creator->refHITPtr() || *creator->refHITPtr() != *mqCreatorHIT) {
            JLOG_WARNING("mismatched Datum Creator: %s vs %s",
                         creator->refHITPtr() ? to_string(*creator->refHITPtr()) : std::string(),
                         to_string(*mqCreatorHIT));
            mqFingerprint.reset();
            return;
        }
        // The signature is verified over the birthmark, which for a datum with a TTL is the
        // fingerprint. verify_SIG is given no length for it, so the string must be as long as the
        // digest that verify_SIG reads.
        if (!mqBirthmark ||
            !creator->verify_SIG(reinterpret_cast<const std::uint8_t*>(mqBirthmark->data()),
                                 reinterpret_cast<const std::uint8_t*>(mqSignature->data()), mqSignature->size())) {
            JLOG_WARNING("DHT_DATUM authentication failed.\n");
            mqFingerprint.reset();
            return;
        }
    }
    // All ones is the hash function's failure value, not a usable hash.
    if (mHash4PNVK == 0xFFFFFFFFu) {
        JLOG_WARNING("unable to calcuate hash value for Persistent Datum.\n");
        mqFingerprint.reset();
    }
}

JdbDatum::~JdbDatum() = default;

// Passing no sender leaves the acknowledgement data out. An empty signer would skip the algorithm,
// HIT and signature checks, so callers needing those must pass one, as checkJCertDtm ensures.
JdbDatum::ConstPtr JdbDatum::create4JCERT(const JtvVal_DHT_DATUM& datum, const JipHostID::ConstPtr& signer) {
    auto d = std::make_shared<const JdbDatum>(JipHIT::ConstPtr(), JipHIT::ConstPtr(), datum, signer);
    return d->isValid() ? d : ConstPtr();
}

void JdbDatum::toStream(std::ostream& os) const {
    // Hex mode and the zero fill used below would otherwise stay on the caller's stream; both are
    // put back at the end.
    const std::ios_base::fmtflags saved = os.flags();
    const char fill = os.fill();
    os << "\tKeyHIT: ";
    if (mqKeyHIT) os << *mqKeyHIT;
    os << "\n\tKey: " << mKey << "\n";
    // A negative nonce marks a removal, whose value is a binary token, so it is shown in hex only.
    if (mNonce < 0) {
        os << "\tValue (Rem.Lic. in Hex):" << hexOf(mValue);
    } else {
        os << "\tValue: " << mValue << ". (HEX: " << hexOf(mValue) << ")";
    }
    os << "\n\tAnnex: " << mAnnex << " (HEX: " << hexOf(mAnnex) << ")\n";
    os << "\tNonce: " << std::dec << mNonce << "\n" << "\tCreatorHIT: ";
    if (mqCreatorHIT) os << *mqCreatorHIT;
    os << "\n";
    os << "\tCreation Time (since Epoch): " << durationText(mCreationTime) << " (0x" << std::hex
       << std::setfill('0') << std::setw(16) << mCreationTime << ")\n";
    os << std::dec << "\tTTL (in seconds): " << mTTL << ".\n";
    os << "\tFingerprint: " << (mqFingerprint ? hexOf(*mqFingerprint) : std::string()) << "\n";
    os << "\tBirthmark: " << (mqBirthmark ? hexOf(*mqBirthmark) : std::string()) << "\n";
    // The zero fill set for the creation time still applies here: a hash of 0x2a prints as
    // 0x0000002a and then as 0000000042.
    os << "\tHash4PNVK: 0x" << std::hex << std::setw(8) << mHash4PNVK << " (d: " << std::dec << std::setw(10)
       << mHash4PNVK << ")" << ",  Genre=" << mGenre << "\tCurrent Job #'s: JSync:" << mSyncJobs.size()
       << ", JEvent:" << mEventJobs.size() << ", JWThru:" << mWThruJobs.size() << "Commited: ";
    if (!mqAckInfo) {
        os << "YES";
    } else {
        os << "NO: (Initor=";
        if (mqAckInfo->initiatorHIT) os << *mqAckInfo->initiatorHIT;
        os << ",ME=";
        if (mqAckInfo->myHIT) os << *mqAckInfo->myHIT;
    }
    os << ".\n";
    os.fill(fill);
    os.flags(saved);
}

std::ostream& operator<<(std::ostream& os, const JdbDatum& d) {
    d.toStream(os);
    return os;
}

std::string to_string(const JdbDatum& d) {
    std::ostringstream os;
    d.toStream(os);
    return os.str();
}

}  // namespace jelvan
