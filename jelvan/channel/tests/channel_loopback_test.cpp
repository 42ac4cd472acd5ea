// Master and slave channels on 127.0.0.1 in one process, each with its own
// connector thread: subscriptions travel, messages flow both ways and only
// where the scopes allow, monitors see connections, failures are clean.
#include <mutex>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JprLogCapture.h"
#include "bus_fixture.h"

using namespace jich;
using namespace jelvan;
using namespace chantest;
using jelvan::testsupport::JprLogCapture;

namespace {

// These tests drive masters and slaves over real sockets, so effects arrive asynchronously and are
// awaited with deadlines. Tests that pass messages subscribe first, wait until the sender's
// remote-subscriber count shows that it has learnt the topic, publish, and then wait for a
// Collector that the handlers fill. A message sent before the topic is learnt would not be routed
// to the peer. Tests of refused connections and addresses compare captured log texts instead.
// payloadText feeds the collectors by trying the status, ask and push payloads in turn; a message
// that yields none of them, such as a ping, becomes "?", which fails the comparison with the
// expected texts.
std::string payloadText(const MsgPtr& m) {
    if (auto p = Carrier<JchTkStatus>::getPayloadPtr(m)) return p->refText();
    if (auto p = Carrier<JchTkAsk>::getPayloadPtr(m)) return p->refText();
    if (auto p = Carrier<JchTkPush>::getPayloadPtr(m)) return p->refText();
    return "?";
}

// A slave that cannot connect reports it by an empty result and not by an exception, unlike
// createMaster in the bind tests below. The four log texts follow the failure upwards, from the
// refused connect through the connector to the channel.
TEST(ChannelLoopback, SlaveToAPortWhereNothingListens) {
    JprLogCapture log;
    Bus slave("slave");
    // pickFreePort has closed its probing socket before it returns, so the port has no listener
    // and the kernel refuses the connection at once.
    EXPECT_FALSE(slave.slave(pickFreePort()));
    EXPECT_TRUE(log.contains("connection request refused by peer."));
    EXPECT_TRUE(log.contains("TCP connection error: 6."));
    EXPECT_TRUE(log.contains("cannot create CONNECTOR for Slave CHANNEL 'Qubrix System Bus'."));
    EXPECT_TRUE(log.contains("unable to create Channel: no connector"));
}

TEST(ChannelLoopback, HostThatDoesNotResolve) {
    JprLogCapture log;
    auto conn = JpsThread::create("resolver conn");
    // The top-level domain "invalid" is reserved and never resolves, so the test does not depend
    // on which names the host's resolver knows. The port is irrelevant because no connect is
    // reached.
    EXPECT_FALSE(Chan::createSlave("Qubrix System Bus", conn, "no-such-host.invalid", 7777));
    EXPECT_TRUE(log.contains("cannot resolve 'no-such-host.invalid'"));
    EXPECT_TRUE(log.contains("TCP connection error: 6."));
    // The thread was made here and not by a Bus, so the test has to join it itself.
    conn->join();
}

// The port is taken on the master's own address or on every address: the
// master is not made, the caller gets the exception, and no socket of ours
// listens anywhere else.
TEST(ChannelLoopback, BindConflictFailsCleanly) {
    for (const char* takenOn : {"127.0.0.1", "0.0.0.0"}) {
        JprLogCapture log;
        const int taker = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, takenOn, &a.sin_addr);
        std::uint16_t port = 0;
        // Another process may take the picked port before the bind here, hence up to 20 tries. The
        // variable port stays 0 until a bind succeeds, which lets the loop condition and the
        // assertion after it tell success from failure.
        for (int i = 0; i < 20 && port == 0; ++i) {
            a.sin_port = htons(pickFreePort());
            if (::bind(taker, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) port = ntohs(a.sin_port);
        }
        ASSERT_NE(port, 0);
        // The taker has to listen and not just be bound: it is then one of the listeners counted
        // next.
        ASSERT_EQ(::listen(taker, 1), 0);
        // The count is taken with the taker already listening, so it must be at least 1. That
        // proves the counter sees our sockets; a counter stuck at 0 would make the later
        // comparison pass without showing anything.
        const std::size_t before = countOwnListeners();
        ASSERT_GE(before, 1u);

        auto conn = JpsThread::create("bind conn");
        const std::string text = thrownText([&] { Chan::createMaster("SCMsg Bus", conn, port, "127.0.0.1"); });
        EXPECT_NE(text.find("cannot create CONNECTOR for Master CHANNEL 'SCMsg Bus'."), std::string::npos) << text;
        EXPECT_TRUE(log.contains("Channel TCP socket bind() error @ 127.0.0.1"));
        EXPECT_TRUE(log.contains("error initializing Connector Server: 6."));
        // An unchanged count shows that the failed master left no listener behind and did not fall
        // back to another address or port.
        EXPECT_EQ(countOwnListeners(), before) << "nothing listens elsewhere, taken on " << takenOn;
        conn->join();
        ::close(taker);
    }
}

TEST(ChannelLoopback, BadMasterAddressIsRefused) {
    JprLogCapture log;
    auto conn = JpsThread::create("address conn");
    // The port is free, so the address text alone causes the failure. The caller sees the general
    // connector error, and the detail with the offending address is in the log.
    EXPECT_NE(thrownText([&] { Chan::createMaster("SCMsg Bus", conn, pickFreePort(), "not-an-address"); })
                  .find("cannot create CONNECTOR for Master CHANNEL"),
              std::string::npos);
    EXPECT_TRUE(log.contains("bad Channel address: 'not-an-address'"));
    conn->join();
}

// Googletest builds a new fixture for each test, so event counts start from zero and tests share
// no connections. A fatal failure in SetUp keeps the test body from running, so the bodies may
// rely on a working master and a valid port.
class MasterAndSlave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(master.master(port));
        // Monitoring starts before a test can connect a slave, so the first connection is already
        // recorded and exact counts of CONN_OPENED can be expected.
        master.monitor();
    }
    Bus master{"master"};
    std::uint16_t port = 0;
};

TEST_F(MasterAndSlave, MessagesBothWaysAndTopicsLearnt) {
    // The handlers hold references to these collectors. They are declared before the guard and
    // therefore destroyed after it; keep that order when adding further state for handlers.
    Collector<std::string> atMaster, atSlave;
    CloseOnExit closeMaster(master);
    auto ms = master.subber();
    ms->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) { atMaster.add(payloadText(m)); });

    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    // The slave learns the master's topics from the first frame it reads.
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));
    auto ss = slave.subber();
    ss->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) { atSlave.add(payloadText(m)); });
    // And the master learns the slave's.
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 1; }, std::chrono::seconds(20)));
    // The count for topic 0 is 1 with one slave connected and must return to 0 after the slave
    // closes, which the last wait of this test checks.
    EXPECT_EQ(master.chan->getNumRemoteSubbers(0), 1);

    EXPECT_EQ(slave.pub->sendMsg<JchTkAsk>(JchTkAsk::create("alice"),
                                               SCOPE_GLOBAL),
              JERR_OK);
    EXPECT_EQ(master.pub->sendMsg<JchTkStatus>(JchTkStatus::create("joining"),
                                                      SCOPE_GLOBAL),
              JERR_OK);
    ASSERT_TRUE(atMaster.waitSize(1));
    ASSERT_TRUE(atSlave.waitSize(1));
    EXPECT_EQ(atMaster.items(), (std::vector<std::string>{"alice"}));
    EXPECT_EQ(atSlave.items(), (std::vector<std::string>{"joining"}));

    // The monitor saw the connection open, with both ends, and then close.
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 1; }, std::chrono::seconds(20)));
    // The open is the only connection recorded so far, so it is at the front. After the slave
    // closes, the newest event, at the back, is the close; the equal remote port ties both to the
    // same connection.
    const MonitorEvent opened = master.events.items().front();
    EXPECT_EQ(opened.local.port(), port);
    EXPECT_EQ(opened.local.address().to_string(), "127.0.0.1");
    EXPECT_EQ(opened.remote.address().to_string(), "127.0.0.1");
    EXPECT_NE(opened.remote.port(), 0);
    slave.close();
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    const MonitorEvent closed = master.events.items().back();
    EXPECT_EQ(closed.remote.port(), opened.remote.port());
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(0) == 0; }, std::chrono::seconds(20)))
        << "the bridge withdrew";
}

TEST_F(MasterAndSlave, AnnouncementFollowsTheLocalSubscribers) {
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    auto first = master.subber(), second = master.subber();
    first->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkPing) == 1; }, std::chrono::seconds(20)));
    // The second subscriber joins before the first leaves, so the topic loses its last local
    // subscriber only when both have gone. Only then may the slave's count fall from 1 to 0.
    second->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    first->unsubTopic<JchTkPing>();
    second->unsubTopic<JchTkPing>();
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkPing) == 0; }, std::chrono::seconds(20)));
    // The slave is still connected and hears the next announcement.
    first->subTopic<JchTkPush>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkPush) == 1; }, std::chrono::seconds(20)));
}

// A new connection first hears every topic wanted here, in ascending order,
// as one remote-subscribe frame; later subscriptions follow one by one.
TEST_F(MasterAndSlave, NewConnectionHearsTheTopicsFirst) {
    {
        RawClient quiet(port);
        ASSERT_TRUE(quiet.connected());
        // Subscribing only after the master has reported the connection makes this the case of a
        // later subscription, not of the initial list.
        ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 1; }, std::chrono::seconds(20)));
        auto s = master.subber();
        s->subTopic<JchTkAsk>(SCOPE_GLOBAL, [](const MsgPtr&) {});
        // Nothing was wanted when it connected; now the single topic follows.
        const std::string frame = quiet.recvExactly(8 + 50);
        EXPECT_EQ(hex(frame), hex("      32") + " " + h8(0x52) + " " + h8(0x51) + " " + h8(0x50) + " " + h8(33) +
                                  " 00 01 " + h8(11) + " " + h8(kTkAsk));
        // The topic must be withdrawn before the second half, whose client should find only the
        // subscriptions made by the next subscriber.
        s->unsubAll();
    }
    auto a = master.subber();
    // Ping is subscribed before ask, yet the expected frame lists ask first, so the test tells
    // ascending order from order of subscription. With two topics the payload is 34 + 2 * 16 = 66
    // bytes, or 0x42 in the header.
    a->subTopic<JchTkPing>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    a->subTopic<JchTkAsk>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string frame = client.recvExactly(8 + 66);
    EXPECT_EQ(hex(frame), hex("      42") + " " + h8(0x52) + " " + h8(0x51) + " " + h8(0x50) + " " + h8(33) +
                              " 00 02 " + h8(11) + " " + h8(kTkAsk) + " " + h8(11) + " " + h8(kTkPing));
}

// One local publication reaches the local subscriber and each subscribed
// peer exactly once, in order; a peer's message reaches the master's
// subscribers but never another peer.
TEST_F(MasterAndSlave, GlobalPublicationReachesEachPeerOnce) {
    Collector<std::string> local, one, two, atMaster;
    CloseOnExit closeMaster(master);
    auto ml = master.subber();
    ml->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) { local.add(payloadText(m)); });
    ml->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) { atMaster.add(payloadText(m)); });
    Bus s1("slave one"), s2("slave two");
    ASSERT_TRUE(s1.slave(port));
    ASSERT_TRUE(s2.slave(port));
    auto a = s1.subber(), b = s2.subber();
    a->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) { one.add(payloadText(m)); });
    b->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) { two.add(payloadText(m)); });
    std::atomic<int> echoed{0};
    // Slave two subscribes asks as well, so a master that relayed slave one's ask would have a
    // subscriber to deliver it to. The counter is atomic because the handler and the test use it
    // from different threads.
    b->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr&) { ++echoed; });
    // Both slaves must be known as subscribers before the first send, otherwise one of them could
    // miss the start of the sequence.
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 2; }, std::chrono::seconds(20)));

    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) sent.push_back("s" + std::to_string(i));
    sent.push_back("end");
    for (const auto& t : sent)
        master.pub->sendMsg<JchTkStatus>(JchTkStatus::create(t), SCOPE_GLOBAL);
    ASSERT_TRUE(one.waitSize(sent.size()));
    ASSERT_TRUE(two.waitSize(sent.size()));
    ASSERT_TRUE(local.waitSize(sent.size()));
    // A duplicate would have come before "end" on the same connection.
    EXPECT_EQ(one.items(), sent);
    EXPECT_EQ(two.items(), sent);
    EXPECT_EQ(local.items(), sent);

    // A slave routes a topic to the master only once it has learnt that the
    // master wants it.
    ASSERT_TRUE(waitFor([&] { return s1.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));
    s1.pub->sendMsg<JchTkAsk>(JchTkAsk::create("from one"), SCOPE_GLOBAL);
    ASSERT_TRUE(atMaster.waitSize(1));
    // This status is sent after the master's handler has seen the ask, and serves as a marker:
    // once slave two has its 52nd status, a relayed ask would have had its chance to arrive before
    // it.
    master.pub->sendMsg<JchTkStatus>(JchTkStatus::create("after"), SCOPE_GLOBAL);
    ASSERT_TRUE(two.waitSize(sent.size() + 1));
    EXPECT_EQ(echoed, 0) << "slave two never hears slave one";
}

// 1,000 back-to-back publishes from each of two threads arrive intact and in
// order per publisher.
TEST_F(MasterAndSlave, TwoPublishingThreads) {
    Collector<std::string> got;
    CloseOnExit closeMaster(master);
    auto ms = master.subber();
    ms->subTopic<JchTkPush>(SCOPE_GLOBAL, [&](const MsgPtr& m) { got.add(payloadText(m)); });
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkPush) == 1; }, std::chrono::seconds(20)));
    const std::string filler(200, 'f');
    // Both threads send through the same publisher, so this also exercises concurrent calls of
    // sendMsg. The first letter names the thread, the number gives its sequence and the filler
    // would reveal a torn or mixed payload.
    auto publish = [&](char who) {
        for (int i = 0; i < 1000; ++i) {
            slave.pub->sendMsg<JchTkPush>(
                JchTkPush::create(std::string(1, who) + std::to_string(i) + ":" + filler),
                SCOPE_GLOBAL);
        }
    };
    std::thread ta(publish, 'a'), tb(publish, 'b');
    ta.join();
    tb.join();
    ASSERT_TRUE(got.waitSize(2000));
    int nextA = 0, nextB = 0;
    for (const std::string& name : got.items()) {
        // Each thread has its own expected number, so the interleaving is free while the order
        // within a thread is strict: a0, b0, a1 passes, but a1 before a0 fails.
        int& next = name[0] == 'a' ? nextA : nextB;
        ASSERT_EQ(name, std::string(1, name[0]) + std::to_string(next) + ":" + filler);
        ++next;
    }
    EXPECT_EQ(nextA, 1000);
    EXPECT_EQ(nextB, 1000);
    EXPECT_EQ(got.size(), 2000u);
}

// The master drops one peer by its endpoint; the other keeps working.
TEST_F(MasterAndSlave, ClosingOnePeer) {
    Collector<std::string> atMaster;
    CloseOnExit closeMaster(master);
    auto ms = master.subber();
    ms->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) { atMaster.add(payloadText(m)); });
    Bus dropped("slave one"), kept("slave two");
    ASSERT_TRUE(dropped.slave(port));
    ASSERT_TRUE(kept.slave(port));
    // Both connections must be recorded before the newest event is read, so that the peer chosen
    // below is one of two live ones.
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 2; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return dropped.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return kept.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));

    // One of the two peers, as the master's monitor saw it.
    const JchTcpEndpoint peer = master.events.items().back().remote;
    ASSERT_NE(peer.port(), 0);
    ASSERT_EQ(master.chan->closePeer(peer), 0);
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(master.events.items().back().remote, peer);
    // A solo channel has no peers, so the same endpoint is unknown to it and the call returns -1,
    // against 0 for the master that held the connection.
    EXPECT_EQ(Chan::createSolo("solo")->closePeer(peer), -1);

    // Exactly one slave lost its master's topics; the other still talks.
    ASSERT_TRUE(
        waitFor([&] { return dropped.chan->getNumRemoteSubbers(kTkAsk) + kept.chan->getNumRemoteSubbers(kTkAsk) == 1; },
                std::chrono::seconds(20)));
    Bus& alive = kept.chan->getNumRemoteSubbers(kTkAsk) == 1 ? kept : dropped;
    alive.pub->sendMsg<JchTkAsk>(JchTkAsk::create("still here"), SCOPE_GLOBAL);
    ASSERT_TRUE(atMaster.waitSize(1));
    EXPECT_EQ(atMaster.items().front(), "still here");
}

// A slave made on its own connector thread connects synchronously.
TEST_F(MasterAndSlave, SlaveMadeOnItsConnectorThread) {
    auto conn = JpsThread::create("sync slave conn");
    Chan::Ptr made;
    // The flag is set after made is assigned, and both operations on it are atomic, so a test
    // thread that reads true may also read made without a lock.
    std::atomic<bool> done{false};
    // The creation runs as a task of the connector thread itself. If createSlave waited there for
    // another task on the same thread, it would wait for itself and done would never become true.
    conn->post([&] {
        made = Chan::createSlave("Qubrix System Bus", conn, "127.0.0.1", port);
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getConnectorStatus(), CONN_CONNECTED);
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_OPENED) == 1; }, std::chrono::seconds(20)));
    // Dropping the channel must close its connection, as the master's event confirms. The
    // connector thread is joined only after that.
    made.reset();
    ASSERT_TRUE(waitFor([&] { return master.count(CONN_CLOSED) == 1; }, std::chrono::seconds(20)));
    conn->join();
}

// A slave whose master goes away stays a channel without peers.
TEST_F(MasterAndSlave, SlaveOutlivesItsMaster) {
    Bus slave("slave");
    ASSERT_TRUE(slave.slave(port));
    auto ms = master.subber();
    ms->subTopic<JchTkAsk>(SCOPE_GLOBAL, [](const MsgPtr&) {});
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));
    master.close();
    // A count of 0 shows that the slave has noticed the loss. Only then does the rest test a slave
    // without peers and not one that is about to lose its master.
    ASSERT_TRUE(waitFor([&] { return slave.chan->getNumRemoteSubbers(0) == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(slave.chan->getConnectorStatus(), CONN_CONNECTED) << "a slave never leaves connected";
    Collector<std::string> local;
    CloseOnExit closeSlave(slave);
    auto s = slave.subber();
    // With the master gone, the slave's own subscriber is the only receiver left, so the arrival
    // of "still" proves that local delivery does not need a connection.
    s->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) { local.add(payloadText(m)); });
    slave.pub->sendMsg<JchTkAsk>(JchTkAsk::create("still"), SCOPE_GLOBAL);
    ASSERT_TRUE(local.waitSize(1));
}

}  // namespace

// An answer to a received message goes to the peer that sent it, and to no
// other peer subscribed to the answer's topic.
TEST_F(MasterAndSlave, AnswerToTheOriginReachesThatPeerOnly) {
    Collector<std::string> one, two;
    CloseOnExit closeMaster(master);
    // The handler writes the origin on another thread while the test polls it, so both take this
    // lock.
    std::mutex originLock;
    jich::JchOrigin<std::uint64_t> origin;
    auto ms = master.subber();
    ms->subTopic<JchTkAsk>(SCOPE_GLOBAL, [&](const MsgPtr& m) {
        std::lock_guard<std::mutex> lock(originLock);
        origin = m->refOrigin();
    });
    Bus s1("slave one"), s2("slave two");
    ASSERT_TRUE(s1.slave(port));
    ASSERT_TRUE(s2.slave(port));
    s1.subber()->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) { one.add(payloadText(m)); });
    s2.subber()->subTopic<JchTkStatus>(SCOPE_GLOBAL, [&](const MsgPtr& m) { two.add(payloadText(m)); });
    ASSERT_TRUE(waitFor([&] { return master.chan->getNumRemoteSubbers(kTkStatus) == 2; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return s2.chan->getNumRemoteSubbers(kTkAsk) == 1; }, std::chrono::seconds(20)));

    s2.pub->sendMsg<JchTkAsk>(JchTkAsk::create("two"), SCOPE_GLOBAL);
    // A default-constructed origin is not remote, so this becomes true only after the handler has
    // stored the origin of slave two's ask.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(originLock);
            return origin.isRemote();
        },
        std::chrono::seconds(20)));
    // The origin is copied under the lock and used outside it, so the lock is not held during the
    // send.
    jich::JchOrigin<std::uint64_t> from;
    {
        std::lock_guard<std::mutex> lock(originLock);
        from = origin;
    }
    EXPECT_EQ(master.pub->sendMsgTo<JchTkStatus>(from, JchTkStatus::create("private")),
              JERR_OK);
    // A later publication to all marks the end: "private" would come before it.
    master.pub->sendMsg<JchTkStatus>(JchTkStatus::create("all"), SCOPE_GLOBAL);
    ASSERT_TRUE(one.waitSize(1));
    ASSERT_TRUE(two.waitSize(2));
    // Had "private" leaked to slave one, it would be in this list before or instead of "all", and
    // the exact comparison would fail.
    EXPECT_EQ(one.items(), (std::vector<std::string>{"all"}));
    EXPECT_EQ(two.items(), (std::vector<std::string>{"private", "all"}));

    // A local message has no origin to answer.
    EXPECT_EQ(master.pub->sendMsgTo<JchTkStatus>(jich::JchOrigin<std::uint64_t>(),
                                                        JchTkStatus::create("x")),
              JERR_NOT_FOUND);
}
