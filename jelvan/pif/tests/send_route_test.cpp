// The frame's own thread seals a DATA sack for an established link and hands
// it to the UDP endpoint's sender: a real endpoint on 127.0.0.1, a plain
// socket as the peer, which opens what arrives with the peer's keys. Every
// other sack is left untouched for the PIF thread; keys replaced, routes
// withdrawn and the endpoint closed while another thread sends break
// nothing, and what arrives is authentic and refused when replayed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JioData.h"
#include "JioEndpoint.h"
#include "JioEoU.h"
#include "JioUdpGate.h"
#include "JipTestKit.h"
#include "JisXform.h"
#include "JpiConstants.h"
#include "JpiSendRoutes.h"
#include "JprClock.h"
#include "JprCrypto.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"

using namespace jelvan;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two ends of one association's keys: mine seals, the peer's opens.
struct KeyPair {
    JipKeyVault::Ptr mine, peer;
};

// Builds both vaults from the same key material and solution with the two HITs swapped, so what
// one end seals the other can open. A different kijByte gives a different association between the
// same hosts.
KeyPair makeKeys(const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer, std::uint8_t kijByte) {
    const auto puzzle = JtvVal_PUZZLE::create(1, 34);
    const std::uint8_t j[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto sol = JtvVal_SOLUTION::create(*puzzle, j);
    const Bytes kij(192, kijByte);
    KeyPair k{JipKeyVault::create(me, peer, kij, sol.get(), 1, 1), JipKeyVault::create(peer, me, kij, sol.get(), 1, 1)};
    // Each end is told the SPI on which the other receives. A sealed body starts with the
    // receiver's SPI, which the last test uses to find the vault that opens it.
    k.mine->setPeerSpi(k.peer->newSpi());
    k.peer->setPeerSpi(k.mine->newSpi());
    return k;
}

// A UDP socket on 127.0.0.1 standing for the peer.
struct PeerSocket {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    boost::asio::ip::udp::endpoint where;
    PeerSocket() {
        // The port stays zero from the initialiser, so the system picks a free one and tests
        // running side by side do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Asks for the address after binding, since the chosen port is not known before. Routes
        // are then pointed at it.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        where = boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), ntohs(a.sin_port));
        // A generous deadline for a datagram that should come.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // The descriptor belongs to this one object. Do not copy the struct: a copy would close the
    // same number a second time.
    ~PeerSocket() { ::close(fd); }
    // The next datagram, or empty when none came within the deadline.
    Bytes receive() const {
        Bytes b(4096);
        const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        // A timeout or an error gives -1, which becomes an empty vector. The 4096 bytes leave
        // ample room over the longest frame used here, 1514 bytes; recv would cut off a longer
        // datagram without saying so.
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }
    // A datagram already waiting, or empty.
    Bytes receiveNow() const {
        Bytes b(4096);
        // Does not wait, so an empty result proves that nothing was sent only once the sending
        // thread has flushed and been joined.
        const ssize_t n = ::recv(fd, b.data(), b.size(), MSG_DONTWAIT);
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }
};

// Opens a copy of the body, which leaves the caller's bytes as they arrived and lets a test
// present them again as a replay. With antiReplay set, a successful open is remembered by the
// vault, so opening the same body twice gives two different results.
JisXform::OpenResult openBody(const JipKeyVault& peer, Bytes body, Bytes& payload, bool antiReplay) {
    Bytes plain(body.size());
    JisXform::Opened o;
    const JisXform::OpenResult r = JisXform::open(peer, body.data(), body.size(), plain.data(), o, antiReplay);
    // The length is read only after a successful open. On any other result the payload comes out
    // empty, so nothing from an earlier call is left in it.
    payload.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(r == JisXform::OPEN_OK ? o.length : 0));
    return r;
}

JioData::Ptr frameSack(const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& peer, std::size_t len, std::uint8_t fill) {
    auto buf = std::make_shared<JioBytes>(len, fill);
    return JioData::create(me, peer, buf, JioLinkIf::ConstPtr(), JioAddr::Ptr());
}

// Leases and send times both come from this clock, in milliseconds since boot. Mixing in another
// clock would make the lease comparisons meaningless.
std::uint64_t nowMs() { return jprBootUs() / 1000; }

struct Rig {
    Rig() {
        JprCrypto::setupOpenSSL();
        // The sink is an empty weak pointer: the endpoint is here for sending, and nothing it
        // received would have anywhere to go. The result can be null, so the tests assert it
        // before they use the rig.
        eou = JioEoU::create(io, 0, 0, std::weak_ptr<JioInbSink>(), boost::asio::ip::address_v4::loopback());
    }
    // The routes live in one process-wide table and the rigs all use the same HITs. Withdrawing
    // here keeps a route from leaking into the next case, where it would point to a closed socket.
    ~Rig() {
        JpiSendRoutes::instance().withdraw(*me, *peerHit, &owner);
        JpiSendRoutes::instance().withdraw(*me, *otherPeer, &owner);
    }
    // Describes a route to the peer's socket that is good for a minute. Tests change single fields
    // of the result before they publish it, such as the lease end.
    JpiSendRoutes::Route route(const JipKeyVault::Ptr& vault, bool reassembles = false) {
        JpiSendRoutes::Route r;
        r.vault = vault;
        r.dst = peer.where;
        r.gate = eou ? eou->refUdpGate() : JioUdpGate::Ptr();
        r.peerReassembles = reassembles;
        r.leaseEndMs = nowMs() + 60000;
        r.owner = &owner;
        return r;
    }
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    JioEoU::Ptr eou;
    PeerSocket peer;
    JipHIT::ConstPtr me = hiptest::hit(71), peerHit = hiptest::hit(72), otherPeer = hiptest::hit(73);
    // Built from me and peerHit, so it has to be declared after them: members are initialised in
    // the order in which they are declared.
    KeyPair keys = makeKeys(me, peerHit, 0x42);
    // Only its address matters: the table compares it to tell the link that published a route from
    // any other.
    int owner = 0;
};

// Sends on a thread of its own, as the frame's thread would.
JpiSendRoutes::SendResult sendFromAnotherThread(const JioSack::ConstPtr& sack) {
    JpiSendRoutes::SendResult r = JpiSendRoutes::NOT_SENT;
    std::thread t([&] {
        r = JpiSendRoutes::instance().trySend(sack, nowMs());
        // Datagrams wait in a queue that belongs to the sending thread, so the flush has to be
        // made on that thread, before it ends. Flushing after the join would act on the wrong
        // queue.
        JioUdpGate::flushThread();
    });
    // Joining also makes r ready to be read here without a lock.
    t.join();
    return r;
}

TEST(SendRoutes, AnEstablishedLinksFrameIsSealedOnItsThreadAndEverythingElseIsLeftAlone) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> setup;
        std::size_t frameBytes;
        bool toOtherPeer;
        JpiSendRoutes::SendResult expected;
    };
    // Gives back a function because the rig does not exist yet while the table is being written;
    // each case runs it on its own new rig.
    const auto publish = [](bool reassembles) {
        return [reassembles](Rig& r) {
            JpiSendRoutes::instance().publish(*r.me, *r.peerHit, r.route(r.keys.mine, reassembles));
        };
    };
    // When the peer reassembles, the limit lies between 653 and 654 bytes of frame: the first is
    // sealed here, the second is left for the PIF thread. When it cannot, even 1514 bytes go
    // whole. The sizes depend on what sealing adds, so a change to the sack format moves them.
    const std::vector<Case> cases = {
        {"no route", [](Rig&) {}, 100, false, JpiSendRoutes::NOT_SENT},
        {"a short frame", publish(false), 100, false, JpiSendRoutes::SENT},
        {"a full frame, the peer cannot reassemble", publish(false), 1514, false, JpiSendRoutes::SENT},
        {"a full frame the peer would get in fragments", publish(true), 1514, false, JpiSendRoutes::NOT_SENT},
        {"a short frame, the peer reassembles", publish(true), 200, false, JpiSendRoutes::SENT},
        {"the longest frame whose sack fits 704 bytes", publish(true), 653, false, JpiSendRoutes::SENT},
        {"a frame one byte longer, cut into pieces", publish(true), 654, false, JpiSendRoutes::NOT_SENT},
        {"another peer of the same identity", publish(false), 100, true, JpiSendRoutes::NOT_SENT},
        {"withdrawn by its link",
         [&](Rig& r) {
             publish(false)(r);
             JpiSendRoutes::instance().withdraw(*r.me, *r.peerHit, &r.owner);
         },
         100, false, JpiSendRoutes::NOT_SENT},
        {"withdrawn by another link (not its owner)",
         [&](Rig& r) {
             publish(false)(r);
             // Same type and value as the rig's owner but another address, so the withdrawal must
             // have no effect.
             int stranger = 0;
             JpiSendRoutes::instance().withdraw(*r.me, *r.peerHit, &stranger);
         },
         100, false, JpiSendRoutes::SENT},
        {"the peer heard at another address",
         [&](Rig& r) {
             publish(false)(r);
             // The next port on the same host is enough to count as another address. The route is
             // withdrawn, since frames sent along it might no longer reach the peer.
             const auto elsewhere = JioUdpEndpoint::create(r.peer.where.port() + 1, r.peer.where.address().to_v4());
             JpiSendRoutes::instance().withdrawUnlessTo(*r.me, *r.peerHit, &r.owner, *elsewhere);
         },
         100, false, JpiSendRoutes::NOT_SENT},
        {"the peer heard at the route's address",
         [&](Rig& r) {
             publish(false)(r);
             const auto same = JioUdpEndpoint::create(r.peer.where.port(), r.peer.where.address().to_v4());
             JpiSendRoutes::instance().withdrawUnlessTo(*r.me, *r.peerHit, &r.owner, *same);
         },
         100, false, JpiSendRoutes::SENT},
        {"a lapsed lease: sent, and the link is asked to renew",
         [](Rig& r) {
             auto route = r.route(r.keys.mine);
             // The lease ended one millisecond ago. The frame still goes out, and the different
             // result is how the link learns that it should renew.
             route.leaseEndMs = nowMs() - 1;
             JpiSendRoutes::instance().publish(*r.me, *r.peerHit, route);
         },
         100, false, JpiSendRoutes::SENT_RENEW},
        {"the endpoint closed",
         [&](Rig& r) {
             publish(false)(r);
             // The route stays published and keeps its gate alive after the endpoint is gone, so
             // it is the closed gate that has to refuse the frame.
             r.eou.reset();
         },
         100, false, JpiSendRoutes::NOT_SENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.eou);
        c.setup(rig);
        const JioData::Ptr sack = frameSack(rig.me, c.toOtherPeer ? rig.otherPeer : rig.peerHit, c.frameBytes, 0x5A);
        EXPECT_EQ(sendFromAnotherThread(sack), c.expected);
        // The sack itself is never sealed there: the PIF thread may still take it.
        EXPECT_FALSE(sack->isEncrypted());
        if (c.expected == JpiSendRoutes::NOT_SENT) {
            // No waiting is needed: the sender was joined, so a datagram sent by mistake would
            // already be in the socket.
            EXPECT_TRUE(rig.peer.receiveNow().empty());
            continue;
        }
        Bytes payload;
        // Opening with the peer's keys checks the seal as well as the content, which the next line
        // compares byte for byte.
        ASSERT_EQ(openBody(*rig.keys.peer, rig.peer.receive(), payload, true), JisXform::OPEN_OK);
        EXPECT_EQ(payload, Bytes(c.frameBytes, 0x5A));
        if (c.expected == JpiSendRoutes::SENT_RENEW) {
            // Stretched once: the next frame does not ask again.
            EXPECT_EQ(sendFromAnotherThread(frameSack(rig.me, rig.peerHit, 60, 1)), JpiSendRoutes::SENT);
        }
    }
}

// A super-frame's segments to one peer: sealed together on the calling
// thread, up to the first that the peer would get in pieces, arriving in
// their order; nothing at all without a usable route.
TEST(SendRoutes, FramesToOnePeerGoTogetherUpToTheFirstThatGoesInPieces) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> setup;
        std::vector<std::size_t> frameBytes;
        std::size_t expectedSent;
        bool expectedRenew;
    };
    const auto publish = [](bool reassembles) {
        return [reassembles](Rig& r) {
            JpiSendRoutes::instance().publish(*r.me, *r.peerHit, r.route(r.keys.mine, reassembles));
        };
    };
    std::vector<std::size_t> many;
    // The sizes run from 60 up to at most 60 + 589 = 649 bytes, under the 653 limit, so none goes
    // in pieces: i = 84 gives 648 and i = 85 starts again at 65. The 150 frames are meant to
    // exceed both a batch and a seal run.
    for (std::size_t i = 0; i < 150; ++i) many.push_back(60 + (i * 7) % 590);
    const std::vector<Case> cases = {
        {"no route", [](Rig&) {}, {100, 200}, 0, false},
        {"the peer cannot reassemble: all whole", publish(false), {100, 1514, 600}, 3, false},
        {"the peer reassembles: up to the first in pieces", publish(true), {600, 653, 654, 100}, 2, false},
        {"the first in pieces", publish(true), {1514, 100}, 0, false},
        {"more than a batch and a seal run", publish(true), many, many.size(), false},
        {"a lapsed lease: sent, the link asked to renew",
         [](Rig& r) {
             auto route = r.route(r.keys.mine);
             route.leaseEndMs = nowMs() - 1;
             JpiSendRoutes::instance().publish(*r.me, *r.peerHit, route);
         },
         {100, 100}, 2, true},
        {"the endpoint closed",
         [&](Rig& r) {
             publish(false)(r);
             r.eou.reset();
         },
         {100}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.eou);
        c.setup(rig);
        std::vector<JioBytesPtr> frames;
        for (std::size_t i = 0; i < c.frameBytes.size(); ++i) {
            // Each frame is filled with its own index, so a swapped pair would be noticed below.
            // At most 150 frames are used, so the index fits in a byte without repeating.
            frames.push_back(std::make_shared<JioBytes>(c.frameBytes[i], static_cast<std::uint8_t>(i)));
        }
        std::size_t sent = 0;
        bool renew = false;
        std::thread t([&] {
            // Returns how many frames from the front were taken and sets renew when the lease has
            // lapsed. The caller has to send the rest another way.
            sent = JpiSendRoutes::instance().trySendFrames(rig.me, rig.peerHit, frames, nowMs(), renew);
            JioUdpGate::flushThread();
        });
        t.join();
        // For 600, 653, 654 and 100 this is 2: the last frame would fit, but sending it ahead of
        // the third would break the order.
        EXPECT_EQ(sent, c.expectedSent);
        EXPECT_EQ(renew, c.expectedRenew);
        for (std::size_t i = 0; i < sent; ++i) {
            Bytes payload;
            ASSERT_EQ(openBody(*rig.keys.peer, rig.peer.receive(), payload, true), JisXform::OPEN_OK) << i;
            EXPECT_EQ(payload, *frames[i]) << i;
        }
        // Catches a frame that was sent without being counted, which the caller would then send a
        // second time.
        EXPECT_TRUE(rig.peer.receiveNow().empty());
        // The frames themselves are not changed.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(*frames[i], Bytes(c.frameBytes[i], static_cast<std::uint8_t>(i))) << i;
        }
    }
}

TEST(SendRoutes, FramesOfABurstLeaveInOrderAtItsEndAndAReplayIsRefused) {
    Rig rig;
    ASSERT_TRUE(rig.eou);
    JpiSendRoutes::instance().publish(*rig.me, *rig.peerHit, rig.route(rig.keys.mine));
    constexpr int kFrames = 20;
    std::size_t waitingBeforeFlush = 0;
    std::thread t([&] {
        for (int i = 0; i < kFrames; ++i) {
            JpiSendRoutes::instance().trySend(frameSack(rig.me, rig.peerHit, 100, static_cast<std::uint8_t>(i)),
                                              nowMs());
        }
        // The count is for the calling thread, so it is read inside this thread and before the
        // flush. All 20 must still be waiting, or the frames would be leaving one at a time.
        waitingBeforeFlush = JioUdpGate::pendingOnThread();
        JioUdpGate::flushThread();
    });
    t.join();
    EXPECT_EQ(waitingBeforeFlush, static_cast<std::size_t>(kFrames));
    std::vector<Bytes> bodies;
    for (int i = 0; i < kFrames; ++i) {
        // The sealed bodies are kept as they came, for the replays after the loop.
        bodies.push_back(rig.peer.receive());
        Bytes payload;
        ASSERT_EQ(openBody(*rig.keys.peer, bodies.back(), payload, true), JisXform::OPEN_OK) << i;
        EXPECT_EQ(payload, Bytes(100, static_cast<std::uint8_t>(i)));
    }
    Bytes payload;
    // The oldest and the newest body are both tried, so the replay check has to remember more than
    // the last one it saw.
    EXPECT_EQ(openBody(*rig.keys.peer, bodies.front(), payload, true), JisXform::OPEN_REPLAYED);
    EXPECT_EQ(openBody(*rig.keys.peer, bodies.back(), payload, true), JisXform::OPEN_REPLAYED);
}

// Keys replaced, routes withdrawn and the endpoint closed under a thread that
// keeps sending: every datagram that arrives opens under the keys it names
// (none is sealed with contexts another thread changed, or with freed keys),
// and once the endpoint is gone nothing more is taken.
TEST(SendRoutes, RekeyWithdrawAndCloseWhileFramesFlow) {
    Rig rig;
    ASSERT_TRUE(rig.eou);
    // Keeps the peer's vault of each rekey until the end, because datagrams sealed under replaced
    // keys are still waiting in the socket and are opened only after the sender has stopped.
    std::map<std::uint32_t, JipKeyVault::Ptr> peerBySpi;  // the peer's vault by the SPI it receives on
    const auto rekey = [&](std::uint8_t kijByte) {
        const KeyPair k = makeKeys(rig.me, rig.peerHit, kijByte);
        // This has to be the same value that makeKeys gave to the sending side, since the bodies
        // are looked up by it later.
        peerBySpi[k.peer->newSpi()] = k.peer;
        // Only the route holds the sending vault from here on.
        JpiSendRoutes::instance().publish(*rig.me, *rig.peerHit, rig.route(k.mine));
    };
    rekey(1);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        // Wraps round after 255, which does no harm: this test checks the length of what arrives
        // and not its fill.
        std::uint8_t n = 0;
        while (!stop.load()) {
            const auto r = JpiSendRoutes::instance().trySend(frameSack(rig.me, rig.peerHit, 300, n++), nowMs());
            // Counts the frames the route accepted. While a route is withdrawn the result is
            // NOT_SENT and the loop simply tries again.
            if (r != JpiSendRoutes::NOT_SENT) ++sent;
            JioUdpGate::flushThread();
        }
    });
    // Wait until frames flow, then change everything under them.
    for (int i = 0; i < 100000 && sent.load() < 50; ++i) std::this_thread::yield();
    for (std::uint8_t k = 2; k < 40; ++k) {
        rekey(k);
        // Happens for k = 5, 10 and so on up to 35. The next rekey publishes a route again, so the
        // sender meets short gaps with no route at all.
        if (k % 5 == 0) JpiSendRoutes::instance().withdraw(*rig.me, *rig.peerHit, &rig.owner);
        std::this_thread::yield();
    }
    rekey(99);
    const int beforeClose = sent.load();
    // Lets about 20 more frames through under the last keys, so that the endpoint is closed while
    // frames are really flowing.
    for (int i = 0; i < 100000 && sent.load() < beforeClose + 20; ++i) std::this_thread::yield();
    // The route is still published at this point, so the sender runs into the closed gate and not
    // into a missing route.
    rig.eou.reset();
    const int atClose = sent.load();
    // Frames after the close find the gate shut.
    std::this_thread::yield();
    JpiSendRoutes::instance().withdraw(*rig.me, *rig.peerHit, &rig.owner);
    stop = true;
    // The thread uses the rig by reference, so it is joined before the rig ends. From here on
    // peerBySpi and the counters can be read without a race.
    sender.join();
    EXPECT_GT(atClose, 50);

    int arrived = 0;
    for (Bytes body = rig.peer.receiveNow(); !body.empty(); body = rig.peer.receiveNow()) {
        ++arrived;
        ASSERT_GE(body.size(), 8u);
        // The SPI is in network byte order: the bytes 12 34 56 78 in hex give 0x12345678. The cast
        // comes before the shift because a byte would otherwise be widened to a signed int, which
        // 24 places can overflow.
        const std::uint32_t spi = (std::uint32_t(body[0]) << 24) | (std::uint32_t(body[1]) << 16) |
                                  (std::uint32_t(body[2]) << 8) | body[3];
        const auto it = peerBySpi.find(spi);
        ASSERT_NE(it, peerBySpi.end()) << "SPI " << spi;
        Bytes payload;
        // The replay check is off: the question here is whether each body opens under the keys it
        // names, whatever order it came in.
        ASSERT_EQ(openBody(*it->second, body, payload, false), JisXform::OPEN_OK);
        EXPECT_EQ(payload.size(), 300u);
    }
    EXPECT_GT(arrived, 0);
    // Fewer may arrive than were sent, since UDP drops datagrams when the socket's buffer is full
    // and nobody reads it while the sender runs. More would mean that something went out
    // uncounted.
    EXPECT_LE(arrived, sent.load());
}

}  // namespace
