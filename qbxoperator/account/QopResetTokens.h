#pragma once
// Password reset tokens: one per account, random, single-use, expiring,
// compared in constant time. Time is passed in (milliseconds of any
// steady clock). Used on one thread (the store's).
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace qbxop {

class QopResetTokens {
public:
    // random(n) returns n random bytes (empty on failure).
    using Random = std::function<std::string(std::size_t)>;
    explicit QopResetTokens(Random random);

    // A new token for the account (hex text), replacing any earlier one;
    // empty when no random bytes could be had.
    std::string issue(const std::string& account, std::int64_t nowMs);
    // True once: the account's token equals candidate and has not expired.
    // A match consumes it; an expired one is dropped.
    bool redeem(const std::string& account, const std::string& candidate, std::int64_t nowMs);
    // Whether the account's live token was issued less than kResetMailGapMs ago.
    bool issuedRecently(const std::string& account, std::int64_t nowMs) const;
    std::size_t size() const { return mTokens.size(); }

private:
    struct Entry {
        std::string token;
        std::int64_t expiresMs = 0;
        std::uint64_t order = 0;
    };
    void makeRoom(std::int64_t nowMs);

    Random mRandom;
    std::map<std::string, Entry> mTokens;
    std::uint64_t mIssued = 0;
};

// The crypto adapter's pieces (crypto/QopAccountCryptoAdapter.cpp).
std::string qopRandomBytes(std::size_t n);
bool qopSameBytes(const std::string& a, const std::string& b);

}  // namespace qbxop
