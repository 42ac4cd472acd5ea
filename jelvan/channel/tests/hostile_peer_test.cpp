// Peers that break the protocol: each case closes its own connection with a
// logged reason, the process survives with bounded memory, and a
// well-behaved slave keeps exchanging messages throughout. Run under ASan.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "JprLogCapture.h"
#include "JprMgmtFrame.h"
#include "JprMgmtSocket.h"
#include "JprTestScale.h"
#include "bus_fixture.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;
using jelvan::testsupport::JprLogCapture;

namespace {

// A remote subscribe (or unsubscribe) of the given topics.
std::string sysMsg(std::uint64_t id, const std::vector<std::uint64_t>& topics) {
    std::string p = hdr(id) + hdr(0x51) + hdr(0x50) + hdr(33);
    p += static_cast<char>(topics.size() >> 8);
    p += static_cast<char>(topics.size() & 0xff);
    for (std::uint64_t t : topics) p += hdr(11) + hdr(t);
    return p;
}

// The carrier of a JchTkPing (code 1, empty text): 44 bytes.
std::string pingCarrier() {
    return hdr(kTkPing + 1) + hdr(0x50) + hdr(kTkPing) + hdr(5) + std::string("\0\x01", 2) + hdr(32) + std::string(2, '\0');
}

class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override {
        // Every case's line is looked for: no limit on them here.
        JchMasterOptions options;
        options.inputLogLinesPerWindow = 1000;
        ASSERT_TRUE(master.master(port, options));
        master.monitor();
        auto ms = master.subber();
        ms->subTopic<JchTkPing>(SCOPE_GLOBAL, [this](const MsgPtr& m) {
            if (auto p = Carrier<JchTkPing>::getPayloadPtr(m)) {
                pings.add(p->refText());
                // The answer goes back to every peer that wants it.
                master.pub->sendMsg<JchTkStatus>(JchTkStatus::create(p->refText()),
                                                        SCOPE_GLOBAL);
            }
        });
        ASSERT_TRUE(good.slave(port));
        auto gs = good.subber();
        gs->subTopic<JchTkStatus>(SCOPE_GLOBAL, [this](const MsgPtr& m) {
            if (auto p = Carrier<JchTkStatus>::getPayloadPtr(m)) pongs.add(p->refText());
        });
        ASSERT_TRUE(
            waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 1; }, std::chrono::seconds(20)));
        ASSERT_TRUE(waitFor([&] { return good.chan->getNumRemoteSubbers(kTkPing) == 1; }, std::chrono::seconds(20)));
    }
    void TearDown() override {
        good.close();
        master.close();
        JprMgmtSocket::setStallTimeoutMs(kJchFrameStallTimeoutMs);
    }
    // One round trip of the well-behaved slave.
    void pingPong(const std::string& tag) {
        const std::size_t before = pongs.size();
        ASSERT_EQ(good.pub->sendMsg<JchTkPing>(JchTkPing::create(tag), SCOPE_GLOBAL), JERR_OK);
        ASSERT_TRUE(pongs.waitSize(before + 1)) << tag;
        EXPECT_EQ(pongs.items().back(), tag);
    }

    Bus master{"master"};
    Bus good{"good slave"};
    std::uint16_t port = 0;
    Collector<std::string> pings, pongs;
};

TEST_F(HostilePeers, EachClosesOnlyItsOwnConnection) {
    // Short, so the stalled peers end soon; the good slave's frames are small
    // and arrive whole, so it never trips.
    JprMgmtSocket::setStallTimeoutMs(500);
    struct Case {
        const char* name;
        std::string bytes;
        bool shutdownWrite;  // end the stream after the bytes
        bool reset;          // then reset the connection
        const char* logged;  // the reason, or "" when nothing is logged
    };
    std::string manyTopics;
    {
        std::vector<std::uint64_t> topics;
        for (std::uint64_t t = 1; t <= 1025; ++t) topics.push_back(1000 + t);
        manyTopics = frame(sysMsg(0x52, topics));
    }
    const Case cases[] = {
        {"header that is not hex", "zzzzzzzz" + pingCarrier(), false, false,
         "Header doesn't seem to be valid. (size=0,bytesXferred="},
        {"header announcing 4 GiB", "ffffffff", false, false, "Header doesn't seem to be valid. (size=4294967295,"},
        {"header with trailing junk", "  2b zz " + pingCarrier(), false, false, "Header doesn't seem to be valid."},
        {"empty payload", frame(""), false, false, "MgmtConn: Unable to decode data. (exception:"},
        {"unknown type id", frame(hdr(0xEEEE) + hdr(0x50)), false, false,
         "MgmtConn: Unable to decode data. (exception:"},
        {"a payload without its carrier", frame(pingCarrier().substr(16)), false, false,
         "MgmtConn: Unable to decode data. (exception:"},
        {"truncated archive", frame(pingCarrier().substr(0, 42)), false, false, "MgmtConn: Unable to decode data."},
        {"trailing bytes after the message", frame(sysMsg(0x52, {160}) + "x"), false, false,
         "MgmtConn: Unable to decode data. (exception: trailing bytes after the message)"},
        {"withdrawal of an unheld topic", frame(sysMsg(0x53, {162})), false, false,
         "error unsubscribe remotely: Topic (162) is not subscribed remotely."},
        {"withdrawal after a good subscription", frame(sysMsg(0x52, {160})) + frame(sysMsg(0x53, {160, 160})), false,
         false, "error unsubscribe remotely: Topic (160) is not subscribed remotely."},
        {"bare base message on topic 0", frame(hdr(0x50)), false, false,
         "Internal error: default MsgTopic value does NOT represent system msg type."},
        {"too many topics", manyTopics, false, false, "subscribes more than 1024 topics; closing connection"},
        {"half a frame, then silence", "      40" + pingCarrier().substr(0, 20), false, false,
         "MgmtConn: a frame is still incomplete after 500 ms"},
        {"half a header, then silence", "    ", false, false, "MgmtConn: a frame is still incomplete after 500 ms"},
        {"end of stream inside a payload", "      40" + pingCarrier().substr(0, 20), true, false,
         "!!! Payload Error:"},
        {"end of stream between frames", frame(sysMsg(0x52, {160})), true, false, ""},
        {"reset between frames", frame(sysMsg(0x52, {160})), false, true, ""},
    };
    const long rssBefore = residentKiB();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        const std::size_t closedBefore = master.count(CONN_CLOSED);
        {
            RawClient peer(port);
            ASSERT_TRUE(peer.connected());
            ASSERT_TRUE(peer.send(c.bytes));
            if (c.shutdownWrite) ::shutdown(peer.fd(), SHUT_WR);
            if (c.reset) {
                // Closing with a zero linger sends a reset instead of an end.
                ASSERT_TRUE(
                    waitFor([&] { return master.chan->getNumRemoteSubbers(160) == 1; }, std::chrono::seconds(20)));
                const linger abort{1, 0};
                ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            } else {
                EXPECT_TRUE(peer.waitClosed()) << "the master closes the connection";
            }
        }
        ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == closedBefore + 1; }, std::chrono::seconds(20)));
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("Header Error")) << log.text();
            EXPECT_FALSE(log.contains("Payload Error")) << log.text();
            EXPECT_FALSE(log.contains("TODO")) << log.text();
            EXPECT_FALSE(log.contains("keep trying")) << log.text();
        }
        EXPECT_EQ(master.chan->getNumRemoteSubbers(0), 1) << "only the good slave's subscription is left";
        pingPong("after " + std::to_string(n++));
    }
    // The 4 GiB announcement and its siblings cost no memory to speak of.
    const long rssAfter = residentKiB();
    EXPECT_LT(rssAfter - rssBefore, jelvan::testsupport::scaledKiB(64 * 1024))
        << "resident memory grew from " << rssBefore << " to " << rssAfter;
}

// A frame that keeps trickling in, a byte at a time, still has one deadline
// from its first byte: the peer cannot hold a partial frame for ever by
// never quite stopping.
TEST_F(HostilePeers, ATrickledFrameMeetsOneDeadline) {
    JprMgmtSocket::setStallTimeoutMs(300);
    JprLogCapture log;
    RawClient peer(port);
    ASSERT_TRUE(peer.connected());
    const std::string bytes = frame(pingCarrier());
    // Paced well inside the timeout each, and well beyond it in all.
    std::size_t sent = 0;
    while (sent < bytes.size() && master.count(CONN_CLOSED) == 0) {
        if (!peer.send(bytes.substr(sent, 1))) break;
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    EXPECT_LT(sent, bytes.size()) << "closed before the frame was complete";
    EXPECT_TRUE(log.contains("MgmtConn: a frame is still incomplete after 300 ms")) << log.text();
    EXPECT_TRUE(pings.items().empty());
    pingPong("after the trickle");
}

// Several hostile peers at once, interleaved with the good slave.
TEST_F(HostilePeers, ManyAtOnce) {
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(peers.back()->connected());
        ASSERT_TRUE(peers.back()->send(i % 2 ? "ffffffff" : frame(hdr(0x50))));
        pingPong("mixed " + std::to_string(i));
    }
    for (auto& p : peers) EXPECT_TRUE(p->waitClosed());
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 8; }, std::chrono::seconds(20)));
    pingPong("after all");
}

// A peer that subscribes and then never reads: the write queue is bounded
// and the connection is closed; the good slave still gets every message.
TEST_F(HostilePeers, PeerThatStopsReading) {
    JprLogCapture log;
    RawClient deaf(port);
    ASSERT_TRUE(deaf.connected());
    const int small = 4096;
    ::setsockopt(deaf.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(deaf.send(frame(sysMsg(0x52, {kTkStatus}))));
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 2; }, std::chrono::seconds(20)));
    const std::string big(60000, 'b');
    const std::size_t before = pongs.size();
    int sent = 0;
    while (master.count(CONN_CLOSED) == 0 && sent < 2000) {
        master.pub->sendMsg<JchTkStatus>(JchTkStatus::create(big), SCOPE_GLOBAL);
        ++sent;
        if (sent % 100 == 0) waitFor([&] { return pongs.size() >= before + sent; }, std::chrono::seconds(20));
    }
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(log.contains("wait for a peer that does not read; closing connection"));
    ASSERT_TRUE(pongs.waitSize(before + sent)) << "the good slave got all " << sent;
    pingPong("after the deaf peer");
}

}  // namespace
