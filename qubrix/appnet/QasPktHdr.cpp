/*
 * Classifies, encodes and decodes the header that precedes the payload on the app transport. A
 * header has two lives: built empty, it is filled by the parser and its getters then yield values;
 * built by create, it carries given values out. An outgoing header goes to QasPacket, which
 * serializes it once and pairs the bytes with the payload for a single write. Both lives register
 * their fields through appendAll, so reading and writing share one layout.
 */
#include "QasPktHdr.h"

#include <ostream>

#include "JprLog.h"

namespace jelvan {

// Masking with 0x13 drops bit 0x04 and the unlisted bits before the kind is chosen. So 0x16 gives
// 0x12, and its bit 0x04 then makes it OpenRefused; 0x05 gives 0x01 and is still CloseReq.
QasPktKind qasKindOf(std::uint8_t flags) {
    // Data needs the whole byte to be zero, not just the masked bits: 0x08 also masks to 0 but
    // must end up as Bad.
    if (flags == 0x00) return QasPktKind::Data;
    switch (flags & 0x13) {
        case 0x01: return QasPktKind::CloseReq;
        case 0x02: return QasPktKind::OpenReq;
        case 0x11: return QasPktKind::CloseResp;
        case 0x12: return (flags & 0x04) ? QasPktKind::OpenRefused : QasPktKind::OpenAccepted;
        default: break;
    }
    return (flags & 0x04) ? QasPktKind::Abort : QasPktKind::Bad;
}

QasPktHdr::QasPktHdr() {
    mqFldPktSize = JppFieldPOD<unsigned short>::create();
    mqFldATID = JppFieldSTR<16>::create();
    mqFldSndrHIT = JppFieldSTR<16>::create();
    mqFldSndrPort = JppFieldPOD<unsigned short>::create();
    mqFldRcvrHIT = JppFieldSTR<16>::create();
    mqFldRcvrPort = JppFieldPOD<unsigned short>::create();
    mqFldFlags = JppFieldPOD<unsigned char>::create();
    appendAll();
}

// The order of these calls is the order of the fields on the wire.
void QasPktHdr::appendAll() {
    appendField(mqFldPktSize);
    appendField(mqFldATID);
    appendField(mqFldSndrHIT);
    appendField(mqFldSndrPort);
    appendField(mqFldRcvrHIT);
    appendField(mqFldRcvrPort);
    appendField(mqFldFlags);
}

QasPktHdr::QasPktHdr(std::uint16_t payloadLength, const HitPtr& atid, const HitPtr& sndrHIT,
                     std::uint16_t sndrPort, const HitPtr& rcvrHIT, std::uint16_t rcvrPort, std::uint8_t flags) {
    // The size counts the header too: 10 payload bytes give 65. The largest payload the 16-bit
    // field can express is 65480 (65480 + 55 = 65535).
    mqFldPktSize = JppFieldPOD<unsigned short>::create(static_cast<unsigned short>((payloadLength + 55u) & 0xFFFFu));
    mqFldATID = JppFieldSTR<16>::create(atid->data());
    mqFldSndrHIT = JppFieldSTR<16>::create(sndrHIT->data());
    mqFldSndrPort = JppFieldPOD<unsigned short>::create(sndrPort);
    mqFldRcvrHIT = JppFieldSTR<16>::create(rcvrHIT->data());
    mqFldRcvrPort = JppFieldPOD<unsigned short>::create(rcvrPort);
    mqFldFlags = JppFieldPOD<unsigned char>::create(flags);
    appendAll();
}

QasPktHdr::Ptr QasPktHdr::create(std::uint16_t payloadLength, const HitPtr& atid, const HitPtr& sndrHIT,
                                 std::uint16_t sndrPort, const HitPtr& rcvrHIT, std::uint16_t rcvrPort,
                                 std::uint8_t flags) {
    // The constructor dereferences all three HITs, so they are checked before it runs.
    JPR_FA(atid && sndrHIT && rcvrHIT, "unable to create Packet Heaader");
    return Ptr(new QasPktHdr(payloadLength, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, flags));
}

std::uint16_t QasPktHdr::getPktLength() const { return isParserDone() ? mqFldPktSize->hostValue() : 0; }
std::uint16_t QasPktHdr::getSndrPort() const { return isParserDone() ? mqFldSndrPort->hostValue() : 0; }
std::uint16_t QasPktHdr::getRcvrPort() const { return isParserDone() ? mqFldRcvrPort->hostValue() : 0; }
// The 0 returned before the parse is done equals the flags of a data packet, so check isParserDone
// before classifying.
std::uint8_t QasPktHdr::getFlags() const { return isParserDone() ? mqFldFlags->hostValue() : 0; }

QasPktHdr::HitPtr QasPktHdr::hitOf(const JppFieldSTR<16>::Ptr& f) const {
    if (!isParserDone() || !f->isParsed()) return HitPtr();
    return JipHIT::create(f->bytes().data());
}
QasPktHdr::HitPtr QasPktHdr::getATIDPtr() const { return hitOf(mqFldATID); }
QasPktHdr::HitPtr QasPktHdr::getSndrHITPtr() const { return hitOf(mqFldSndrHIT); }
QasPktHdr::HitPtr QasPktHdr::getRcvrHITPtr() const { return hitOf(mqFldRcvrHIT); }

QasPacket::QasPacket(const QasPktHdr& header, const JpnStreamBuf::Ptr& payload, DoneCB done)
    : mqStrmHeader(JpnStreamBuf::create(header.pktSize4AllFields())),
      mqPayload(payload),
      mDone(std::move(done)) {
    JPR_FA(mqStrmHeader, "out of memory");
    std::ostream os(mqStrmHeader.get());
    os << header;
    JPR_FA(os && mqStrmHeader->size() == header.pktSize4AllFields(), "unable to encode Packet Header");
    // The buffers only point into the stream buffers, so they are taken after encoding, and the
    // two members keep that memory alive.
    mBuffers[0] = mqStrmHeader->data();
    mBuffers[1] = mqPayload ? boost::asio::const_buffer(mqPayload->data()) : boost::asio::const_buffer();
    mTotal = mBuffers[0].size() + mBuffers[1].size();
}

}  // namespace jelvan
