// The value classes whose received bytes are only checked here.
#include "JtvVal_SEQ.h"
#include "JtvVal_ACK.h"
#include "JtvVal_MY_DCPROXY.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_REXMIT.h"
#include "JtvVal_MKTREE_OPS.h"
#include "JtvVal_MKLEAF_TALLY.h"
#include "JtvVal_MKLEAF_TALLY_ACK.h"
#include "JtvVal_NotSupported.h"

#include "JprBytes.h"
#include "JprLog.h"

namespace jelvan {

// The base constructor runs first and turns a null pointer into length 0, so null or truncated
// input fails the check and ends as INB_REFUSED. Only the length field and the buffer size are
// compared; the value bytes are not looked at.
JtvVal_SEQ::JtvVal_SEQ(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

// The function-local static is built once, on the first call, so the returned reference stays
// valid after this object is gone.
const std::string& JtvVal_SEQ::getName() const {
    static const std::string name("JtvVal_SEQ");
    return name;
}

JtvVal_ACK::JtvVal_ACK(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // A value length of 4 needs 8 bytes and one of 5 needs 16, because header and value are
    // rounded up to a multiple of 8.
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_ACK::getName() const {
    static const std::string name("JtvVal_ACK");
    return name;
}

JtvVal_MY_DCPROXY::JtvVal_MY_DCPROXY(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // Consistency alone would let a shorter value through, so the 20-byte minimum is a separate
    // test. The smallest accepted parameter therefore occupies 24 bytes.
    settle(isConsistent() && tlvLength() >= 20, INB_PARSED);
}

const std::string& JtvVal_MY_DCPROXY::getName() const {
    static const std::string name("JtvVal_MY_DCPROXY");
    return name;
}

JtvVal_FRAGGED_PKT::JtvVal_FRAGGED_PKT(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // Value lengths 5 to 12 all occupy 16 bytes, so the buffer size cannot tell them apart; the
    // explicit minimum leaves only 12 and above.
    settle(isConsistent() && tlvLength() >= 12, INB_PARSED);
}

const std::string& JtvVal_FRAGGED_PKT::getName() const {
    static const std::string name("JtvVal_FRAGGED_PKT");
    return name;
}

JtvVal_DHT_DATUM_ACK::JtvVal_DHT_DATUM_ACK(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_DHT_DATUM_ACK::getName() const {
    static const std::string name("JtvVal_DHT_DATUM_ACK");
    return name;
}

JtvVal_DHT_GET_REQUEST::JtvVal_DHT_GET_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_DHT_GET_REQUEST::getName() const {
    static const std::string name("JtvVal_DHT_GET_REQUEST");
    return name;
}

JtvVal_DHT_GET_RESPONSE::JtvVal_DHT_GET_RESPONSE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_DHT_GET_RESPONSE::getName() const {
    static const std::string name("JtvVal_DHT_GET_RESPONSE");
    return name;
}

JtvVal_DHT_GET_MANIFEST::JtvVal_DHT_GET_MANIFEST(const JtvTypeBase& type, std::uint8_t* bytes,
                                                 std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // The counts sit at value offsets 4 and 6: 8 value bytes before they can be read.
    if (!isConsistent() || tlvLength() < 8) {
        // The status must be set before leaving, since the base constructor has already put it at
        // INB_RECEIVED, which counts as usable.
        settle(false, INB_PARSED);
        return;
    }
    JprByteReader r(mBuf, mBufLen);
    // The reader starts at the type field, so value offset 4 is buffer offset 8.
    r.skip(kHeaderBytes + 4);
    const std::uint32_t blocks = r.u8();  // h
    // Passes over value offset 5 to reach the 16-bit count at offset 6.
    r.skip(1);
    // Held in 32 bits so that the size sum below cannot wrap: even 65535 fingerprints and 255 HITs
    // give 1314788.
    const std::uint32_t count = r.u16();
    // h replica HITs of 16 bytes and count fingerprints of 20 bytes.
    settle(r.ok() && tlvLength() == 8 + 20 * count + 16 * blocks, INB_PARSED);
}

const std::string& JtvVal_DHT_GET_MANIFEST::getName() const {
    static const std::string name("JtvVal_DHT_GET_MANIFEST");
    return name;
}

JtvVal_DHT_GET_REXMIT::JtvVal_DHT_GET_REXMIT(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_DHT_GET_REXMIT::getName() const {
    static const std::string name("JtvVal_DHT_GET_REXMIT");
    return name;
}

JtvVal_MKTREE_OPS::JtvVal_MKTREE_OPS(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // INB_PARSED here vouches for the size only, so code that reads the operations has to check
    // their content itself.
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_MKTREE_OPS::getName() const {
    static const std::string name("JtvVal_MKTREE_OPS");
    return name;
}

JtvVal_MKLEAF_TALLY::JtvVal_MKLEAF_TALLY(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_MKLEAF_TALLY::getName() const {
    static const std::string name("JtvVal_MKLEAF_TALLY");
    return name;
}

JtvVal_MKLEAF_TALLY_ACK::JtvVal_MKLEAF_TALLY_ACK(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

const std::string& JtvVal_MKLEAF_TALLY_ACK::getName() const {
    static const std::string name("JtvVal_MKLEAF_TALLY_ACK");
    return name;
}

JtvVal_NotSupported::JtvVal_NotSupported(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // No check is made, so the length field may disagree with the bytes held. INB_RECEIVED still
    // lies within the usable inbound states.
    mBufStatus = INB_RECEIVED;
}

const std::string& JtvVal_NotSupported::getName() const {
    static const std::string name("JtvVal_NotSupported");
    return name;
}

}  // namespace jelvan
