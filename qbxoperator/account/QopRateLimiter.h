#pragma once
// A per-client budget of costly requests in a fixed window (account
// creation: a new key pair on the store's thread, and a new account).
// Time is passed in. Used on one thread (the server's).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qbxop {

class QopRateLimiter {
public:
    QopRateLimiter(int perWindow, std::int64_t windowMs, std::size_t maxClients);
    // True, counting it, when client has budget left in its window.
    bool admit(const std::string& client, std::int64_t nowMs);

private:
    struct Window {
        std::int64_t startMs = 0;
        int used = 0;
    };
    int mPerWindow;
    std::int64_t mWindowMs;
    std::size_t mMaxClients;
    std::map<std::string, Window> mClients;
};

}  // namespace qbxop
