#pragma once
// The FRAGGED_PKT parameter: one fragment of a message cut for the overlay.
//   type 64508 | length (fragment + 12) | packet id (8) | offset field (2) |
//   tunnel type (1) | reserved (1) | fragment bytes
// The offset field is the fragment's byte offset (a multiple of 8) with 0x0002
// always set and 0x0001 set when more fragments follow; a receiver reads the
// offset with the three low bits cleared. Received bytes are checked for the
// 12-byte minimum here; the reassembly decides the rest.
#include <boost/asio/buffer.hpp>
#include <list>
#include <memory>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_FRAGGED_PKT : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_FRAGGED_PKT>;
    using ConstPtr = std::shared_ptr<const JtvVal_FRAGGED_PKT>;
    using QList = std::list<Ptr>;
    using QListPtr = std::shared_ptr<QList>;
    using BufList = std::list<boost::asio::const_buffer>;

    static constexpr std::uint16_t kFixedBytes = 12;       // id, offset field, tunnel type, reserved
    static constexpr std::uint16_t kMoreFollows = 0x0001;  // offset field: more fragments follow
    static constexpr std::uint16_t kAlwaysSet = 0x0002;    // offset field: set in every fragment
    static constexpr std::uint16_t kOffsetMask = 0xFFF8;

    JtvVal_FRAGGED_PKT(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Outbound: one fragment of fragmentLen bytes gathered from the buffers.
    JtvVal_FRAGGED_PKT(std::uint64_t pktId, std::uint16_t offsetField, std::uint8_t tunnelType, std::size_t fragmentLen);
    const std::string& getName() const override;

    // The fragments that cover the buffers in order, each of the largest
    // multiple of 8 not above fragmentSize bytes (the last one shorter); an
    // empty list for an empty payload; an empty pointer (logged) when a fragment
    // cannot be made or the payload is longer than an offset can address.
    static QListPtr createAll(std::uint64_t pktId, std::uint8_t tunnelType, const BufList& bufs,
                              std::size_t fragmentSize);

    std::uint64_t getPktId() const;
    std::uint16_t getOffsetField() const;
    std::uint16_t getOffset() const { return getOffsetField() & kOffsetMask; }
    bool isMoreFollows() const { return (getOffsetField() & kMoreFollows) != 0; }
    std::uint8_t getTunnelType() const;
    // The fragment: its bytes and its length (the length field minus 12).
    const std::uint8_t* fragmentData() const { return mBuf + kHeaderBytes + kFixedBytes; }
    std::size_t fragmentLen() const;
};

}  // namespace jelvan
