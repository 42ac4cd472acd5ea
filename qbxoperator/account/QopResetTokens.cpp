/*
 * Issues and checks reset tokens without holding any itself: random bytes become hex text, and the
 * store is given only that text's digest. Redeeming digests the candidate the same way and lets
 * the store decide. The plain token leaves only through the out parameter, once the store has
 * accepted it.
 */
#include "QopResetTokens.h"

#include "JprLog.h"
#include "QopAccountConstants.h"
#include "QopAccountStore.h"

namespace qbxop {

QopResetTokens::QopResetTokens(QopAccountStore& store, Random random) : mStore(store), mRandom(std::move(random)) {}

QopResetTokens::Issued QopResetTokens::issue(const std::string& account, std::int64_t nowUs, std::string& token) {
    token.clear();
    const std::string raw = mRandom ? mRandom(kResetTokenBytes) : std::string();
    if (raw.size() != kResetTokenBytes) return kIssueFailed;
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, so that c >> 4 stays within 0 to 15: byte 0xA7 gives "a7".
    for (unsigned char c : raw) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    const std::string digest = qopTokenDigest(text);
    bool issued = false;
    if (digest.empty()) return kIssueFailed;
    // The constants are in milliseconds and the store's times in microseconds, hence the factor
    // 1000.
    if (!mStore.issueResetToken(account, digest, nowUs, nowUs + kResetTokenLifeMs * 1000,
                                kResetMailGapMs * 1000, issued)) {
        JLOG_ERROR("account service: cannot keep the reset token of '%s': %s", account, mStore.lastError());
        return kIssueFailed;
    }
    if (!issued) return kTooSoon;
    token = text;
    return kIssued;
}

QopResetTokens::Redeemed QopResetTokens::redeem(const std::string& account, const std::string& candidate,
                                                std::int64_t nowUs) {
    // Only a token's shape is worth a round trip to the store.
    if (candidate.size() != 2 * kResetTokenBytes) return kRefused;
    // The digest covers the hex text, not the raw bytes, so a candidate in upper case does not
    // match.
    const std::string digest = qopTokenDigest(candidate);
    if (digest.empty()) return kRedeemFailed;
    bool redeemed = false;
    // A false return is a store failure; a token that doesn't match comes back as true with
    // redeemed left false.
    if (!mStore.redeemResetToken(account, digest, nowUs, redeemed)) {
        JLOG_ERROR("account service: cannot read the reset token of '%s': %s", account, mStore.lastError());
        return kRedeemFailed;
    }
    return redeemed ? kRedeemed : kRefused;
}

}  // namespace qbxop
