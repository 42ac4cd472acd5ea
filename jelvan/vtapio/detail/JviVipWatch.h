#pragma once
// The OS side of the VIP monitor: an rtnetlink socket for the IPv4 address
// and link groups, read until stop() is called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace jelvan {

class JviVipWatch {
public:
    // vipBytes in network order; the interface is found by name when the
    // watch starts (any interface when it has none).
    JviVipWatch(const std::uint8_t vipBytes[4], int prefixLength, const std::string& ifName);
    ~JviVipWatch();
    JviVipWatch(const JviVipWatch&) = delete;
    JviVipWatch& operator=(const JviVipWatch&) = delete;

    // On the watching thread: opens the socket in that thread's network
    // namespace and reads until stop(), calling onRemoved for each removal
    // of the VIP. 0 after stop(), negative when the watch could not be set
    // up (logged).
    int run(const std::function<void()>& onRemoved);
    // Ends run() soon, or makes a later run() return at once.
    void stop();

private:
    std::uint8_t mVip[4];
    int mPrefixLength;
    std::string mIfName;
    int mWakeFd;
    std::atomic<bool> mStopped{false};
};

}  // namespace jelvan
