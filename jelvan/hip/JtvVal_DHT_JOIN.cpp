/*
 * Builds and reads a value that holds, behind the 4-byte header, three version bytes, a reserved
 * byte, a 32-bit number and a text. Outbound values come from create, which hands one out only
 * once its status is OUTB_INTBUF_READY. The getters read at offsets counted from the header's
 * start, so value offset 0 is buffer offset 4.
 */
#include "JtvVal_DHT_JOIN.h"

#include <cstring>

#include "JprBytes.h"
#include "JprVersion.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

// The length field counts the 8 fixed bytes too, which leaves 65535 - 8 = 65527 bytes for the
// text.
constexpr std::size_t kMaxTextBytes = 0xFFFF - JtvVal_DHT_JOIN::kFixedValueBytes;

// Runs before the constructor body can refuse a text, so an oversized one gets a header-only
// buffer here.
std::size_t joinSize(const std::string& text) {
    return text.size() > kMaxTextBytes
               ? JtvValueBase::kHeaderBytes
               : JtvValueBase::sizeFor(static_cast<std::uint32_t>(JtvVal_DHT_JOIN::kFixedValueBytes + text.size()));
}

}  // namespace

JtvVal_DHT_JOIN::JtvVal_DHT_JOIN(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // At least one text byte behind the fixed fields.
    settle(isConsistent() && tlvLength() > kFixedValueBytes, INB_PARSED);
}

JtvVal_DHT_JOIN::JtvVal_DHT_JOIN(std::uint32_t number, const std::string& text)
    : JtvValueBase(JtvTypes::DHT_JOIN, joinSize(text)) {
    (void)text.at(0);  // an empty text is a caller's error
    // Must come before the writes below, because this buffer has no room behind its header.
    if (text.size() > kMaxTextBytes) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    mBuf[4] = static_cast<std::uint8_t>(kProtoVersionMajor);
    mBuf[5] = static_cast<std::uint8_t>(kProtoVersionMinor);
    mBuf[6] = static_cast<std::uint8_t>(kProtoVersionPatch);
    putU32(mBuf + 8, number);
    std::memcpy(mBuf + 12, text.data(), text.size());
    writeHeader(static_cast<std::uint16_t>(kFixedValueBytes + text.size()));
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_DHT_JOIN::Ptr JtvVal_DHT_JOIN::create(std::uint32_t number, const std::string& text) {
    auto v = std::make_shared<JtvVal_DHT_JOIN>(number, text);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_DHT_JOIN::getName() const {
    static const std::string name("JtvVal_DHT_JOIN");
    return name;
}

namespace {
JprByteReader at(const JtvValueBase& v, std::size_t off) {
    JprByteReader r(v.buf(), v.bufLen());
    r.skip(off);
    return r;
}
}  // namespace

std::uint8_t JtvVal_DHT_JOIN::getMajor() const { return at(*this, 4).u8(); }
std::uint8_t JtvVal_DHT_JOIN::getMinor() const { return at(*this, 5).u8(); }
std::uint8_t JtvVal_DHT_JOIN::getPatch() const { return at(*this, 6).u8(); }
std::uint32_t JtvVal_DHT_JOIN::getNumber() const { return at(*this, 8).u32(); }

std::string JtvVal_DHT_JOIN::getText() const {
    // The length field sets the text's end, so padding stays out: a length of 11 gives 3 text
    // bytes.
    const std::uint16_t len = tlvLength();
    if (len <= kFixedValueBytes) return {};
    JprByteReader r = at(*this, 12);
    const std::string_view b = r.bytes(len - kFixedValueBytes);
    return std::string(b);
}

}  // namespace jelvan
