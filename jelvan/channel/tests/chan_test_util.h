#pragma once
// Helpers of the channel tests: hex texts, waiting on a condition with a
// deadline, free loopback ports, a raw TCP client for hostile peers, and
// recording subscribers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JprHexText.h"
#include "JprTestNetns.h"
#include "JprWaitFor.h"
#include "JpcException.h"
#include "JprMgmtFrame.h"

namespace chantest {
using jelvan::testsupport::hex;

// As root, the loopback tests run in a network of their own: a port picked
// for "nobody listens" stays so, and no other test takes a port we picked.
// Made before the first test's threads; without root, the host's network.
class PrivateNetworkEnv : public ::testing::Environment {
public:
    void SetUp() override { jelvan::testsupport::enterPrivateNetwork(); }
};
inline ::testing::Environment* const kPrivateNetworkEnv =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnv);
using jelvan::testsupport::unhex;

// Eight-byte big-endian value as hex text.
inline std::string h8(std::uint64_t v) {
    std::string b;
    for (int i = 7; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return hex(b);
}

// The eight bytes of a header value, and a payload framed as a peer sends it
// (the frame's id, 0xFFFFFFFF, is one that no channel uses).
inline std::string hdr(std::uint64_t v) { return unhex(h8(v)); }
inline std::string frame(const std::string& payload) {
    return jich::jchMakeFrameHeader(payload.size(), 0xFFFFFFFFu) + payload;
}

using jelvan::testsupport::waitFor;

// The text of the JpcException that fn throws ("" and a failure when none).
inline std::string thrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const jelvan::JpcException& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a JpcException: " << e.what();
        return e.what();
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::string();
}

// A port on 127.0.0.1 that was free a moment ago (the kernel's pick).
inline std::uint16_t pickFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Makes something with a port that was free; retries when another process
// took the port in between (makeWith throws or returns empty).
template <class Ptr, class Make>
Ptr onFreePort(Make makeWith, std::uint16_t& portOut, int attempts = 20) {
    for (int i = 0; i < attempts; ++i) {
        const std::uint16_t port = pickFreePort();
        try {
            Ptr made = makeWith(port);
            if (made) {
                portOut = port;
                return made;
            }
        } catch (const jelvan::JpcException&) {
        }
    }
    ADD_FAILURE() << "no free port after " << attempts << " attempts";
    return Ptr();
}

// A plain TCP client on 127.0.0.1, for peers that break the protocol.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        mConnected = ::connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~RawClient() {
        if (mFd >= 0) ::close(mFd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return mConnected; }
    bool send(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(mFd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads exactly n bytes within the deadline; fewer on end or timeout.
    std::string recvExactly(std::size_t n, int timeoutMs = 20000) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t got = ::recv(mFd, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
    // True when the peer closed the stream (end of file or reset) within the
    // deadline; anything still sent to us before is skipped.
    bool waitClosed(int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t got = ::recv(mFd, buf, sizeof(buf), 0);
            if (got <= 0) return true;
        }
    }
    int fd() const { return mFd; }

private:
    int mFd = -1;
    bool mConnected = false;
};

// Collects what handlers saw, from any thread.
template <class T>
class Collector {
public:
    void add(const T& v) {
        std::lock_guard<std::mutex> lock(mLock);
        mItems.push_back(v);
    }
    std::vector<T> items() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mItems;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mItems.size();
    }
    bool waitSize(std::size_t n, int timeoutMs = 20000) const {
        return waitFor([&] { return size() >= n; }, std::chrono::milliseconds(timeoutMs));
    }

private:
    mutable std::mutex mLock;
    std::vector<T> mItems;
};

}  // namespace chantest
