// A stranger on loopback against a real packet interface with the store
// tasks plugged in: a UDP socket of this test with no association sends a
// JDB_SAVE, a JDB_EVENT and a JDB_WRITETHRU whose datum names a putter this
// host never met, then datagrams that reuse the receive buffers, then an I1.
// Nothing of it may start work that outlives the datagram, and the stack
// keeps serving.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "JdbStorePlug.h"
#include "JfsPIF.h"
#include "JprLogCapture.h"
#include "JprNetLab.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM.h"
#include "PifTestKit.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::NetLab;
namespace asio = boost::asio;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

constexpr int kWaitMs = 60000;  // beyond a creator lookup's 31 s

// The packet interface on 127.0.0.1 with the store tasks, for one test.
struct Stack {
    std::shared_ptr<jich::JchChannel<std::uint8_t>> channel = jich::JchChannel<std::uint8_t>::createSolo("App.Msg.Bus");
    int started = -1;
    std::uint16_t port = 0;
    Stack() {
        JfsPIF::Options o;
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

}  // namespace

TEST(StorePushLoopback, JdbPacketsFromAnAddressWithoutAssociationStartNothing) {
    JprLogCapture log;
    Stack stack;
    ASSERT_EQ(stack.started, 0);
    ASSERT_NE(stack.port, 0);
    const JipHIT::ConstPtr me = JprConfig::getMyHIT();
    const JipHIT::ConstPtr stranger = peerHIT(77);
    // Signed by nobody this host knows.
    const auto datum =
        JtvVal_DHT_DATUM::create(5, 0, 1, *peerHIT(44), "%TP$news", "v", "", ALG_RSA, std::string(64, 's'));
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
    ASSERT_TRUE(NetLab::waitFor(
        [&] {
            for (int t : s.received()) back.push_back(t);
            return std::find(back.begin(), back.end(), JipPacket::pktype_I1 + 1) != back.end();
        },
        kWaitMs));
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
