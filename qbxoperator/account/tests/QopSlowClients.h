#pragma once
// Slow clients of the account service, for its tests and its bench: from
// each of the given addresses, held connections open, half of them silent
// and half stopped a few bytes into their TLS hello; each one the service
// closes is opened again at once, until the object ends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qoptest {

class SlowClients {
public:
    // connectFrom: a connection to the service from the address (connected
    // or under way), or -1.
    using Connect = std::function<int(const std::string& from)>;

    SlowClients(const std::vector<std::string>& addresses, int held, Connect connectFrom)
        : mConnect(std::move(connectFrom)), mThread([this, addresses, held] { run(addresses, held); }) {}
    ~SlowClients() {
        mStop = true;
        mThread.join();
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // Connections opened so far, and those the service closed.
    long opened() const { return mOpened; }
    long reopened() const { return mReopened; }

private:
    void run(const std::vector<std::string>& addresses, int held) {
        // A TLS record that announces a ClientHello of 512 bytes, and the
        // first bytes of it: the rest never comes.
        const unsigned char halfHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
        const std::size_t n = addresses.size() * static_cast<std::size_t>(held);
        std::vector<pollfd> fds(n);
        auto open = [&](std::size_t i) {
            fds[i].fd = mConnect(addresses[i % addresses.size()]);
            // Writable once connected: then the hello, or nothing.
            fds[i].events = POLLOUT;
            ++mOpened;
        };
        for (std::size_t i = 0; i < n; ++i) open(i);
        while (!mStop) {
            ::poll(fds.data(), fds.size(), 20);
            for (std::size_t i = 0; i < n; ++i) {
                pollfd& p = fds[i];
                if (p.fd < 0) {
                    open(i);
                    continue;
                }
                if (!p.revents) continue;
                if ((p.revents & POLLOUT) && p.events == POLLOUT) {
                    if (i % 2) ::send(p.fd, halfHello, sizeof halfHello, MSG_NOSIGNAL);
                    p.events = POLLIN;
                }
                if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) continue;
                char b[64];
                const ssize_t got = ::recv(p.fd, b, sizeof b, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
                ::close(p.fd);  // closed by the service: open another
                ++mReopened;
                open(i);
            }
        }
        for (const pollfd& p : fds) {
            if (p.fd >= 0) ::close(p.fd);
        }
    }

    Connect mConnect;
    std::atomic<bool> mStop{false};
    std::atomic<long> mOpened{0};
    std::atomic<long> mReopened{0};
    std::thread mThread;
};

}  // namespace qoptest
