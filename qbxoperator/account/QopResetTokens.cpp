#include "QopResetTokens.h"

#include "QopAccountConstants.h"

namespace qbxop {

QopResetTokens::QopResetTokens(Random random) : mRandom(std::move(random)) {}

std::string QopResetTokens::issue(const std::string& account, std::int64_t nowMs) {
    const std::string raw = mRandom ? mRandom(kResetTokenBytes) : std::string();
    if (raw.size() != kResetTokenBytes) return {};
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : raw) {
        token.push_back(digits[c >> 4]);
        token.push_back(digits[c & 15]);
    }
    mTokens.erase(account);
    makeRoom(nowMs);
    mTokens[account] = Entry{token, nowMs + kResetTokenLifeMs, ++mIssued};
    return token;
}

bool QopResetTokens::redeem(const std::string& account, const std::string& candidate, std::int64_t nowMs) {
    const auto it = mTokens.find(account);
    if (it == mTokens.end()) return false;
    if (nowMs >= it->second.expiresMs) {
        mTokens.erase(it);
        return false;
    }
    if (!qopSameBytes(it->second.token, candidate)) return false;
    mTokens.erase(it);
    return true;
}

bool QopResetTokens::issuedRecently(const std::string& account, std::int64_t nowMs) const {
    const auto it = mTokens.find(account);
    return it != mTokens.end() && nowMs < it->second.expiresMs &&
           nowMs - (it->second.expiresMs - kResetTokenLifeMs) < kResetMailGapMs;
}

void QopResetTokens::makeRoom(std::int64_t nowMs) {
    for (auto it = mTokens.begin(); it != mTokens.end();) {
        it = nowMs >= it->second.expiresMs ? mTokens.erase(it) : std::next(it);
    }
    while (mTokens.size() >= kMaxResetTokens) {
        auto oldest = mTokens.begin();
        for (auto it = mTokens.begin(); it != mTokens.end(); ++it) {
            if (it->second.order < oldest->second.order) oldest = it;
        }
        mTokens.erase(oldest);
    }
}

}  // namespace qbxop
