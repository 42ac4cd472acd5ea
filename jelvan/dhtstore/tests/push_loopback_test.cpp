// A stranger on loopback against a real packet interface with the store
// tasks plugged in: a UDP socket of this test with no association sends a
// JDB_SAVE, a JDB_EVENT and a JDB_WRITETHRU whose datum names a putter this
// host never met, then datagrams that reuse the receive buffers, then an I1.
// Nothing of it may start work that outlives the datagram, and the stack
// keeps serving.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <atomic>

#include "JdbStorePlug.h"
#include "JfsPIF.h"
#include "JprLogCapture.h"
#include "JprNetLab.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "PifTestKit.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::NetLab;
namespace asio = boost::asio;

namespace {

::testing::Environment* const kPushEnv = ::testing::AddGlobalTestEnvironment(new Env);

constexpr int kWaitMs = 60000;  // beyond a creator lookup's 31 s

// The packet interface on 127.0.0.1 with the store tasks, for one test.
struct Stack {
    std::shared_ptr<jich::JchChannel<std::uint8_t>> channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    int started = -1;
    std::uint16_t port = 0;
    // JDB packets that reached the storing-peer hook (it lets each go on to the store tasks).
    std::shared_ptr<std::atomic<int>> hooked = std::make_shared<std::atomic<int>>(0);
    Stack() {
        JfsPIF::Options o;
        const auto counter = hooked;
        o.jdbHook = [counter](const JipPacket::ConstPtr&, const JipMyHostID::ConstPtr&) {
            ++*counter;
            return false;
        };
        o.bindIPv4 = "127.0.0.1";
        o.udpPortMin = 20000;
        o.udpPortMax = 60000;
        started = JfsPIF::startup(std::shared_ptr<JpsThread>(), channel, JfsPIF::ConnErrorCallback(), o);
        if (started != 0) return;
        if (JdbStorePlug::plugIntoPIF(5) != 0) started = -1;
        port = JfsPIF::pipe2run<std::uint16_t>(
            [](const JfsPIF::Ptr& pif) -> std::uint16_t {
                const auto& x = pif->refXportMgr();
                return x && x->refUdp() ? x->refUdp()->getBoundPort() : 0;
            },
            0, 5);
    }
    ~Stack() {
        if (started == 0) JfsPIF::shutdown(true);
    }
    // The store tasks running; -1 when the thread does not answer.
    static int tasks() {
        return JfsPIF::pipe2run<int>(
            [](const JfsPIF::Ptr& pif) {
                return pif->refRouter() && pif->refRouter()->refTaskMgr()
                           ? static_cast<int>(pif->refRouter()->refTaskMgr()->refTasks().size())
                           : -1;
            },
            -1, 5);
    }
};

// The stranger: a socket on 127.0.0.1 that sends what the test makes.
struct Stranger {
    asio::io_context io;
    asio::ip::udp::socket sock{io};
    Stranger() {
        sock.open(asio::ip::udp::v4());
        sock.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        sock.non_blocking(true);
    }
    void send(std::uint16_t port, const Bytes& datagram) {
        boost::system::error_code ec;
        sock.send_to(asio::buffer(datagram), {asio::ip::make_address_v4("127.0.0.1"), port}, 0, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    void sendHip(std::uint16_t port, const JipPacket& p) {
        Bytes d(4, 0);
        const Bytes b = p.toBytes();
        d.insert(d.end(), b.begin(), b.end());
        send(port, d);
    }
    // Waits until an R1 came back (the answer to an I1 sent last says that
    // everything before it was handled); back collects the types of all.
    bool awaitR1(std::vector<int>& back) {
        return NetLab::waitFor(
            [&] {
                for (int t : received()) back.push_back(t);
                return std::find(back.begin(), back.end(), JipPacket::pktype_R1) != back.end();
            },
            kWaitMs);
    }
    // The HIP packet types of what came back so far.
    std::vector<int> received() {
        std::vector<int> types;
        for (;;) {
            Bytes b(4096);
            boost::system::error_code ec;
            asio::ip::udp::endpoint from;
            const std::size_t n = sock.receive_from(asio::buffer(b), from, 0, ec);
            if (ec) return types;
            if (n >= 44) types.push_back(b[6] & 0x7f);
        }
    }
};

// A datum signed by nobody this host knows.
JtvVal_DHT_DATUM::Ptr strangersDatum() {
    return JtvVal_DHT_DATUM::create(5, 0, 1, *peerHIT(44), "%TP$news", "v", "", ALG_RSA, std::string(64, 's'));
}

}  // namespace

TEST(StorePushLoopback, JdbPacketsFromAnAddressWithoutAssociationStartNothing) {
    JprLogCapture log;
    Stack stack;
    ASSERT_EQ(stack.started, 0);
    ASSERT_NE(stack.port, 0);
    const JipHIT::ConstPtr me = JprConfig::getMyHIT();
    const JipHIT::ConstPtr stranger = peerHIT(77);
    const auto datum = strangersDatum();
    ASSERT_TRUE(datum);
    Stranger s;
    for (auto type : {JipPacket::pktype_JDB_SAVE, JipPacket::pktype_JDB_EVENT, JipPacket::pktype_JDB_WRITETHRU}) {
        auto p = JipPacket::createBlank(type, stranger, me);
        ASSERT_TRUE(p->appendParam(JtvVal_DHT_DATUM::create4IN2OUT(*datum)));
        s.sendHip(stack.port, *p);
    }
    // Datagrams that take the receive buffers back from the pool.
    for (int i = 0; i < 16; ++i) s.send(stack.port, Bytes(1200, 0xEE));
    // The I1 comes last: its R1 says that everything before it was handled.
    s.sendHip(stack.port, *JipPacket::createBlank(JipPacket::pktype_I1, stranger, me));
    std::vector<int> back;
    ASSERT_TRUE(s.awaitR1(back));
    // Whatever the packets started has ended (a lookup of the putter would
    // run out after 31 s), and the stack still answers.
    EXPECT_TRUE(NetLab::waitFor([] { return Stack::tasks() == 0; }, kWaitMs)) << Stack::tasks();
    EXPECT_EQ(Stack::tasks(), 0);
    EXPECT_EQ(back, (std::vector<int>{JipPacket::pktype_R1})) << "nothing answers a stranger's JDB packets";
    for (int type : {70, 73, 74}) {
        EXPECT_TRUE(log.contains("drop JDB packet (" + std::to_string(type) + ", S:" + to_string(*stranger)))
            << type;
    }
    EXPECT_FALSE(log.contains("Invariant violated"));
}

// The stranger claims the HIT of a node the stack has (its link waiting for a
// base exchange) and sends, bare, type-66 packets with FRAGGED_PKT fragments
// that would come together into a JDB_EVENT (a bare HIP packet, tunnel 16) and
// a JDB_WRITETHRU (a META sack's content, tunnel 1). Fragments count only
// inside the association's own META sacks: none reaches the reassembly, so no
// JDB packet reaches the storing-peer hook or starts a store task.
TEST(StorePushLoopback, BareFragmentsClaimingAKnownNodeReassembleNothing) {
    JprLogCapture log;
    Stack stack;
    ASSERT_EQ(stack.started, 0);
    ASSERT_NE(stack.port, 0);
    const JipHIT::ConstPtr me = JprConfig::getMyHIT();
    const JipHIT::ConstPtr known = peerHIT(78);
    const JipMyHostID::ConstPtr myId = JprConfig::getMyHostID();
    ASSERT_TRUE(JfsPIF::pipe2run<bool>(
        [known, myId](const JfsPIF::Ptr& pif) {
            return static_cast<bool>(pif->refRouter()->refNodeMgr()->createNode(
                known, myId, 0, JipPacket::ConstPtr(), JpiNode::AddrList()));
        },
        false, 5));
    const auto datum = strangersDatum();
    ASSERT_TRUE(datum);
    Stranger s;
    std::uint64_t pktId = 0x5000;
    for (const auto& [type, tunnel] : {std::pair{JipPacket::pktype_JDB_EVENT, 16}, std::pair{JipPacket::pktype_JDB_WRITETHRU, 1}}) {
        const auto whole = JipPacket::createBlank(type, known, me);
        ASSERT_TRUE(whole->appendParam(JtvVal_DHT_DATUM::create4IN2OUT(*datum)));
        const Bytes payload = whole->toBytes();
        const JtvVal_FRAGGED_PKT::BufList bufs{boost::asio::buffer(payload)};
        const auto pieces = JtvVal_FRAGGED_PKT::createAll(++pktId, static_cast<std::uint8_t>(tunnel), bufs,
                                                          payload.size() / 2 + 8);
        ASSERT_TRUE(pieces);
        ASSERT_EQ(pieces->size(), 2u);
        for (const auto& piece : *pieces) {
            const auto carrier = JipPacket::createBlank(JipPacket::pktype_META, known, me);
            ASSERT_TRUE(carrier->appendParam(piece));
            s.sendHip(stack.port, *carrier);
        }
    }
    // The I1 comes last: its R1 says that the fragments were handled; a
    // round on the thread runs what their handling posted.
    s.sendHip(stack.port, *JipPacket::createBlank(JipPacket::pktype_I1, peerHIT(79), me));
    std::vector<int> back;
    ASSERT_TRUE(s.awaitR1(back));
    EXPECT_EQ(Stack::tasks(), 0);
    EXPECT_EQ(stack.hooked->load(), 0) << "a stranger's fragments reached the storing peer";
    EXPECT_TRUE(log.contains("drop FRAGGED_PKT")) << "no logged drop";
    EXPECT_FALSE(log.contains("Invariant violated"));
}
