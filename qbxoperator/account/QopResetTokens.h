#pragma once
// Password reset tokens: one per account, random, single-use, expiring.
// They live in the network's store, so that a token mailed by one node
// works once at whichever node it is entered; the store keeps only a
// digest of each. Time is network time (microseconds), the same on every
// node. Used on the thread that owns the store.
#include <cstdint>
#include <functional>
#include <string>

namespace qbxop {

class QopAccountStore;

class QopResetTokens {
public:
    // random(n) returns n random bytes (empty on failure).
    using Random = std::function<std::string(std::size_t)>;
    QopResetTokens(QopAccountStore& store, Random random);

    enum Issued { kIssued, kTooSoon, kIssueFailed };
    // A new token for the account (hex text in token), replacing any earlier
    // one; kTooSoon when its live token was issued less than kResetMailGapMs
    // ago; kIssueFailed without random bytes or when the store failed.
    Issued issue(const std::string& account, std::int64_t nowUs, std::string& token);
    enum Redeemed { kRedeemed, kRefused, kRedeemFailed };
    // kRedeemed once: candidate is the account's live token, used up by this
    // call on whichever node another call for it runs.
    Redeemed redeem(const std::string& account, const std::string& candidate, std::int64_t nowUs);

private:
    QopAccountStore& mStore;
    Random mRandom;
};

// The crypto adapter's pieces (crypto/QopAccountCryptoAdapter.cpp).
std::string qopRandomBytes(std::size_t n);
// SHA-256 of a token: what the store keeps and compares (empty on failure).
std::string qopTokenDigest(const std::string& token);

}  // namespace qbxop
