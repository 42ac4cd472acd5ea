// ECHO_REQUEST and ECHO_RESPONSE, in their signed and unsigned forms.
#include <cstring>

#include "JprBytes.h"
#include "JtvTypes.h"
#include "JtvVal_ECHO_REQUEST.h"
#include "JtvVal_ECHO_RESPONSE.h"

namespace jelvan {

namespace {

constexpr std::size_t kMaxValueBytes = 0xFFFF;  // the 16-bit length field

// Sizes the buffer before the constructor body has checked the length; data that cannot fit gets
// room for the header alone.
std::size_t echoSize(std::size_t len) {
    return len > kMaxValueBytes ? JtvValueBase::kHeaderBytes
                                : JtvValueBase::sizeFor(static_cast<std::uint32_t>(len));
}

// Takes as many bytes behind the header as the length field says, so padding is left out. If the
// buffer holds fewer, the reader fails and the view is empty. The result is a view, not a copy, so
// the value has to outlive it.
std::string_view opaqueOf(const JtvValueBase& v) {
    JprByteReader r(v.buf(), v.bufLen());
    r.skip(JtvValueBase::kHeaderBytes);
    const std::string_view b = r.bytes(v.tlvLength());
    return r.ok() ? b : std::string_view();
}

}  // namespace

JtvVal_EchoBase::JtvVal_EchoBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // No minimum length here: a parameter with an empty opaque value is accepted.
    settle(isConsistent(), INB_PARSED);
}

JtvVal_EchoBase::JtvVal_EchoBase(const JtvTypeBase& type, const std::uint8_t* data, std::size_t len)
    : JtvValueBase(type, echoSize(len)) {
    // Null data is fine with length 0 and gives an empty value. Returning here also keeps
    // oversized data from being copied into the header-only buffer.
    if (len > kMaxValueBytes || (data == nullptr && len != 0)) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(static_cast<std::uint16_t>(len));
    // The test avoids handing memcpy a null pointer, which is undefined even for zero bytes.
    if (len != 0) std::memcpy(mBuf + kHeaderBytes, data, len);
    mBufStatus = OUTB_INTBUF_READY;
}

std::string_view JtvVal_EchoBase::getOpaque() const { return opaqueOf(*this); }

JtvVal_ECHO_REQUEST::JtvVal_ECHO_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvVal_EchoBase(type, bytes, size) {}

// The flag only picks the parameter type, 897 or 63661; nothing is signed here. The casts give
// both branches the common base type.
JtvVal_ECHO_REQUEST::JtvVal_ECHO_REQUEST(const std::uint8_t* data, std::size_t len, bool isSigned)
    : JtvVal_EchoBase(isSigned ? static_cast<const JtvTypeBase&>(JtvTypes::ECHO_REQUEST)
                               : static_cast<const JtvTypeBase&>(JtvTypes::ECHO_REQUEST_2),
                      data, len) {}

// A value the base constructor marked OUTB_FAILED is dropped here, so null data with a non-zero
// length also gives an empty pointer.
JtvVal_ECHO_REQUEST::Ptr JtvVal_ECHO_REQUEST::create(const std::uint8_t* data, std::size_t len, bool isSigned) {
    auto v = std::make_shared<JtvVal_ECHO_REQUEST>(data, len, isSigned);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_ECHO_REQUEST::getName() const {
    static const std::string name("JtvVal_ECHO_REQUEST");
    return name;
}

JtvVal_ECHO_RESPONSE::JtvVal_ECHO_RESPONSE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvVal_EchoBase(type, bytes, size) {}

// As for the request, the flag chooses between types 961 and 63425 and leaves the bytes unchanged.
JtvVal_ECHO_RESPONSE::JtvVal_ECHO_RESPONSE(const std::uint8_t* data, std::size_t len, bool isSigned)
    : JtvVal_EchoBase(isSigned ? static_cast<const JtvTypeBase&>(JtvTypes::ECHO_RESPONSE)
                               : static_cast<const JtvTypeBase&>(JtvTypes::ECHO_RESPONSE_2),
                      data, len) {}

// Knows nothing of the request being answered: the caller passes the bytes to echo and picks the
// form.
JtvVal_ECHO_RESPONSE::Ptr JtvVal_ECHO_RESPONSE::create(const std::uint8_t* data, std::size_t len, bool isSigned) {
    auto v = std::make_shared<JtvVal_ECHO_RESPONSE>(data, len, isSigned);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_ECHO_RESPONSE::getName() const {
    static const std::string name("JtvVal_ECHO_RESPONSE");
    return name;
}

}  // namespace jelvan
