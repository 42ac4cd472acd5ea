#pragma once
// The ESP-style protection of a sack body (RFC 4303 in spirit):
//   SPI (4) | sequence (4) | IV | CBC ciphertext of (payload | pad 1,2,.. |
//   pad length | next header 0x42) | ICV = HMAC over SPI..ciphertext.
// Keys and suite come from the association's key vault, which also keeps the
// cipher and MAC state of each direction: keyed on first use, then only the
// IV changes per sack. Sealing reads the payload where it lies (a frame, or
// the gathered buffers of a packet) and writes the body once; opening
// verifies, then decrypts in place or into the caller's buffer.
//
// Departures from RFC 4303: the ICV is the whole HMAC output (section 2.8
// allows truncation; we never truncate); the pad length is never 0 (a whole
// block is added when the payload is already aligned); the padding bytes are
// not checked on receipt (section 2.4); the sequence counter is one per
// process, shared by all associations; the receive window is applied only
// when the caller asks for it (the sack path does; see JisReplayWindow.h).
#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "JhcConstants.h"
#include "JipKeyVault.h"

namespace jelvan {

struct JhcSuiteInfo;

class JisXform {
public:
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<Bytes>;
    using BufList = std::list<boost::asio::const_buffer>;

    static constexpr std::uint8_t kNextHeader = 0x42;
    // SPI and sequence number in front of the IV.
    static constexpr std::size_t kEspHeaderBytes = 8;

    enum OpenResult : int {
        OPEN_OK = 0,
        OPEN_REFUSED = 1,   // malformed, unauthentic or undecryptable (logged)
        OPEN_REPLAYED = 2,  // a sequence number already seen or below the window (not logged above debug)
    };
    // Where the payload of an opened body lies in the plaintext buffer.
    struct Opened {
        std::size_t length = 0;
        std::uint32_t seq = 0;
    };

    // The body length for a payload of payloadLen bytes under suite (1..6);
    // 0 for an unknown suite.
    static std::size_t sealedLength(std::int32_t suite, std::size_t payloadLen);

    // Seals the concatenation of the parts (neither copied nor changed) into
    // out, which holds cap bytes. The body length, or 0 (logged): an unknown
    // suite, missing keys, a body over 3000 bytes or over cap, a failed IV.
    static std::size_t sealInto(const JipKeyVault& vault, const boost::asio::const_buffer* parts,
                                std::size_t nParts, std::uint8_t* out, std::size_t cap);

    // One body of sealMany: the payload's len bytes at in (not changed), the
    // body written to out (cap bytes); sealed is its length once written.
    struct SealJob {
        const std::uint8_t* in = nullptr;
        std::size_t len = 0;
        std::uint8_t* out = nullptr;
        std::size_t cap = 0;
        std::size_t sealed = 0;
    };
    // Seals the jobs in order as sealInto would, under one hold of the
    // association's state and with the blocks of several bodies in flight
    // at once where the CPU allows. How many were sealed: a prefix, the
    // first that could not be sealed (logged) and those after it untouched.
    static std::size_t sealMany(const JipKeyVault& vault, SealJob* jobs, std::size_t n);

    // Opens a received body (bit 31 of its SPI already cleared): refuses a
    // body too short for SPI, sequence, IV, ICV and one block, a ciphertext
    // that is not whole blocks, a wrong ICV (compared in constant time,
    // before any decryption) and a pad length past the plaintext. The
    // plaintext goes to plain, which is either body + 8 + IV length (in
    // place) or a buffer of at least the ciphertext's length; the payload is
    // its first out.length bytes. With antiReplay the vault's receive window
    // is checked first and moved once the body opened.
    static OpenResult open(const JipKeyVault& vault, const std::uint8_t* body, std::size_t len, std::uint8_t* plain,
                           Opened& out, bool antiReplay);

    // Protects the first dataLen bytes of buf, which must have more than 256
    // spare bytes behind the data (the padding and trailer are written there
    // too). The whole body from SPI to ICV, or empty (logged).
    static BytesPtr encryptOutbBuff(Bytes& buf, std::size_t dataLen, const JipKeyVault& vault);
    // The buffers' concatenation sealed as above: at most 2743 bytes, the
    // 3000-byte work area less the trailer's room.
    static BytesPtr encryptOutbAsBuffs(const BufList& bufs, const JipKeyVault& vault);
    // The payload of a received body, or empty (logged); the body is not
    // changed and the receive window is not used.
    static BytesPtr decryptInbBuff(const JipKeyVault& vault, const std::uint8_t* body, std::size_t len);

    // Increments the process-wide ESP sequence counter and returns it (1025 first).
    static std::uint32_t get_next_EspSeqNo();

private:
    // The vault's kept state of one direction, made on first use; null (logged) when it cannot be keyed.
    static JisSackState* sackState(const JipKeyVault& vault, bool outbound, const JhcSuiteInfo& suite);
};

}  // namespace jelvan
