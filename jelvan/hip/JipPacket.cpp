/*
 * Parses, builds, copies and flattens HIP packets: a 40-byte fixed header followed by TLV values.
 * An inbound packet passes the header checks and then parseTLVs; an outbound one starts as a bare
 * header and grows by appendParam until enqueueOutBufs hands it over for sending. One container
 * holds the values with two views, by type, which gives the order on the wire, and by arrival. The
 * header's length byte states the packet's size, so whatever changes the values has to keep it in
 * step.
 */
#include "JipPacket.h"

#include <cstring>
#include <iomanip>

#include "JprBytes.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprVersion.h"
#include "JipHostID.h"
#include "JtvTypes.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

namespace {

// Each HIT is 16 bytes, so the sender's fills bytes 8 to 23 and the receiver's bytes 24 to 39,
// which ends the fixed header. The hop count takes bytes 4 and 5, high byte first.
constexpr std::size_t kSndrHitOffset = 8;
constexpr std::size_t kRcvrHitOffset = 24;
constexpr std::size_t kHopsOffset = 4;

bool isUnordered(std::uint16_t t) { return t >= kHipUnorderedTypeMin && t <= kHipUnorderedTypeMax; }

}  // namespace

// ---- inbound ---------------------------------------------------------------

std::string JipPacket::dropSource() const {
    return mqSrcAddr ? mqSrcAddr->toString() : JprDropSource::current();
}

// Null data selects the whole buffer, and the len passed is then ignored; otherwise data and len
// name a part of it. The packet points into the shared buffer, which must not be resized while the
// packet is in use.
JipPacket::Ptr JipPacket::parseIntBuf(const BytesPtr& buffer, const JioAddr::Ptr& from, std::uint8_t* data,
                                      std::size_t len) {
    if (!buffer) return {};
    if (data == nullptr) {
        data = buffer->data();
        len = buffer->size();
    }
    if (len < kHipHeaderBytes) return {};
    auto p = std::make_shared<JipPacket>(buffer, data, len, from);
    return p->isValid() ? p : Ptr();
}

JipPacket::JipPacket(const BytesPtr& buffer, std::uint8_t* data, std::size_t len, const JioAddr::Ptr& from)
    : mPktStatus(PKTSTATUS_READY),
      mDirection(PKTDIR_INBOUND),
      mqBuffer(buffer),
      mHdr(data),
      mqSrcAddr(from),
      mRelayCnt(0) {
    // Ordered so that nothing can wrap: the offset is known to lie within the buffer before it is
    // subtracted from the size. With data at offset 60 of 100 bytes, a len of 40 passes and 41
    // does not.
    const bool inside = buffer && data != nullptr && data >= buffer->data() &&
                        static_cast<std::size_t>(data - buffer->data()) <= buffer->size() &&
                        len <= buffer->size() - static_cast<std::size_t>(data - buffer->data());
    // A buffer shorter than the fixed header is as unusable as none.
    if (!inside || len == 0 || len < kHipHeaderBytes) {
        failParse(PKTSTATUS_BADBUF);
        return;
    }
    mqSndrHIT = JipHIT::create(mHdr + kSndrHitOffset);
    mqRcvrHIT = JipHIT::create(mHdr + kRcvrHitOffset);
    if (parse_Hdr(len) < 0) {
        failParse(PKTSTATUS_BADHDR);
        return;
    }
    if (parseTLVs() < 0) failParse(PKTSTATUS_BADTLV);
}

// Clearing mHdr makes the length, type and hop readers answer 0, so a refused packet shows no
// content.
void JipPacket::failParse(PacketStatus status) {
    mPktStatus = status;
    mHdr = nullptr;
    mqSndrHIT.reset();
    mqRcvrHIT.reset();
    mParams.clear();
}

std::int16_t JipPacket::parse_Hdr(std::size_t len) const {
    JprByteReader r(mHdr, std::min(len, kHipHeaderBytes));
    const std::uint8_t nextHdr = r.u8();
    const std::uint8_t hdrLen = r.u8();
    const std::uint8_t type = r.u8();
    const std::uint8_t version = r.u8();
    if (r.failed()) return -2;
    if (nextHdr != kHipNextHeaderNone && nextHdr != kHipNextHeaderAlt) {
        JLOG_DROP(JLL_NOTICE, dropSource(), "unknown next header: %d.\n", static_cast<int>(nextHdr));
        return -1;
    }
    // The length byte counts 8-byte units beyond the first, so 40 bytes are written as 4 and 120
    // as 14. Trailing bytes are refused like missing ones; afterwards getPktLen() equals the
    // checked len, which parseTLVs uses as its bound.
    if (hdrLen < kHipMinHeaderLen || (static_cast<std::size_t>(hdrLen) + 1) * 8 != len) {
        JLOG_DROP(JLL_NOTICE, dropSource(), "mismatched packet length: %d (real: %d).\n", static_cast<int>(hdrLen),
                  len);
        return -2;
    }
    const int t = type & 0x7f;
    if (t < 1 || t > kHipMaxPacketType) {
        JLOG_DROP(JLL_NOTICE, dropSource(), "unsupported pkt type: %d.\n", static_cast<int>(type));
        return -3;
    }
    if ((version >> 4) != 1) {
        JLOG_DROP(JLL_NOTICE, dropSource(), "mismatched version number: %u.\n",
                  static_cast<unsigned>(version >> 4));
        return -4;
    }
    return 0;
}

// Walks the values from the end of the fixed header to the end of the packet. A value that is cut
// short, out of order, refused by createValue or doubled fails the whole packet, and the
// constructor then discards the values taken so far.
std::int16_t JipPacket::parseTLVs() {
    const std::size_t end = getPktLen();
    JprByteReader r(mHdr, end);
    r.skip(kHipHeaderBytes);
    std::uint16_t lastOrdered = 0;
    while (r.ok() && !r.atEnd()) {
        const std::size_t off = r.offset();
        const std::uint16_t t = r.u16();
        const std::uint16_t len = r.u16();
        if (r.failed()) {
            JLOG_DROP(JLL_NOTICE, dropSource(), "Bad TLV (type:%d) at offset %d.!!!\n", static_cast<int>(t), off);
            return -2;
        }
        // An unordered type is neither compared nor remembered, so the ordered values on both
        // sides of it are still held against each other. Equal types pass here and are left to the
        // duplicate test at insertion.
        if (!isUnordered(t)) {
            if (t < lastOrdered) {
                // Reported in the invariant form, but a peer's packet never ends the thread.
                JLOG_DROP(JLL_ERROR, dropSource(), "[v%d.%d.%d] Invariant violated '%s' : %s.\n", kLibVersionMajor,
                          kLibVersionMinor, kLibVersionPatch, "fA(0)",
                          JprFmt("Out of order TLV parameter (%d > %d).\n", static_cast<int>(lastOrdered),
                                 static_cast<int>(t))
                              .str());
                return -4;
            }
            lastOrdered = t;
        }
        const std::size_t size = JtvValueBase::sizeFor(len);
        // Comparing with the bytes left avoids a sum that could overflow. With the end at 120 and
        // a value starting at 104, a size of 16 is accepted and 24 is refused.
        if (size > end - off) {
            JLOG_DROP(JLL_NOTICE, dropSource(), "Bad TLV (type:%d) at offset %d.!!!\n", static_cast<int>(t), off);
            return -2;
        }
        const auto v = JtvTypes::createValue(static_cast<JtvTypeBase::TypeID>(t), mHdr + off, size);
        if (!v) {
            JLOG_DROP(JLL_NOTICE, dropSource(), "Bad TLV (type:%d) at offset %d.!!!\n", static_cast<int>(t), off);
            return -2;
        }
        if (!mParams.push_back(v).second) {
            JLOG_DROP(JLL_NOTICE, dropSource(), "Duplicated TLV (type:%d) at offset %d.!!!\n",
                      static_cast<int>(v->getTypeId()), off);
            return -3;
        }
        r.skip(size - JtvValueBase::kHeaderBytes);
    }
    return 0;
}

// ---- outbound --------------------------------------------------------------

JipPacket::Ptr JipPacket::createBlank(PacketType type, const JipHIT::ConstPtr& sender,
                                      const JipHIT::ConstPtr& receiver) {
    // A null sender gives an empty result here, while the constructor would treat it as a broken
    // invariant. A null receiver is allowed: its header field stays zero until setOutbRcvrHIT
    // fills it.
    if (!sender) return {};
    auto p = std::make_shared<JipPacket>(type, sender, receiver);
    return p->isValid() ? p : Ptr();
}

// The buffer holds just the fixed header. Values appended later are not written into it, so
// getPktLen() then exceeds the size of mqBuffer.
JipPacket::JipPacket(PacketType type, const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver)
    : mPktStatus(PKTSTATUS_READY),
      mDirection(PKTDIR_OUTBOUND),
      mqBuffer(std::make_shared<Bytes>(kHipHeaderBytes, 0)),
      mHdr(nullptr),
      mRelayCnt(0),
      mqSndrHIT(sender),
      mqRcvrHIT(receiver) {
    JPR_FA((mqSndrHIT!=0), "null Sndr HIT value in outbound Hip packet.\n");
    mHdr = mqBuffer->data();
    mHdr[0] = kHipNextHeaderNone;
    mHdr[1] = kHipMinHeaderLen;
    mHdr[2] = type;
    mHdr[3] = kHipVersionByte;
    mHdr[kHopsOffset] = static_cast<std::uint8_t>(kHipInitialHops >> 8);
    mHdr[kHopsOffset + 1] = static_cast<std::uint8_t>(kHipInitialHops & 0xff);
    std::memcpy(mHdr + kSndrHitOffset, mqSndrHIT->data(), JipHIT::kBytes);
    if (mqRcvrHIT) std::memcpy(mHdr + kRcvrHitOffset, mqRcvrHIT->data(), JipHIT::kBytes);
}

// Lays header and values out in one new buffer, in type order, wherever their bytes were before.
// The copy starts outbound and ready, even when the source was received or already queued. The
// receiver HIT is read through refRcvrHITPtr because setOutbRcvrHIT writes it under the lock.
JipPacket::JipPacket(const JipPacket& other)
    : mPktStatus(PKTSTATUS_READY),
      mDirection(PKTDIR_OUTBOUND),
      mHdr(nullptr),
      mqSrcAddr(other.mqSrcAddr),
      mRelayCnt(other.mRelayCnt),
      mqSndrHIT(other.mqSndrHIT),
      mqRcvrHIT(other.refRcvrHITPtr()) {
    if (other.mHdr == nullptr) {
        mPktStatus = PKTSTATUS_BADBUF;
        return;
    }
    const std::size_t size = other.getPktLen();
    mqBuffer = std::make_shared<Bytes>(size, 0);
    mHdr = mqBuffer->data();
    std::memcpy(mHdr, other.mHdr, kHipHeaderBytes);
    std::size_t off = kHipHeaderBytes;
    // The packet copied may be a peer's (relayed on, or an R1 being
    // answered): what does not copy makes a failed copy, which copyGather
    // refuses, and never ends the thread.
    for (const auto& v : other.mParams.get<TID>()) {
        if (v->bufLen() > size - off) {
            failCopy(other, v->getName(), "runs past the packet length");
            return;
        }
        std::memcpy(mHdr + off, v->buf(), v->bufLen());
        const auto qNewVal = JtvTypes::createValue(v->getTypeId(), mHdr + off, v->bufLen());
        if (!qNewVal) {
            failCopy(other, v->getName(), "cannot be made again");
            return;
        }
        // A PUZZLE gets the allocated status, the others the ready one. setOutbTLVs2InbParsed
        // accepts ready values alone, so a copied PUZZLE has to be marked ready before that call.
        qNewVal->setBufStatus(qNewVal->getTypeId() == JtvTypeBase::n_PUZZLE ? JtvValueBase::OUTB_EXTBUF_ALLOCED
                                                                            : JtvValueBase::OUTB_EXTBUF_READY);
        if (!mParams.push_back(qNewVal).second) {
            failCopy(other, qNewVal->getName(), "is there twice");
            return;
        }
        off += v->bufLen();
    }
}

// The log line is built from the source packet, since the copy is incomplete. A constructor has no
// result to return, so the bad status is how copyGather learns of the failure.
void JipPacket::failCopy(const JipPacket& other, const std::string& param, const char* why) {
    JLOG_DROP(JLL_NOTICE, other.mqSndrHIT ? to_string(*other.mqSndrHIT) : std::string(),
              "cannot copy packet (%d, S:%s): TLV %s %s", static_cast<int>(other.getPktType()),
              other.mqSndrHIT ? to_string(*other.mqSndrHIT) : std::string("NULL"), param, why);
    mPktStatus = PKTSTATUS_BADBUF;
    mHdr = nullptr;
    mParams.clear();
}

JipPacket::Ptr JipPacket::copyGather() const {
    auto p = std::make_shared<JipPacket>(*this);
    return p->mPktStatus > 5 ? p : Ptr();
}

JipPacket::~JipPacket() = default;

void JipPacket::setHdrLenUnits(std::size_t units) { mHdr[1] = static_cast<std::uint8_t>(units); }

// Works while the packet is ready, that is, before it is queued. The result is true when the type
// is new to the packet; it is false for a null or oversized value and also after a successful
// replacement.
bool JipPacket::appendParam(const JtvValueBase::Ptr& rqNewVal, bool replace) {
    if (!rqNewVal) return false;
    if (mPktStatus != PKTSTATUS_READY) {
        JPR_FA(0, "unable to appendParam(%s): PktStatus=%d.", rqNewVal->getName(), static_cast<int>(mPktStatus));
    }
    auto& byType = mParams.get<TID>();
    const auto found = byType.find(rqNewVal->getTypeId());
    const bool isNew = found == byType.end();
    JPR_FA((isNew || rqNewVal->getTypeId()==JtvTypeBase::n_RECORD_ROUTE || rqNewVal->getTypeId()==JtvTypeBase::n_LASTHOP_DSTADDR),
           "only RECORD_ROUTE/LASTHOP_DSTADDR TLV can be replaced : %s.\n", rqNewVal->getName());
    if (!isNew) {
        const bool isExistingTlvReplaced = replace;
        JPR_FA(isExistingTlvReplaced, "internal error: %s(%d,%d)", rqNewVal->getName(),
               static_cast<int>(rqNewVal->bufStatus()), static_cast<int>(mPktStatus));
    }
    // The header counts 8-byte units in one byte: a packet never grows past
    // 2048 bytes, and a value must fill whole units.
    const std::size_t oldLen = isNew ? 0 : (*found)->bufLen();
    // Worked out before anything changes, so a refused value leaves the packet as it was.
    // Replacing a 24-byte value by a 40-byte one in a 120-byte packet gives 120 - 24 + 40 = 136,
    // and the length byte becomes 136 / 8 - 1 = 16.
    const std::size_t newTotal = getPktLen() - oldLen + rqNewVal->bufLen();
    if (rqNewVal->bufLen() % 8 != 0 || rqNewVal->bufLen() < 8 || newTotal > kHipMaxPacketBytes) {
        JLOG_RETURN_ERROR("cannot append %s (%d bytes): HIP packet of %d bytes would exceed %d.",
                          rqNewVal->getName(), rqNewVal->bufLen(), getPktLen(), kHipMaxPacketBytes);
        return false;
    }
    if (!isNew) {
        // The old value has to go first, or the new one would be refused as a duplicate of its
        // type.
        mParams.get<SEQ>().erase(mParams.project<SEQ>(found));
    }
    mParams.push_back(rqNewVal);
    setHdrLenUnits(newTotal / 8 - 1);
    return isNew;
}

// The receiver can be filled in once, while the packet is outbound and not yet queued. Pointer and
// header bytes change together under the lock; the header bytes are what is sent.
void JipPacket::setOutbRcvrHIT(const JipHIT::ConstPtr& receiver) {
    if (mPktStatus != PKTSTATUS_READY || mDirection != PKTDIR_OUTBOUND) {
        JLOG_NOTICE("cannot set Outbound RcvrHIT for JipPacket w/ illegal Packet status/dir : %d/%d.\n",
                    static_cast<int>(mPktStatus), static_cast<int>(mDirection));
        return;
    }
    JPR_FA(mqSndrHIT!=0, "sender HIT cannot be null.\n");
    std::lock_guard<std::mutex> lock(mMutex);
    JPR_FA(mqRcvrHIT==0, "pre-existing non-null Receiver HIT.\n");
    mqRcvrHIT = receiver;
    JPR_FA(mqRcvrHIT!=0, "receiver HIT cannot be null.\n");
    std::memcpy(mHdr + kRcvrHitOffset, mqRcvrHIT->data(), JipHIT::kBytes);
}

// ---- reading ---------------------------------------------------------------

JipPacket::PacketType JipPacket::getPktType() const {
    return static_cast<PacketType>(mHdr ? mHdr[2] : 0);
}

const JipHIT::ConstPtr& JipPacket::refRcvrHITPtr() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mqRcvrHIT;
}

std::uint16_t JipPacket::getHopsToLive() const {
    if (mHdr == nullptr) return 0;
    return static_cast<std::uint16_t>(mHdr[kHopsOffset] << 8 | mHdr[kHopsOffset + 1]);
}

// Callable on a const packet because it writes through mHdr into the buffer. 300 is stored as 1
// and 44. dump4AUTH zeroes these bytes, so a changed hop count does not spoil an existing
// signature.
void JipPacket::setHopsToLive(std::uint16_t hops) const {
    if (mHdr == nullptr) return;
    mHdr[kHopsOffset] = static_cast<std::uint8_t>(hops >> 8);
    mHdr[kHopsOffset + 1] = static_cast<std::uint8_t>(hops & 0xff);
}

std::size_t JipPacket::getPktLen() const {
    return mHdr ? (static_cast<std::size_t>(mHdr[1]) + 1) * 8 : 0;
}

std::vector<JtvValueBase::Ptr> JipPacket::paramsByType() const {
    const auto& byType = mParams.get<TID>();
    return std::vector<JtvValueBase::Ptr>(byType.begin(), byType.end());
}

void JipPacket::toStream(std::ostream& os) const {
    const std::ios_base::fmtflags saved = os.flags();
    if (mHdr != nullptr) {
        const unsigned ctrl = (static_cast<unsigned>(mHdr[6]) << 8) | mHdr[7];
        os << std::dec << "HIP Packet:   type=" << static_cast<unsigned>(mHdr[2])
           << " version=" << static_cast<unsigned>(mHdr[3] >> 4) << " ctrl=" << ctrl
           << " len=" << static_cast<unsigned>(mHdr[1]) << " (+1*8=" << getPktLen() << ").\n";
    }
    os.flags(saved);
    for (const auto& v : mParams.get<SEQ>()) v->toStream(os);
}

std::ostream& operator<<(std::ostream& os, const JipPacket& p) {
    p.toStream(os);
    return os;
}

// ---- sending and flattening ------------------------------------------------

JipPacket::BufListPtr JipPacket::getOutbAsBufsPtr() const {
    // The RFC 5770-style non-ESP marker in front of every HIP packet on the wire.
    static const std::uint8_t lsNonEspMarker[4] = {0, 0, 0, 0};
    auto list = std::make_shared<BufList>();
    if (!list) {
        JLOG_RETURN_ERROR("out of memory");
        return {};
    }
    // The buffer entries refer to memory without owning it. The marker is static for that reason,
    // and the packet has to stay alive and unchanged until the send has finished.
    list->push_back(boost::asio::buffer(lsNonEspMarker, sizeof(lsNonEspMarker)));
    enqueueOutBufs(*list);
    return list;
}

// Appends the packet as scatter pieces, in type order, and returns how many. It is marked as
// queued first, after which appendParam and setOutbRcvrHIT no longer take changes.
int JipPacket::enqueueOutBufs(BufList& out) const {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        JPR_FA((mPktStatus > OK_PKTSTATUS_MIN && mPktStatus < PKTSTATUS_MAX__),
               "illegal Pkt status for enqueueOutBufs() : %d.\n", static_cast<int>(mPktStatus));
        mPktStatus = PKTSTATUS_QUEUED;
    }
    int n = 0;
    const std::uint8_t* pending = mHdr;
    std::size_t pendingLen = kHipHeaderBytes;
    for (const auto& v : mParams.get<TID>()) {
        // A value that starts where the pending piece ends extends it; any other closes that piece
        // and opens a new one. A 40-byte header followed directly in memory by a 24-byte value
        // goes out as one piece of 64 bytes.
        if (v->buf() == pending + pendingLen) {
            pendingLen += v->bufLen();
        } else {
            out.push_back(boost::asio::buffer(pending, pendingLen));
            ++n;
            pending = v->buf();
            pendingLen = v->bufLen();
        }
    }
    out.push_back(boost::asio::buffer(pending, pendingLen));
    return n + 1;
}

std::size_t JipPacket::dumpAll2ExtBuf(std::uint8_t* out, std::size_t capacity) const {
    if (mHdr == nullptr) return 0;
    std::size_t total = kHipHeaderBytes;
    for (const auto& v : mParams.get<TID>()) total += v->bufLen();
    if (out == nullptr || total > capacity) {
        JLOG_WARNING("buffer over/underflow: %d vs %d", total, capacity);
        return 0;
    }
    std::memcpy(out, mHdr, kHipHeaderBytes);
    std::size_t off = kHipHeaderBytes;
    for (const auto& v : mParams.get<TID>()) {
        std::memcpy(out + off, v->buf(), v->bufLen());
        off += v->bufLen();
    }
    return off;
}

JipPacket::Bytes JipPacket::toBytes() const {
    Bytes b(kHipMaxPacketBytes + kHipHeaderBytes);
    b.resize(dumpAll2ExtBuf(b.data(), b.size()));
    return b;
}

// ---- authentication --------------------------------------------------------

JipPacket::BytesPtr JipPacket::dump4AUTH(const JtvTypeBase& authType,
                                         const std::shared_ptr<const JipHostID>& hostId) const {
    // Collects the bytes that an authentication value of the given type covers. Signer and
    // verifier have to arrive at the same bytes, so a change here breaks the check against other
    // hosts.
    if (!isValid() || mHdr == nullptr) return {};
    std::size_t total = kHipHeaderBytes;
    for (const auto& v : mParams.get<TID>()) total += v->bufLen();
    JtvValueBase::Ptr pendingHostId;
    if (hostId) {
        pendingHostId = JtvVal_HOST_ID::create(*hostId);
        if (!pendingHostId) return {};
        total += pendingHostId->bufLen();
    }
    auto out = std::make_shared<Bytes>(total, 0);
    std::uint8_t* o = out->data();
    std::memcpy(o, mHdr, kHipHeaderBytes);
    std::size_t off = kHipHeaderBytes;
    const std::uint16_t authId = authType.getTypeId();
    const bool isSig2 = authId == JtvTypeBase::n_HIP_SIGNATURE_2;
    for (const auto& v : mParams.get<TID>()) {
        const std::uint16_t t = v->getTypeId();
        // The authentication value itself and everything above it stay out, which lets values of
        // higher types be appended after signing.
        if (t >= authId) break;
        if (pendingHostId && t > JtvTypeBase::n_HOST_ID && !isUnordered(t)) {
            std::memcpy(o + off, pendingHostId->buf(), pendingHostId->bufLen());
            off += pendingHostId->bufLen();
            pendingHostId.reset();
        }
        std::memcpy(o + off, v->buf(), v->bufLen());
        // HIP_SIGNATURE_2 leaves out fields that may differ per receiver, so one signature can
        // serve many: the opaque and random fields here and the receiver HIT below. The writes
        // touch bytes 6 to 15, hence the minimum of 16.
        if (isSig2 && t == JtvTypeBase::n_PUZZLE && v->bufLen() >= 16) {
            std::memset(o + off + 6, 0, 2);  // opaque
            std::memset(o + off + 8, 0, 8);  // random I
        }
        off += v->bufLen();
    }
    // The length byte has to describe the covered part, not the packet as sent: 176 covered bytes
    // give 176 / 8 - 1 = 21. The hop count is zeroed next since it may change on the way.
    o[1] = static_cast<std::uint8_t>(off / 8 - 1);
    o[kHopsOffset] = 0;
    o[kHopsOffset + 1] = 0;
    if (isSig2) std::memset(o + kRcvrHitOffset, 0, JipHIT::kBytes);
    out->resize(off);
    return out;
}

// The SHA-1 digest has 20 bytes, the length that JipMyHostID::create_SIG accepts.
JipPacket::BytesPtr JipPacket::createMsgDigest(const JtvTypeBase& authType) const {
    const BytesPtr dump = dump4AUTH(authType, std::shared_ptr<const JipHostID>());
    if (!dump) return {};
    return JprCrypto::createSHA1MDBuf(dump->data(), dump->size());
}

// ---- turning a packet around -----------------------------------------------

// Both turn-arounds check every value before they change one: a packet
// they refuse (-1, logged with the value and why) is left as it was.
int JipPacket::turnParams(bool (*usable)(int status), int to, PacketDirection direction, const char* refusal) const {
    for (const auto& rqVal : mParams.get<SEQ>()) {
        if (!usable(rqVal->bufStatus())) {
            JLOG_DROP(JLL_NOTICE, mqSndrHIT ? to_string(*mqSndrHIT) : std::string(), "packet (%d, S:%s) %s: TLV %s (%d)",
                      static_cast<int>(getPktType()), mqSndrHIT ? to_string(*mqSndrHIT) : std::string("NULL"), refusal,
                      rqVal->getName(), static_cast<int>(rqVal->bufStatus()));
            return -1;
        }
    }
    // Reached once every value has passed the test. The packet status is left alone, so a ready
    // packet can still be queued after the turn.
    for (const auto& rqVal : mParams.get<SEQ>()) rqVal->setBufStatus(static_cast<JtvValueBase::BuffStatus>(to));
    mDirection = direction;
    return 0;
}

// Lets a packet built here be handled as if it had been received. A value that is merely
// allocated, such as a PUZZLE fresh from a copy, stops it.
int JipPacket::setOutbTLVs2InbParsed() const {
    return turnParams(
        [](int st) { return st == JtvValueBase::OUTB_EXTBUF_READY || st == JtvValueBase::OUTB_INTBUF_READY; },
        JtvValueBase::INB_PARSED, PKTDIR_INBOUND, "not turned inbound: incomplete");
}

// Lets a received packet be sent on with its values as they are. Both status bounds are exclusive.
int JipPacket::setInbTLVs2OutbExtReady() const {
    // A value that is not a usable received one: the packet does not go on.
    return turnParams([](int st) { return st > JtvValueBase::INB_OK_MIN && st < JtvValueBase::INB_OK_MAX; },
                      JtvValueBase::OUTB_EXTBUF_READY, PKTDIR_OUTBOUND, "not sent on: not a received");
}

}  // namespace jelvan
