/*
 * Writes and reads a list of transport addresses as endpoint records placed back to back. The
 * outbound constructor reserves the largest record size for each address, packs the real records,
 * then sets the length and trims the buffer. The inbound constructor checks only the parameter as
 * a whole, and the records are walked when getJioAddrs() is called.
 */
#include "JtvVal_MY_SRCADDRS.h"

#include <cstring>

#include "JprLog.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

// Runs in the base initialiser, before the constructor body can test the list, so a null list must
// be tolerated here.
std::size_t srcAddrsSize(const JioAddr::QListPtr& addrs) {
    const std::size_t n = addrs ? addrs->size() : 0;
    return JtvValueBase::sizeFor(static_cast<std::uint32_t>(kTlvEndpointMaxBytes * n));
}

}  // namespace

JtvVal_MY_SRCADDRS::JtvVal_MY_SRCADDRS(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

JtvVal_MY_SRCADDRS::JtvVal_MY_SRCADDRS(const JioAddr::QListPtr& addrs)
    : JtvValueBase(JtvTypes::MY_SRCADDRS, srcAddrsSize(addrs)) {
    if (!addrs) JPR_NA(0, "Internal Error: null My Address list.\n");
    std::size_t off = kHeaderBytes;
    for (const auto& a : *addrs) {
        tlv_endpoint rec;
        const int n = a ? a->toTlvEndpoint(rec) : 0;
        // One address that is null or cannot be written fails the whole parameter, so a peer never
        // gets a shortened list.
        if (n < 1 || static_cast<std::size_t>(n) > kTlvEndpointMaxBytes) {
            JLOG_NOTICE("unable to create Endpoint for my source address.\n");
            mBufStatus = OUTB_FAILED;
            return;
        }
        std::memcpy(mBuf + off, rec.bytes, static_cast<std::size_t>(n));
        // Advances by the real record size: two IPv4 records move off from 4 to 12 to 20, for a
        // value length of 16.
        off += static_cast<std::size_t>(n);
    }
    // Below 65535 while the packet limit holds; checked once more here.
    if (off - kHeaderBytes > 0xFFFF) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(static_cast<std::uint16_t>(off - kHeaderBytes));
    resizeIntBuf();
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_MY_SRCADDRS::Ptr JtvVal_MY_SRCADDRS::create(const JioAddr::QListPtr& addrs) {
    auto v = std::make_shared<JtvVal_MY_SRCADDRS>(addrs);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_MY_SRCADDRS::getName() const {
    static const std::string name("JtvVal_MY_SRCADDRS");
    return name;
}

JioAddr::QListPtr JtvVal_MY_SRCADDRS::getJioAddrs() const {
    auto out = std::make_shared<JioAddr::QList>();
    if (!out) JPR_NA(0, "unable to allocate memory for JioAddrQList.\n");
    // The value's end, never past the bytes held.
    const std::size_t end = std::min<std::size_t>(kHeaderBytes + tlvLength(), mBufLen);
    std::size_t off = kHeaderBytes;
    while (off < end) {
        const std::uint32_t recLen = tlv_endpoint::recordSize(mBuf[off]);
        // A size of 0 means an unknown family, and without a size the next record cannot be found.
        // The addresses gathered so far are still returned.
        if (recLen == 0 || recLen > end - off) break;
        const auto addr = build_JioAddrPtr(tlv_endpoint::fromBytes(mBuf + off, recLen));
        // A record of known size that yields no address is stepped over, and the walk goes on.
        if (addr) out->push_back(addr);
        off += recLen;
    }
    return out;
}

}  // namespace jelvan
