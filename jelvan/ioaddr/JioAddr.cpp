/*
 * Turns transport addresses into text and converts them to and from the 8-byte IPv4 form of
 * tlv_endpoint. Outbound, both asio2tlvEndpoint overloads end in writeRecord and differ only in
 * the transport byte they pass. Inbound, build_JioAddrPtr reads the same fields in the same order
 * and picks the concrete endpoint class from the transport byte, so a layout change has to be made
 * on both sides. Text output goes through the virtual toStream of the concrete class.
 */
#include "JioAddr.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "JioEndpoint.h"
#include "JprBytes.h"
#include "JprLog.h"

namespace jelvan {

JioAddr::~JioAddr() = default;

std::string JioAddr::toString() const {
    std::ostringstream os;
    toStream(os);
    return os.str();
}

std::string to_string(const JioAddr& addr) { return addr.toString(); }

std::ostream& operator<<(std::ostream& os, const JioAddr& addr) {
    addr.toStream(os);
    return os;
}

// The record starts out zeroed, so a null source gives family 0, which build_JioAddrPtr refuses as
// unknown.
tlv_endpoint tlv_endpoint::fromBytes(const std::uint8_t* data, std::size_t n) {
    tlv_endpoint rec;
    if (data != nullptr) std::memcpy(rec.bytes, data, std::min<std::size_t>(n, sizeof(rec.bytes)));
    return rec;
}

std::uint32_t tlv_endpoint::recordSize(std::uint8_t family) {
    if (family == kTlvFamilyIPv4) return kTlvEndpointIPv4Bytes;
    if (family == kTlvFamilyIPv6) return kTlvEndpointIPv6Bytes;
    return 0;
}

namespace {

int writeRecord(std::uint8_t transport, const boost::asio::ip::address& addr, std::uint16_t port,
                tlv_endpoint& out) {
    if (!addr.is_v4()) {
        JPR_FA(0, "address family (%d) not supported !!!\n", static_cast<int>(kTlvFamilyIPv6));
    }
    // Clears all 20 bytes, because an IPv4 record fills just the first 8 and the caller's buffer
    // may hold older data.
    std::memset(out.bytes, 0, sizeof(out.bytes));
    out.bytes[0] = kTlvFamilyIPv4;
    out.bytes[1] = transport;
    out.bytes[2] = static_cast<std::uint8_t>(port >> 8);
    out.bytes[3] = static_cast<std::uint8_t>(port & 0xff);
    const auto a = addr.to_v4().to_bytes();  // network order
    std::memcpy(out.bytes + 4, a.data(), a.size());
    return static_cast<int>(kTlvEndpointIPv4Bytes);
}

}  // namespace

int asio2tlvEndpoint(const boost::asio::ip::udp::endpoint& ep, tlv_endpoint& out) {
    return writeRecord(kTlvTransportUdp, ep.address(), ep.port(), out);
}

int asio2tlvEndpoint(const boost::asio::ip::tcp::endpoint& ep, tlv_endpoint& out) {
    return writeRecord(kTlvTransportTcp, ep.address(), ep.port(), out);
}

JioAddr::Ptr build_JioAddrPtr(const tlv_endpoint& rec) {
    JprByteReader r(rec.bytes, kTlvEndpointIPv4Bytes);
    const std::uint8_t family = r.u8();
    // Records come from peers: each refusal is a line about their input, bounded.
    if (family == kTlvFamilyIPv6) {
        JLOG_DROP(JLL_ERROR, JprDropSource::current(), "TODO: not supported yet.\n");
        return {};
    }
    if (family != kTlvFamilyIPv4) {
        JLOG_DROP(JLL_ERROR, JprDropSource::current(), "unknown protocol family: %d.\n", static_cast<int>(family));
        return {};
    }
    // The reader moves forward with each call, so these reads must stay in record order: 1 + 1 + 2
    // + 4 bytes use up the 8 it was given.
    const std::uint8_t transport = r.u8();
    const std::uint16_t port = r.u16();
    const boost::asio::ip::address_v4 addr(r.u32());
    if (transport == kTlvTransportTcp) return JioTcpEndpoint::create(port, addr);
    if (transport == kTlvTransportUdp) return JioUdpEndpoint::create(port, addr);
    JLOG_DROP(JLL_ERROR, JprDropSource::current(), "unknown protocol type: %d.\n", static_cast<int>(transport));
    return {};
}

}  // namespace jelvan
