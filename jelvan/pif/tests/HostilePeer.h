#pragma once
// A UDP socket of the test process inside a host namespace of the lab: it
// sends what the test makes (forged or replayed packets) to a stack and
// reads what comes back to its own address.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "JprNetLab.h"
#include "JprNetNs.h"

namespace piflab {

class HostilePeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    // The overlay port of the stacks (pif_stack's default).
    static constexpr std::uint16_t kStackPort = 10500;

    explicit HostilePeer(const std::string& ns, std::uint16_t port = kStackPort) : mSock(mIo) {
        jelvan::testsupport::InNetNs in(ns);
        if (!in.entered()) return;
        boost::system::error_code ec;
        mSock.open(boost::asio::ip::udp::v4(), ec);
        if (!ec) mSock.bind({boost::asio::ip::address_v4::any(), port}, ec);
        if (!ec) mSock.non_blocking(true, ec);
        mOk = !ec;
    }
    bool ok() const { return mOk; }
    // hip goes out after the four zero bytes that mark HIP on the port.
    void sendHip(const std::string& ip, const Bytes& hip) { sendRaw(ip, withMarker(hip)); }
    void sendRaw(const std::string& ip, const Bytes& datagram, std::uint16_t port = kStackPort) {
        boost::system::error_code ec;
        mSock.send_to(boost::asio::buffer(datagram), {boost::asio::ip::make_address_v4(ip), port}, 0, ec);
    }
    static Bytes withMarker(const Bytes& hip) {
        Bytes d(4, 0);
        d.insert(d.end(), hip.begin(), hip.end());
        return d;
    }
    // The next HIP packet of that type (without the marker), empty after timeoutMs.
    Bytes await(int type, int timeoutMs) {
        Bytes got;
        NetLab::waitFor(
            [&] {
                for (Bytes d = next(); !d.empty(); d = next()) {
                    if (d.size() >= 44 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && (d[6] & 0x7f) == type) {
                        got.assign(d.begin() + 4, d.end());
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return got;
    }
    // Reads whatever waits (answers to a flood), so the socket never fills.
    void drain() {
        while (!next().empty()) {
        }
    }
    // Everything received so far, in order.
    std::vector<Bytes> received() {
        std::vector<Bytes> all;
        for (Bytes d = next(); !d.empty(); d = next()) all.push_back(d);
        return all;
    }

private:
    Bytes next() {
        Bytes buf(4096);
        boost::asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        const std::size_t n = mSock.receive_from(boost::asio::buffer(buf), from, 0, ec);
        if (ec) return {};
        buf.resize(n);
        return buf;
    }

    boost::asio::io_context mIo;
    boost::asio::ip::udp::socket mSock;
    bool mOk = false;
};

}  // namespace piflab
