#pragma once
// The ENCRYPTED parameter's contents (RFC 5201 section 5.2.15): one whole
// inner parameter under the HIP suite's cipher and the HIP encryption keys.
//
// Padding: suite 1 pads the inner parameter to 16 bytes with bytes holding
// the pad count (none when aligned); suites 2 to 4 need none (parameters are
// whole 8-byte units); suites 5 and 6 carry it in clear. Departure from RFC
// 5201 section 5.2.15, which leaves the padding to the cipher's rules.
#include <cstdint>

#include "JipKeyVault.h"
#include "JtvVal_ENCRYPTED.h"
#include "JtvValueBase.h"

namespace jelvan {

class JhcEncrypted {
public:
    // Encrypts the inner parameter with the own HIP encryption key; empty (logged) on failure.
    static JtvVal_ENCRYPTED::Ptr create(const JtvValueBase& inner, const JipKeyVault& vault);
    // Decrypts a received ENCRYPTED with the peer's HIP encryption key and
    // parses the inner parameter as the given type. Empty when the inner
    // parameter is of another type (no message), when the bytes are not
    // whole cipher blocks or hold no whole parameter, or decryption fails.
    // The first call's result is kept: asking again for another type is a
    // broken invariant of the caller.
    static JtvValueBase::Ptr getInnerTLV(const JtvVal_ENCRYPTED& enc, std::uint16_t type, const JipKeyVault& vault);
};

}  // namespace jelvan
