#pragma once
// Test support of the transport module: both ends of an association as key
// vaults, a link and an SPI table over them, and a sink that takes received
// messages apart the way the router does (first word, sack by SPI, META
// fragments into the link's reassembly) and records what came out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "JioData.h"
#include "JioInbSink.h"
#include "JioLinkIf.h"
#include "JioMeta.h"
#include "JioSackInb.h"
#include "JipKeyVault.h"
#include "JipPacket.h"
#include "JipTestKit.h"
#include "JpiDefragMgr.h"
#include "JprCrypto.h"
#include "JprOnThread.h"
#include "JprWaitFor.h"
#include "JpsThread.h"
#include "JtvTypes.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"

namespace xtest {

using Bytes = std::vector<std::uint8_t>;
using namespace jelvan;

using hiptest::hit;

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 5 * i);
    return b;
}

inline JioBytesPtr frame(std::size_t n, std::uint8_t seed) { return std::make_shared<Bytes>(pattern(n, seed)); }

// Both ends of one association: a (HIT ha) and b (HIT hb).
struct Assoc {
    JipHIT::ConstPtr ha, hb;
    JipKeyVault::Ptr a, b;
};

inline Assoc assoc(std::int32_t espSuite, std::uint8_t seed) {
    JprCrypto::setupOpenSSL();
    Assoc s;
    s.ha = hit(static_cast<std::uint8_t>(seed + 1));
    s.hb = hit(static_cast<std::uint8_t>(seed + 99));
    auto puzzle = JtvVal_PUZZLE::create(5, 34);
    std::uint8_t j[8];
    for (int i = 0; i < 8; ++i) {
        puzzle->buf()[8 + i] = static_cast<std::uint8_t>(seed + i);
        j[i] = static_cast<std::uint8_t>(seed + 3 * i);
    }
    const auto sol = JtvVal_SOLUTION::create(*puzzle, j);
    Bytes kij(192);
    for (std::size_t i = 0; i < kij.size(); ++i) kij[i] = static_cast<std::uint8_t>(seed + 13 * i);
    s.a = JipKeyVault::create(s.ha, s.hb, kij, sol.get(), 1, espSuite);
    s.b = JipKeyVault::create(s.hb, s.ha, kij, sol.get(), 1, espSuite);
    if (s.a && s.b) {
        s.a->setPeerSpi(s.b->newSpi());
        s.b->setPeerSpi(s.a->newSpi());
    }
    return s;
}

// One side of an association as a link: its vault, HITs, the peer's minor
// version, and what the sack path told it.
class TestLink : public JioLinkIf {
public:
    TestLink(const JipKeyVault::ConstPtr& vault, const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer,
             std::uint8_t peerMinor = 20)
        : mVault(vault), mMe(me), mPeer(peer), mMinor(peerMinor) {}

    JipKeyVault::ConstPtr refFsmKeyVaultPtr() const override { return mVault; }
    const JipHIT::ConstPtr& refMyHITPtr() const override { return mMe; }
    const JipHIT::ConstPtr& refPeerHITPtr() const override { return mPeer; }
    std::uint8_t getPeerVerMinor() const override { return mMinor; }
    int recvSackFromPeer() const override {
        ++alive;
        return 1;
    }
    void refreshPeerAddr(const JioAddr::Ptr& addr) const override { refreshed.push_back(addr); }

    void setVault(const JipKeyVault::ConstPtr& v) { mVault = v; }
    void setPeerMinor(std::uint8_t m) { mMinor = m; }

    mutable int alive = 0;
    mutable std::vector<JioAddr::Ptr> refreshed;
    JpiDefragMgr::Ptr defrag;

private:
    JipKeyVault::ConstPtr mVault;
    JipHIT::ConstPtr mMe, mPeer;
    std::uint8_t mMinor;
};

class TestSpis : public JioSpiLookup {
public:
    void add(std::uint32_t spi, const std::shared_ptr<const JioLinkIf>& link) { mLinks[spi] = link; }
    JioLinkIf::ConstPtr findLinkBySpiIn(std::uint32_t spi) const override {
        const auto it = mLinks.find(spi);
        return it == mLinks.end() ? JioLinkIf::ConstPtr() : it->second;
    }

private:
    std::map<std::uint32_t, JioLinkIf::ConstPtr> mLinks;
};

// The receiving side in tests: takes each message apart as the router does
// and records the results. Thread-safe; waits are bounded.
class DemuxSink : public JioInbSink, public std::enable_shared_from_this<DemuxSink> {
public:
    struct Raw {
        Bytes bytes;
        JioAddr::Ptr src;
    };

    explicit DemuxSink(const TestSpis* spis = nullptr) : mSpis(spis) {}

    void handleInbMsg(const JioBytesPtr& buffer, std::size_t length, const JioAddr::Ptr& source) override {
        Bytes copy(buffer->begin(), buffer->begin() + static_cast<long>(length));
        {
            std::lock_guard<std::mutex> g(mLock);
            raw.push_back({copy, source});
        }
        if (onRaw) onRaw(buffer, length, source);
        if (mSpis && length >= 8) {
            const std::uint32_t w = std::uint32_t(copy[0]) << 24 | std::uint32_t(copy[1]) << 16 |
                                    std::uint32_t(copy[2]) << 8 | copy[3];
            if (w == 0) {
                auto p = JipPacket::parseIntBuf(buffer, source, buffer->data() + 4, length - 4);
                std::lock_guard<std::mutex> g(mLock);
                if (p) packets.push_back(p);
            } else if (w & 0x80000000u) {
                const auto meta = JioSackInb::decryptAndCreateInbSack<JioMeta>(*mSpis, source, buffer, nullptr, length);
                if (meta) handleMeta(meta);
            } else {
                const auto data = JioSackInb::decryptAndCreateInbSack<JioData>(*mSpis, source, buffer, nullptr, length);
                if (data) record(data);
            }
        }
    }
    int recvDefraggedData(const std::shared_ptr<const JioData>& data) override {
        if (data) record(data);
        return 0;
    }
    int recvDefraggedMeta(const std::shared_ptr<const JioMeta>& meta) override {
        std::lock_guard<std::mutex> g(mLock);
        defraggedMetas.push_back(meta);
        return 0;
    }
    int recvDefraggedPkt(const JipPacket::ConstPtr& packet) override {
        std::lock_guard<std::mutex> g(mLock);
        defraggedPkts.push_back(packet);
        return 0;
    }

    // pred, read under the lock the receiving thread holds as it adds (for waitFor).
    std::function<bool()> held(std::function<bool()> pred) {
        return [this, pred = std::move(pred)] {
            std::lock_guard<std::mutex> g(mLock);
            return pred();
        };
    }
    std::size_t rawCount() {
        std::lock_guard<std::mutex> g(mLock);
        return raw.size();
    }

    std::mutex mLock;
    std::vector<Raw> raw;
    std::vector<Bytes> frames;  // DATA payloads, whole or reassembled
    std::vector<std::shared_ptr<const JioMeta>> metas;
    std::vector<std::shared_ptr<const JioMeta>> defraggedMetas;
    std::vector<JipPacket::ConstPtr> packets, defraggedPkts;
    std::function<void(const JioBytesPtr&, std::size_t, const JioAddr::Ptr&)> onRaw;

private:
    void record(const std::shared_ptr<const JioData>& d) {
        std::lock_guard<std::mutex> g(mLock);
        frames.emplace_back(d->frameData(), d->frameData() + d->getPktLength());
    }
    void handleMeta(const std::shared_ptr<const JioMeta>& meta) {
        const auto* link = dynamic_cast<const TestLink*>(meta->refLinkPtr().get());
        if (link && link->defrag && meta->refHipPktPtr()->getParam(JtvTypes::FRAGGED_PKT)) {
            link->defrag->check_TLV_FRAGGED_PKT(meta->refHipPktPtr(), meta->refLinkPtr(), 0);
            return;
        }
        std::lock_guard<std::mutex> g(mLock);
        metas.push_back(meta);
    }

    const TestSpis* mSpis;
};

using jelvan::testsupport::onThread;

// Lets a plain UDP socket take a peer's segmented send whole (UDP_GRO);
// false when the kernel cannot.
inline bool takeSegmented(int fd) {
    const int one = 1;
    return ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &one, sizeof one) == 0;
}

// Reads `count` datagrams from a socket made by takeSegmented, cutting each
// segmented send apart by its segment size, into sink (as if each had come
// alone). Returns how many reads were segmented sends, -1 when the datagrams
// stopped coming before `count`.
inline int receiveSegmented(int fd, std::size_t count, JioInbSink& sink) {
    std::size_t datagrams = 0;
    int coalesced = 0;
    while (datagrams < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return -1;
        auto buf = std::make_shared<Bytes>(65536);
        iovec iov{buf->data(), buf->size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr h{};
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &h, 0);
        if (n <= 0) return -1;
        std::size_t seg = static_cast<std::size_t>(n);
        for (cmsghdr* m = CMSG_FIRSTHDR(&h); m; m = CMSG_NXTHDR(&h, m)) {
            if (m->cmsg_level != IPPROTO_UDP || m->cmsg_type != UDP_GRO) continue;
            int v = 0;
            std::memcpy(&v, CMSG_DATA(m), sizeof v);
            seg = static_cast<std::size_t>(v);
            ++coalesced;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += seg, ++datagrams) {
            const std::size_t len = std::min(seg, static_cast<std::size_t>(n) - at);
            auto one = std::make_shared<Bytes>(buf->begin() + static_cast<long>(at),
                                               buf->begin() + static_cast<long>(at + len));
            sink.handleInbMsg(one, len, JioAddr::Ptr());
        }
    }
    return coalesced;
}

using jelvan::testsupport::waitFor;

}  // namespace xtest
