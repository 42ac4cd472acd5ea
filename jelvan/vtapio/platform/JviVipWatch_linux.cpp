// The VIP monitor's rtnetlink socket and its wake-up descriptor.
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <cstring>
#include <vector>

#include "JprLog.h"
#include "JprText.h"
#include "JviNetlinkParse.h"
#include "detail/JviVipWatch.h"

namespace jelvan {

namespace {

// One read takes a whole batch of address changes.
constexpr std::size_t kBatchBytes = 16384;

std::string vipText(const std::uint8_t vip[4]) {
    return boost::asio::ip::address_v4({vip[0], vip[1], vip[2], vip[3]}).to_string();
}

}  // namespace

// The wake-up descriptor exists from construction, so a stop() that comes before run() is not
// lost. If eventfd fails, run() is what reports it.
JviVipWatch::JviVipWatch(const std::uint8_t vipBytes[4], int prefixLength, const std::string& ifName)
    : mPrefixLength(prefixLength), mIfName(ifName), mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::memcpy(mVip, vipBytes, sizeof mVip);
}

// run() polls this descriptor, so it must have returned before the object goes.
JviVipWatch::~JviVipWatch() {
    if (mWakeFd >= 0) ::close(mWakeFd);
}

void JviVipWatch::stop() {
    // Set before the write, so that a loop woken by it already finds the flag.
    mStopped = true;
    const std::uint64_t one = 1;
    if (mWakeFd >= 0 && ::write(mWakeFd, &one, sizeof one) < 0) {
        // The counter is full only when stop() ran very often: it wakes anyway.
    }
}

// Blocks until stop() or a lasting socket error, and returns 0 for both; -1 and -2 mean that the
// watch never began. onRemoved runs on this same thread, so no further change is read, and no
// stop() noticed, until it returns.
int JviVipWatch::run(const std::function<void()>& onRemoved) {
    if (mWakeFd < 0) {
        JLOG_WARNING("error creating VIP-Watchguard reference");
        return -1;
    }
    const int nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (nl < 0) {
        JLOG_WARNING("error creating VIP-Watchguard reference");
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(nl, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        JLOG_WARNING("error setting callback for VIP-Watchguard; SCError=%d\n", errno);
        ::close(nl);
        return -2;
    }
    // Looked up once, so an interface made again later under the same name, with a new index, is
    // not followed. An unknown name gives 0, just as an empty one does.
    const std::uint32_t ifIndex = mIfName.empty() ? 0 : ::if_nametoindex(mIfName.c_str());
    JLOG_INFO("VIF Monitor watches %s/%d on %s", vipText(mVip), mPrefixLength, mIfName);
    std::vector<std::uint8_t> buf(kBatchBytes);
    while (!mStopped) {
        pollfd fds[2] = {{nl, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            JLOG_WARNING("VIF Monitor: poll failed: %s", getStrError(errno));
            break;
        }
        // Checked before the netlink socket: a removal that is queued when stop() comes no longer
        // triggers onRemoved. The counter is never read back, so the stop is final.
        if (mStopped || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_nl from{};
        socklen_t fromLen = sizeof from;
        // MSG_DONTWAIT keeps the thread from blocking here, where the wake-up descriptor could not
        // reach it.
        const ssize_t n = ::recvfrom(nl, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &fromLen);
        if (n < 0) {
            // ENOBUFS: changes were lost; the next batch tells what is now.
            if (errno != EAGAIN && errno != EINTR && errno != ENOBUFS) {
                JLOG_WARNING("VIF Monitor: recv failed: %s", getStrError(errno));
                break;
            }
            continue;
        }
        // Only the kernel speaks for the system's addresses.
        if (from.nl_pid != 0) continue;
        // The answer covers the whole batch, so several matching messages in one read lead to a
        // single onRemoved call.
        if (JviNetlinkParse::removesAddress(buf.data(), static_cast<std::size_t>(n), mVip, ifIndex)) {
            JLOG_NOTICE("VIF Monitor: %s left %s; restoring it", vipText(mVip), mIfName);
            onRemoved();
        }
    }
    ::close(nl);
    return 0;
}

}  // namespace jelvan
