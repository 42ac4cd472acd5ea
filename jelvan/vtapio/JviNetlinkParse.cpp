#include "JviNetlinkParse.h"

#include <algorithm>
#include <cstring>

#include "JprBytes.h"

namespace jelvan {

namespace {

// rtnetlink as the kernel lays it out, in the host's byte order.
constexpr std::size_t kNlHeaderLen = 16;   // length, type, flags, sequence, port
constexpr std::size_t kIfAddrMsgLen = 8;   // family, prefix, flags, scope, index
constexpr std::size_t kAttrHeaderLen = 4;  // length, type
constexpr std::uint16_t kNlmsgError = 2;
constexpr std::uint16_t kNlmsgDone = 3;
constexpr std::uint16_t kRtmNewAddr = 20;
constexpr std::uint16_t kRtmDelAddr = 21;
constexpr std::uint8_t kAfInet = 2;
constexpr std::uint16_t kIfaAddress = 1;
constexpr std::uint16_t kIfaLocal = 2;

std::size_t pad4(std::size_t n) { return (4 - n % 4) % 4; }

template <class T>
bool native(JprByteReader& r, T& v) {
    return r.copy(&v, sizeof v);
}

// Skips the alignment padding after an item, or what is left of it.
void skipPad(JprByteReader& r, std::size_t itemLen) {
    const std::size_t pad = pad4(itemLen);
    if (!r.skip(pad)) r = JprByteReader();
}

bool attrsCarry(JprByteReader body, const std::uint8_t vip[4]) {
    while (body.has(kAttrHeaderLen)) {
        std::uint16_t alen = 0, atype = 0;
        native(body, alen);
        native(body, atype);
        if (alen < kAttrHeaderLen) return false;
        JprByteReader value = body.sub(alen - kAttrHeaderLen);
        if (body.failed()) return false;
        if ((atype == kIfaLocal || atype == kIfaAddress) && alen - kAttrHeaderLen == 4) {
            std::uint8_t addr[4];
            if (value.copy(addr, 4) && std::memcmp(addr, vip, 4) == 0) return true;
        }
        skipPad(body, alen);
    }
    return false;
}

// Calls f(type, body) for each message of the batch, in order, until f
// returns false; false when the batch is cut short.
template <class F>
bool forEachMessage(const std::uint8_t* data, std::size_t len, F f) {
    JprByteReader r(data, len);
    while (r.has(kNlHeaderLen)) {
        std::uint32_t msgLen = 0;
        std::uint16_t type = 0;
        native(r, msgLen);
        native(r, type);
        r.skip(kNlHeaderLen - 6);
        if (msgLen < kNlHeaderLen) return false;
        JprByteReader body = r.sub(msgLen - kNlHeaderLen);
        if (r.failed()) return false;
        skipPad(r, msgLen);
        if (!f(type, body)) return true;
    }
    return r.remaining() == 0;
}

// An IPv4 address message's interface index, with body left at its
// attributes; false for another family or a short message.
bool inetAddrIndex(JprByteReader& body, std::uint32_t& index) {
    if (!body.has(kIfAddrMsgLen)) return false;
    std::uint8_t family = 0;
    native(body, family);
    body.skip(3);
    native(body, index);
    return family == kAfInet;
}

}  // namespace

JviNetlinkParse::DumpBatch JviNetlinkParse::addressHolders(const std::uint8_t* data, std::size_t len,
                                                           const std::uint8_t vipBytes[4],
                                                           std::vector<std::uint32_t>& holders) {
    DumpBatch batch;
    const bool whole = forEachMessage(data, len, [&](std::uint16_t type, JprByteReader body) {
        if (type == kNlmsgDone) {
            batch.done = true;
            return false;
        }
        if (type == kNlmsgError) {
            batch.failed = true;
            return false;
        }
        std::uint32_t index = 0;
        if (type != kRtmNewAddr || !inetAddrIndex(body, index) || !attrsCarry(body, vipBytes)) return true;
        if (std::find(holders.begin(), holders.end(), index) == holders.end()) holders.push_back(index);
        return true;
    });
    if (!whole) batch.failed = true;
    return batch;
}

bool JviNetlinkParse::removesAddress(const std::uint8_t* data, std::size_t len, const std::uint8_t vipBytes[4],
                                     std::uint32_t ifIndex) {
    bool removes = false;
    forEachMessage(data, len, [&](std::uint16_t type, JprByteReader body) {
        std::uint32_t index = 0;
        if (type != kRtmDelAddr || !inetAddrIndex(body, index) || (ifIndex != 0 && index != ifIndex)) return true;
        removes = attrsCarry(body, vipBytes);
        return !removes;
    });
    return removes;
}

}  // namespace jelvan
