// FIRSTHOP_SRCADDR and LASTHOP_DSTADDR: one endpoint record each.
#include <cstring>

#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_LASTHOP_DSTADDR.h"

namespace jelvan {

namespace {

// Serves getJioAddr() of both classes. It reads only the IPv4 record at the start of the value and
// ignores the bytes after it. The address is built anew on each call, and a value whose status is
// below INB_OK_MIN gives an empty pointer.
JioAddr::Ptr addrOf(const JtvValueBase& v) {
    // The wire check guarantees a 20-byte value; the bound is kept anyway.
    if (v.bufStatus() < JtvValueBase::INB_OK_MIN || v.bufLen() < JtvValueBase::kHeaderBytes + kTlvEndpointIPv4Bytes) {
        return {};
    }
    return build_JioAddrPtr(tlv_endpoint::fromBytes(v.buf() + JtvValueBase::kHeaderBytes, kTlvEndpointIPv4Bytes));
}

}  // namespace

JtvVal_FIRSTHOP_SRCADDR::JtvVal_FIRSTHOP_SRCADDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // A value shorter than 20 bytes does not pass, while a longer one does, because addrOf() reads
    // only the leading record.
    settle(isConsistent() && tlvLength() >= kValueBytes, INB_PARSED);
}

JtvVal_FIRSTHOP_SRCADDR::JtvVal_FIRSTHOP_SRCADDR(const JioAddr& addr)
    : JtvValueBase(JtvTypes::FIRSTHOP_SRCADDR, sizeFor(kValueBytes)) {
    tlv_endpoint rec;
    const int n = addr.toTlvEndpoint(rec);
    // The record must have at least one byte and fit the 20 value bytes reserved above, or the
    // copy below would run past them. A constructor cannot return a failure, so it is left in
    // mBufStatus for create() to find.
    if (n < 1 || n > static_cast<int>(kValueBytes)) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    std::memcpy(mBuf + kHeaderBytes, rec.bytes, static_cast<std::size_t>(n));
    // The length written is the full 20 even though an IPv4 record fills only 8 bytes. With a
    // length of 8 the receiving constructor would not accept the value.
    writeHeader(kValueBytes);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_FIRSTHOP_SRCADDR::Ptr JtvVal_FIRSTHOP_SRCADDR::create(const JioAddr::Ptr& addr) {
    if (!addr) return {};
    auto v = std::make_shared<JtvVal_FIRSTHOP_SRCADDR>(*addr);
    // Callers see an empty pointer both for a missing address and for one that could not be
    // written as a record, never a half-built value.
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_FIRSTHOP_SRCADDR::getName() const {
    static const std::string name("JtvVal_FIRSTHOP_SRCADDR");
    return name;
}

JioAddr::Ptr JtvVal_FIRSTHOP_SRCADDR::getJioAddr() const { return addrOf(*this); }

JtvVal_LASTHOP_DSTADDR::JtvVal_LASTHOP_DSTADDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent() && tlvLength() >= kValueBytes, INB_PARSED);
}

// Expects an IPv4 endpoint. The family is tested in create(), before this constructor runs.
JtvVal_LASTHOP_DSTADDR::JtvVal_LASTHOP_DSTADDR(const boost::asio::ip::udp::endpoint& ep)
    : JtvValueBase(JtvTypes::LASTHOP_DSTADDR, sizeFor(kValueBytes)) {
    tlv_endpoint rec;
    const int n = asio2tlvEndpoint(ep, rec);
    std::memcpy(mBuf + kHeaderBytes, rec.bytes, static_cast<std::size_t>(n));
    writeHeader(kValueBytes);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_LASTHOP_DSTADDR::Ptr JtvVal_LASTHOP_DSTADDR::create(const boost::asio::ip::udp::endpoint& ep) {
    if (!ep.address().is_v4()) {
        JLOG_NOTICE("Peer Endpoint (of family %d) is not supported", static_cast<int>(kTlvFamilyIPv6));
        return {};
    }
    auto v = std::make_shared<JtvVal_LASTHOP_DSTADDR>(ep);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

// Takes part in the overload set so that the TCP path compiles like the UDP one, but it only logs
// and returns empty. For an IPv4 peer the number logged is the TCP transport code, since there the
// transport is the reason for the refusal.
JtvVal_LASTHOP_DSTADDR::Ptr JtvVal_LASTHOP_DSTADDR::create(const boost::asio::ip::tcp::endpoint& ep) {
    JLOG_NOTICE("Peer Endpoint (of family %d) is not supported",
                ep.address().is_v4() ? static_cast<int>(kTlvTransportTcp) : static_cast<int>(kTlvFamilyIPv6));
    return {};
}

// A null ep is what a failed dynamic_cast in createByJioAddr() passes on, hence the wording of the
// warning.
JtvVal_LASTHOP_DSTADDR::Ptr JtvVal_LASTHOP_DSTADDR::create_by_JioEndpoint(const JioUdpEndpoint* ep) {
    if (ep == nullptr) {
        JLOG_WARNING("Cannot downcast Address Pointer");
        return {};
    }
    if (!ep->refAsioEndpoint()) {
        JLOG_WARNING("No Endpoint found");
        return {};
    }
    return create(*ep->refAsioEndpoint());
}

JtvVal_LASTHOP_DSTADDR::Ptr JtvVal_LASTHOP_DSTADDR::create_by_JioEndpoint(const JioTcpEndpoint* ep) {
    if (ep == nullptr) {
        JLOG_WARNING("Cannot downcast Address Pointer");
        return {};
    }
    if (!ep->refAsioEndpoint()) {
        JLOG_WARNING("No Endpoint found");
        return {};
    }
    return create(*ep->refAsioEndpoint());
}

// type() chooses the cast, and the static type of the cast's result chooses the overload, even
// when the pointer is null. An object that is not of the class its type() names therefore ends in
// the overload's null branch.
JtvVal_LASTHOP_DSTADDR::Ptr JtvVal_LASTHOP_DSTADDR::createByJioAddr(const JioAddr::Ptr& addr) {
    if (!addr) return {};
    switch (addr->type()) {
        case kJioTypeUdp:
            return create_by_JioEndpoint(dynamic_cast<const JioUdpEndpoint*>(addr.get()));
        case kJioTypeTcp:
            return create_by_JioEndpoint(dynamic_cast<const JioTcpEndpoint*>(addr.get()));
        default:
            JLOG_NOTICE("JioAddr type not supported: (Transport=%d)", addr->type());
            return {};
    }
}

const std::string& JtvVal_LASTHOP_DSTADDR::getName() const {
    static const std::string name("JtvVal_LASTHOP_DSTADDR");
    return name;
}

JioAddr::Ptr JtvVal_LASTHOP_DSTADDR::getJioAddr() const { return addrOf(*this); }

}  // namespace jelvan
