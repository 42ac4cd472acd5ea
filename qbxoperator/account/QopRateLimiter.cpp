#include "QopRateLimiter.h"

namespace qbxop {

QopRateLimiter::QopRateLimiter(int perWindow, std::int64_t windowMs, std::size_t maxClients)
    : mPerWindow(perWindow), mWindowMs(windowMs), mMaxClients(maxClients) {}

bool QopRateLimiter::admit(const std::string& client, std::int64_t nowMs) {
    auto it = mClients.find(client);
    if (it == mClients.end()) {
        // Forget the clients whose window is over before taking a new one;
        // when all are current the table is full and the newcomer waits.
        for (auto c = mClients.begin(); c != mClients.end();) {
            c = nowMs - c->second.startMs >= mWindowMs ? mClients.erase(c) : std::next(c);
        }
        if (mClients.size() >= mMaxClients) return false;
        it = mClients.emplace(client, Window{nowMs, 0}).first;
    }
    Window& w = it->second;
    if (nowMs - w.startMs >= mWindowMs) w = Window{nowMs, 0};
    if (w.used >= mPerWindow) return false;
    ++w.used;
    return true;
}

}  // namespace qbxop
