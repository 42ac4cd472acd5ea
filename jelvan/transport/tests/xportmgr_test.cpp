// The transport manager: both endpoints from the configuration, and the one
// dispatch of every outbound message by address type.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "JioEndpoint.h"
#include "JioXportMgr.h"
#include "JprConfig.h"
#include "JprLogCapture.h"
#include "XportTestEnv.h"

using namespace jelvan;
using namespace xtest;
using jelvan::testsupport::JprLogCapture;
namespace asio = boost::asio;

namespace {

// An address of a transport the overlay does not have.
class OtherAddr : public JioAddr {
public:
    // In decimal this is 2 * 65536 + 388 = 131460, the number the dispatch test looks for in the
    // log. It must stay different from the UDP and TCP address types, or the refusal would not be
    // reached.
    std::uint32_t type() const override { return 0x20184; }
    asio::ip::address getAddress() const override { return asio::ip::make_address("127.0.0.9"); }
    std::uint16_t getPort() const override { return 9; }
    bool operator<(const JioAddr& o) const override { return type() < o.type(); }
    int toTlvEndpoint(tlv_endpoint&) const override { return 0; }
    void toStream(std::ostream& os) const override { os << "other"; }
};

// Each test gets a fresh thread and sink, while mgr starts empty because the tests build it in
// different ways. Creating an endpoint or sending through one goes through onThread, which hands
// back the lambda's result, so the test continues only after the job has run.
class XportMgr : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        JprCrypto::setupOpenSSL();
        JprConfig::initDefault("xport.example", "pass", 3);
    }
    static void TearDownTestSuite() { JprConfig::cleanup(); }
    void SetUp() override {
        thread = JpsThread::create("PIF Facade");
        sink = std::make_shared<DemuxSink>();
    }
    void TearDown() override {
        // The manager is released on the facade's thread while that thread still takes jobs, hence
        // before join. This also runs when an ASSERT ended the test early; resetting an empty mgr
        // does nothing.
        onThread(thread, [&] {
            mgr.reset();
            return 0;
        });
        thread->join();
    }

    JpsThread::Ptr thread;
    std::shared_ptr<DemuxSink> sink;
    JioXportMgr::Ptr mgr;
};

}  // namespace

TEST_F(XportMgr, DefaultConfigurationBindsUdpAndDoesNotListenOnTcp) {
    // The checks below rest on these defaults, so a changed default stops the test here instead of
    // failing later with a less clear message.
    ASSERT_EQ(JprConfig::getUdpPortMin(), 1025);
    ASSERT_EQ(JprConfig::getTcpPortMax(), 0);
    mgr = onThread(thread, [&] { return JioXportMgr::create(thread, sink); });
    ASSERT_TRUE(mgr);
    ASSERT_TRUE(mgr->refUdp());
    EXPECT_GE(mgr->refUdp()->getBoundPort(), 1025);
    // The TCP endpoint exists even with its port range at 0: not listening is a state of the
    // endpoint, not its absence, and outbound connections still need it.
    ASSERT_TRUE(mgr->refTcp());
    EXPECT_FALSE(mgr->refTcp()->isListening());
}

TEST_F(XportMgr, EachMessageGoesToTheEndpointOfItsAddress) {
    const auto loop = asio::ip::make_address_v4("127.0.0.8");
    mgr = onThread(thread, [&] {
        return JioXportMgr::create(thread->getIoServicePtr(), sink, 20000, 60000, 0, 0, loop);
    });
    const Assoc s = assoc(1, 101);
    const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    // UDP: to itself.
    const auto udp = JioUdpEndpoint::create(mgr->refUdp()->getBoundPort(), loop);
    // The destination is the manager's own bound port, so one send exercises both directions.
    // MRUA_SENT covers only the sending; the arrival comes later, which is why the next step waits
    // for the sink.
    EXPECT_EQ(onThread(thread, [&] { return mgr->xmit2wire(udp, packet); }), MRUA_SENT);
    ASSERT_TRUE(waitFor(sink->held([&] { return sink->raw.size() == 1; }), std::chrono::seconds(10)));
    // TCP: a connection to a plain listener.
    asio::io_context io;
    // Port 0 lets the system pick a free port, which local_endpoint then reports for the
    // destination address.
    asio::ip::tcp::acceptor server(io, asio::ip::tcp::endpoint(loop, 0));
    const auto tcp = JioTcpEndpoint::create(server.local_endpoint().port(), loop);
    EXPECT_EQ(onThread(thread, [&] { return mgr->xmit2wire(tcp, packet); }), MRUA_SENT);
    asio::ip::tcp::socket conn(io);
    server.accept(conn);
    std::uint8_t head[2];
    asio::read(conn, asio::buffer(head));
    // The first two bytes are a length with the high byte first. The expected sum is 46, so they
    // arrive as 0x00 and 0x2E: 0 << 8 | 46 = 46.
    EXPECT_EQ(std::size_t(head[0]) << 8 | head[1], 2u + 4u + 40u);
    // Neither: refused without calling an endpoint.
    JprLogCapture log;
    EXPECT_EQ(onThread(thread, [&] { return mgr->xmit2wire(std::make_shared<OtherAddr>(), packet); }),
              MRUA_TYPE_UNSUPPORTED);
    EXPECT_TRUE(log.contains("Addr Type not supported: 131460"));
    // A null address takes the same refusal as an unknown type, so the manager must test the
    // pointer before asking for its type.
    EXPECT_EQ(onThread(thread, [&] { return mgr->xmit2wire(JioAddr::Ptr(), packet); }), MRUA_TYPE_UNSUPPORTED);
}

TEST_F(XportMgr, AnEndpointThatWasNotMadeIsNeverCalled) {
    auto udp = onThread(thread, [&] {
        return JioEoU::create(thread, 20000, 60000, sink, asio::ip::make_address_v4("127.0.0.8"));
    });
    // The constructor is called directly because create would make both endpoints; this leaves the
    // TCP one null.
    mgr = std::make_shared<JioXportMgr>(udp, JioEoT::Ptr());
    const Assoc s = assoc(1, 102);
    const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, s.ha, s.hb);
    JprLogCapture log;
    const auto tcp = JioTcpEndpoint::create(7, asio::ip::make_address_v4("127.0.0.8"));
    EXPECT_EQ(onThread(thread, [&] { return mgr->xmit2wire(tcp, packet); }), MRUA_TYPE_UNSUPPORTED);
    EXPECT_TRUE(log.contains("no TCP transport object: ipv4:tcp:127.0.0.8:7... not sent"));
    auto noUdp = std::make_shared<JioXportMgr>(JioEoU::Ptr(), JioEoT::Ptr());
    const auto uaddr = JioUdpEndpoint::create(7, asio::ip::make_address_v4("127.0.0.8"));
    // This call can run on the test's own thread, since the manager has no endpoint to reach.
    EXPECT_EQ(noUdp->xmit2wire(uaddr, packet), MRUA_TYPE_UNSUPPORTED);
    EXPECT_TRUE(log.contains("no UDP transport object"));
    // Drops the test's reference on the thread that made the endpoint, rather than at the end of
    // the scope on the test's thread.
    onThread(thread, [&] {
        udp.reset();
        return 0;
    });
}

TEST_F(XportMgr, AFailingEndpointIsLoggedAndTheManagerStillExists) {
    JprLogCapture log;
    mgr = onThread(thread, [&] {
        // Both port ranges are reversed, 6000 to 5999 and 5001 to 5000, so neither holds a port to
        // bind. Creation still returns a manager, with both endpoints null.
        return JioXportMgr::create(thread->getIoServicePtr(), sink, 6000, 5999, 5001, 5000,
                                   asio::ip::make_address_v4("127.0.0.8"));
    });
    ASSERT_TRUE(mgr);
    EXPECT_FALSE(mgr->refUdp());
    EXPECT_FALSE(mgr->refTcp());
    EXPECT_TRUE(log.contains("unable to create UDP transport object"));
    EXPECT_TRUE(log.contains("unable to create TCP transport object"));
}
