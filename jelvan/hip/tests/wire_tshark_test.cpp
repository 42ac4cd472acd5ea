// A packet built by the codec goes through a real UDP socket on loopback,
// is captured by tshark and must decode as a valid HIP packet (Wireshark's
// HIP dissector, HIP over UDP behind the four-byte zero marker).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "HipTestBytes.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "JtvValues.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// Sends the command's stdout to a file and reads that back. A failing command comes back as text,
// so the caller's comparison prints it. Each call overwrites the same file, so two calls must not
// overlap.
std::string run(const std::string& cmd) {
    const std::string out = JprTestDir::base() + "/cmd.out";
    if (std::system((cmd + " > '" + out + "' 2> /dev/null").c_str()) != 0) return "command failed: " + cmd;
    return readFile(out);
}

// Prints each byte as two separate nibbles so that a leading zero survives: 0x0A gives "0a", where
// printing the whole byte would give "a".
std::string hexLower(const JipHIT& h) {
    std::ostringstream os;
    for (std::size_t i = 0; i < JipHIT::kBytes; ++i) os << std::hex << (h.data()[i] >> 4) << (h.data()[i] & 0xF);
    return os.str();
}

}  // namespace

TEST(HipOnTheWire, TsharkDecodesAnI1) {
    JPR_SKIP_UNLESS_INSTALLED("tshark");
    JPR_SKIP_UNLESS_ROOT();

    boost::asio::io_context io;
    // Port 0 lets the kernel pick a free port. Nothing reads from rx; it holds the port open as a
    // destination for the datagrams.
    boost::asio::ip::udp::socket rx(io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    boost::asio::ip::udp::socket tx(io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const unsigned port = rx.local_endpoint().port();

    const std::string dir = JprTestDir::fresh("wire");
    const std::string pcap = dir + "/i1.pcap", err = dir + "/tshark.err", pidFile = dir + "/tshark.pid";
    // The shell puts tshark in the background and writes its pid before it exits, so the pid file
    // is complete once system() returns. A status of 0 says nothing about tshark itself.
    const std::string start = "tshark -i lo -f 'udp dst port " + std::to_string(port) + "' -c 1 -a duration:60 -w '" +
                              pcap + "' > /dev/null 2> '" + err + "' & echo $! > '" + pidFile + "'";
    ASSERT_EQ(std::system(start.c_str()), 0);
    const pid_t pid = static_cast<pid_t>(std::atoi(readFile(pidFile).c_str()));
    // atoi gives 0 for an empty file, and kill(0, ...) would signal the test's own process group,
    // so the test must stop here.
    ASSERT_GT(pid, 0);
    // Wait for tshark to report that it captures, under a generous deadline.
    const bool capturing = testsupport::waitFor(
        [&] { return readFile(err).find("Capturing on") != std::string::npos || ::kill(pid, 0) != 0; },
        std::chrono::seconds(30));
    // The wait also ends when tshark has died, so the text is looked for again to tell the two
    // cases apart.
    if (!capturing || readFile(err).find("Capturing on") == std::string::npos) {
        ::kill(pid, SIGTERM);
        GTEST_SKIP() << "tshark cannot capture here: " << readFile(err);
    }

    const auto sender = hit(0x10), receiver = hit(0x60);
    auto p = JipPacket::createBlank(JipPacket::pktype_I1, sender, receiver);
    const std::uint8_t opaque[] = {0xCA, 0xFE, 0xBA, 0xBE};
    // The parameter with the higher type number is appended first, yet 34500 is expected before
    // 63661 below: the packet has to order parameters by type.
    ASSERT_TRUE(p->appendParam(JtvVal_ECHO_REQUEST::create(opaque, sizeof(opaque), false)));
    ASSERT_TRUE(p->appendParam(JtvVal_EPOCH_TIME::create(1700000000000000ull)));
    const auto bufs = p->getOutbAsBufsPtr();
    // Resend until tshark has its one packet and exits: on a busy machine
    // that takes seconds. tshark itself gives up after its 60 s.
    const bool ended = jelvan::testsupport::waitFor(
        [&] {
            // Signal 0 only asks whether the process exists. A zombie still counts as existing, so
            // the waitpid below reaps tshark in case this process has inherited it.
            if (::kill(pid, 0) != 0) return true;
            tx.send_to(*bufs, rx.local_endpoint());
            ::waitpid(pid, nullptr, WNOHANG);
            return false;
        },
        std::chrono::seconds(90));
    if (!ended) ::kill(pid, SIGTERM);
    ASSERT_TRUE(ended) << "tshark captured nothing: " << readFile(err);

    // The port is a random one, so tshark has to be told to decode it as HIP.
    const std::string decode = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(port) + ",hip";
    const std::string fields = run(decode +
                                   " -T fields -E separator=';' -e hip.packet_type -e hip.version -e hip.hdr_len "
                                   "-e hip.hit_sndr -e hip.hit_rcvr -e hip.type -e hip.checksum");
    std::ostringstream expect;
    // The header length counts 8-byte units without the first: a bare 40-byte header would give 4.
    expect << "1;1;" << (p->getPktLen() / 8 - 1) << ";" << hexLower(*sender) << ";" << hexLower(*receiver)
           << ";34500,63661;0x0023\n";
    EXPECT_EQ(fields, expect.str());
    const std::string verbose = run(decode + " -V");
    // A failed command's text lacks "Malformed" too, so the next check is needed to catch that
    // case.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Host Identity Protocol"), std::string::npos) << verbose;
}
