/*
 * Splits a string made of a DHT_DATUM parameter followed by a HOST_ID parameter, and joins two
 * such parameters again. No separator is stored: the length field of the first parameter tells
 * where the second begins.
 */
#include "JdcUtils.h"

#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypeBase.h"

namespace jelvan {

// Returns 0 on success, -1 or -2 when the datum or the identity does not parse, and -3 for a wrong
// layout. datum may already be set when a later step fails, so use the outputs only after 0.
int JdcUtils::readDatumFromStr(const std::string& s, JtvVal_DHT_DATUM::Ptr& datum, JtvVal_HOST_ID::Ptr& creator) {
    JprByteReader r(s);
    const std::uint16_t datumType = r.u16();
    const std::uint16_t datumLen = r.u16();
    if (r.failed() || datumType != JtvTypeBase::n_DHT_DATUM) {
        JLOG_ERROR("illeagl S3Obj format: DHT_DATUM TLV not found (%d)", static_cast<int>(datumType));
        return -3;
    }
    const std::size_t lenDatum = JtvValueBase::sizeFor(datumLen);
    // Equality is refused too, since a HOST_ID must follow. This also keeps the later substr calls
    // in range.
    if (lenDatum >= s.size()) {
        JLOG_ERROR("illeagl S3Obj format: DHT_DATUM TLV too long: %d (%d)", lenDatum, s.size());
        return -3;
    }
    datum = JtvVal_DHT_DATUM::create(s.substr(0, lenDatum));
    if (!datum) {
        JLOG_WARNING("parse error for DHT_DATUM TLV");
        return -1;
    }
    JprByteReader h(std::string_view(s).substr(lenDatum));
    const std::uint16_t hiType = h.u16();
    const std::uint16_t hiLen = h.u16();
    if (h.failed() || hiType != JtvTypeBase::n_HOST_ID) {
        JLOG_ERROR("illeagl S3Obj format: HOST_ID TLV not found (%d)", static_cast<int>(hiType));
        return -3;
    }
    const std::size_t lenCreatorHI = JtvValueBase::sizeFor(hiLen);
    // The second parameter must fill the rest exactly: with 300 bytes and a 200-byte datum, only
    // 100 is accepted.
    if (lenCreatorHI != s.size() - lenDatum) {
        JLOG_ERROR("illeagl S3Obj format: mismatched DHT_DATUM/HOST_D length:  %d + %d != %d ", lenDatum,
                   lenCreatorHI, s.size());
        return -3;
    }
    creator = JtvVal_HOST_ID::create(s.substr(lenDatum));
    if (!creator) {
        JLOG_WARNING("parse error for HOST_ID TLV");
        return -2;
    }
    return 0;
}

std::string JdcUtils::tlvBytes(const JtvValueBase& value) {
    return std::string(reinterpret_cast<const char*>(value.buf()), value.bufLen());
}

std::string JdcUtils::makeDatumSiloStr(const JtvValueBase& datum, const JtvValueBase& creator) {
    return tlvBytes(datum) + tlvBytes(creator);
}

}  // namespace jelvan
