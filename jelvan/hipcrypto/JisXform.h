#pragma once
// The ESP-style protection of a sack body (RFC 4303 in spirit):
//   SPI (4) | sequence (4) | IV | CBC ciphertext of (payload | pad 1,2,.. |
//   pad length | next header 0x42) | ICV = HMAC over SPI..ciphertext.
// Keys and suite come from the association's key vault.
//
// Departures from RFC 4303: the ICV is the whole HMAC output (section 2.8
// allows truncation; we never truncate); the pad length is never 0 (a whole
// block is added when the payload is already aligned); there is no replay
// window and the padding bytes are not checked on receipt (section 2.4);
// the sequence counter is one per process, shared by all associations.
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "JhcConstants.h"
#include "JipKeyVault.h"

namespace jelvan {

class JisXform {
public:
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<Bytes>;
    using BufList = std::list<boost::asio::const_buffer>;

    static constexpr std::uint8_t kNextHeader = 0x42;

    // Protects the first dataLen bytes of buf, which must have more than 256
    // spare bytes behind the data (the padding is written there). The whole
    // body from SPI to ICV, or empty (logged).
    static BytesPtr encryptOutbBuff(Bytes& buf, std::size_t dataLen, const JipKeyVault& vault);
    // Gathers the buffers into a 3000-byte work buffer, then as above.
    static BytesPtr encryptOutbAsBuffs(const BufList& bufs, const JipKeyVault& vault);
    // The payload of a received body (bit 31 of its SPI already cleared), or
    // empty (logged): a body too short for SPI, sequence, IV, ICV and one
    // block, a ciphertext that is not whole blocks, a wrong ICV (compared in
    // constant time, before any decryption) or a pad length past the plaintext.
    static BytesPtr decryptInbBuff(const JipKeyVault& vault, const std::uint8_t* body, std::size_t len);

    // Increments the process-wide ESP sequence counter and returns it (1025 first).
    static std::uint32_t get_next_EspSeqNo();
};

}  // namespace jelvan
