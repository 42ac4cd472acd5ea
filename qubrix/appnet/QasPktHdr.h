#pragma once
// The app transport's 55-byte header and the outgoing packet.
//
//   offset size field
//        0    2 PktSize   55 + payload length (big-endian)
//        2   16 ATID      app type id of the service
//       18   16 SndrHIT   HIT of the sending host
//       34    2 SndrPort  sender's channel port
//       36   16 RcvrHIT   HIT of the receiving host
//       52    2 RcvrPort  receiver's channel port
//       54    1 Flags     packet kind (QasConstants.h)
//       55    n payload
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JpnStreamBuf.h"
#include "JppParser.h"

namespace jelvan {

// A HIT's text for log lines; "(null)" for none.
inline std::string qasHitText(const std::shared_ptr<const JipHIT>& h) {
    return h ? to_string(*h) : std::string("(null)");
}

// What a received packet is, by its Flags: exactly 0x00 is data; kinds 0x01,
// 0x02 and 0x11 whatever bit 0x04 says; kind 0x12 accepted, or refused with
// bit 0x04; any other value with bit 0x04 an abort; the rest bad.
enum class QasPktKind { Data, CloseReq, OpenReq, CloseResp, OpenAccepted, OpenRefused, Abort, Bad };
QasPktKind qasKindOf(std::uint8_t flags);

class QasPktHdr : public JppMessage {
public:
    using Ptr = std::shared_ptr<QasPktHdr>;
    using HitPtr = std::shared_ptr<const JipHIT>;

    // Empty, to be read.
    QasPktHdr();
    static Ptr create(std::uint16_t payloadLength, const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort,
                      const HitPtr& rcvrHIT, std::uint16_t rcvrPort, std::uint8_t flags);

    // Valid once the parse is done; 0 or empty before.
    std::uint16_t getPktLength() const;
    std::uint16_t getSndrPort() const;
    std::uint16_t getRcvrPort() const;
    std::uint8_t getFlags() const;
    HitPtr getATIDPtr() const;
    HitPtr getSndrHITPtr() const;
    HitPtr getRcvrHITPtr() const;

private:
    QasPktHdr(std::uint16_t payloadLength, const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort,
              const HitPtr& rcvrHIT, std::uint16_t rcvrPort, std::uint8_t flags);
    void appendAll();
    HitPtr hitOf(const JppFieldSTR<16>::Ptr& f) const;

    JppFieldPOD<unsigned short>::Ptr mqFldPktSize;
    JppFieldSTR<16>::Ptr mqFldATID;
    JppFieldSTR<16>::Ptr mqFldSndrHIT;
    JppFieldPOD<unsigned short>::Ptr mqFldSndrPort;
    JppFieldSTR<16>::Ptr mqFldRcvrHIT;
    JppFieldPOD<unsigned short>::Ptr mqFldRcvrPort;
    JppFieldPOD<unsigned char>::Ptr mqFldFlags;
};

// One outgoing packet: header bytes and payload as two buffers, written
// with one gather write. Copies share the bytes.
class QasPacket {
public:
    using Ptr = std::shared_ptr<QasPacket>;
    using ErrorCode = boost::system::error_code;
    using DoneCB = std::shared_ptr<std::function<int(const ErrorCode&, std::size_t)>>;
    using value_type = boost::asio::const_buffer;
    using const_iterator = const boost::asio::const_buffer*;

    QasPacket(const QasPktHdr& header, const JpnStreamBuf::Ptr& payload, DoneCB done);

    const_iterator begin() const { return mBuffers.data(); }
    const_iterator end() const { return mBuffers.data() + mBuffers.size(); }
    std::size_t totalSize() const { return mTotal; }
    const DoneCB& refDoneCB() const { return mDone; }

private:
    JpnStreamBuf::Ptr mqStrmHeader;
    JpnStreamBuf::Ptr mqPayload;
    DoneCB mDone;
    std::array<boost::asio::const_buffer, 2> mBuffers;
    std::size_t mTotal;
};

}  // namespace jelvan
