#pragma once
// The HIP packet: the RFC 5201 fixed header and its TLV parameters.
//
// Inbound, parseIntBuf checks a received packet in place (header, then each
// parameter through the registry); the values point into the received
// buffer, which the packet co-owns. Outbound, createBlank makes a bare header
// and appendParam adds values that own their bytes. Whenever a packet is
// written out its parameters stand in ascending type order.
//
// Departures from RFC 5201: the checksum field (section 5.1.1) carries a hop
// count; next header 170 is accepted beside 59; parameters 2048..4095 are
// exempt from the ascending-order rule of section 5.2.1 (as there) and all
// others must ascend, equal numbers being refused as duplicates.
#include <boost/asio/buffer.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "JioAddr.h"
#include "JioMsg.h"
#include "JipConstants.h"
#include "JipHIT.h"
#include "JtvValueBase.h"

namespace jelvan {

class JipHostID;

class JipPacket : public JioMsg {
public:
    using Ptr = std::shared_ptr<JipPacket>;
    using ConstPtr = std::shared_ptr<const JipPacket>;
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<Bytes>;

    enum PacketType : std::uint8_t {
        pktype_I1 = 1,
        pktype_R1 = 2,
        pktype_I2 = 3,
        pktype_R2 = 4,
        pktype_UPDATE = 16,
        pktype_CLOSE = 18,
        pktype_CLOSE_ACK = 19,
        pktype_META = 66,
        pktype_JCMP_QUERY = 67,
        pktype_JCMP_ERROR = 68,
        pktype_JDB_SAVE = 70,
        pktype_JDB_LOAD = 71,
        pktype_JDB_EVENT = 73,
        pktype_JDB_WRITETHRU = 74,
    };

    enum PacketStatus : int {
        PKTSTATUS_NOBUF = 1,      // the buffer could not be allocated
        PKTSTATUS_BADBUF = 2,     // the received buffer is unusable
        PKTSTATUS_BADHDR = 3,     // the fixed header failed its checks
        PKTSTATUS_BADTLV = 4,     // the parameters failed to parse
        OK_PKTSTATUS_MIN = 6,     // exclusive lower bound of the sendable statuses
        PKTSTATUS_READY = 7,      // parsed, or built and open to appends
        PKTSTATUS_QUEUED = 8,     // queued for sending at least once: frozen
        PKTSTATUS_MAX__ = 9,      // exclusive upper bound
    };

    enum PacketDirection : int { PKTDIR_INBOUND = 1, PKTDIR_OUTBOUND = 2 };

    // Inbound: data null means the whole vector; fewer than 40 bytes or an
    // empty buffer give no packet; only a valid packet is returned.
    static Ptr parseIntBuf(const BytesPtr& buffer, const JioAddr::Ptr& from, std::uint8_t* data, std::size_t len);
    JipPacket(const BytesPtr& buffer, std::uint8_t* data, std::size_t len, const JioAddr::Ptr& from);

    // Outbound: a bare header; empty without a sender.
    static Ptr createBlank(PacketType type, const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver);
    JipPacket(PacketType type, const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver);

    // A new outbound packet in one contiguous buffer, parameters ascending;
    // invalid (logged) when a value does not copy.
    JipPacket(const JipPacket& other);
    JipPacket& operator=(const JipPacket&) = delete;
    Ptr copyGather() const;
    ~JipPacket() override;

    // Where the packet came from, for the limit on lines about its drop.
    std::string dropSource() const;
    std::int16_t parse_Hdr(std::size_t len) const;
    std::int16_t parseTLVs();

    // True when added under a new number; false when it replaced one (only
    // RECORD_ROUTE and LASTHOP_DSTADDR, with replace set), was empty, or
    // would make the packet longer than 2048 bytes (logged; nothing changes).
    bool appendParam(const JtvValueBase::Ptr& value, bool replace = false);
    void setOutbRcvrHIT(const JipHIT::ConstPtr& receiver);

    // The packet's value of that type cast to its class; empty when the
    // packet is invalid, holds no such number or holds another class there.
    template <class T>
    typename T::ValueTypePtr getParam(const T& type) const {
        if (!isValid()) return {};
        const auto& byType = mParams.template get<TID>();
        const auto it = byType.find(type.getTypeId());
        if (it == byType.end()) return {};
        return std::dynamic_pointer_cast<typename T::ValueType>(*it);
    }

    PacketType getPktType() const;
    const JipHIT::ConstPtr& refSndrHITPtr() const override { return mqSndrHIT; }
    const JipHIT::ConstPtr& refRcvrHITPtr() const override;
    int getSubType() const override { return kJioSubTypeHipPacket; }
    const JioAddr::Ptr& refSrcAddrPtr() const { return mqSrcAddr; }
    void toStream(std::ostream& os) const override;

    PacketStatus getPktStatus() const { return mPktStatus; }
    PacketDirection getDirection() const { return mDirection; }
    bool isValid() const { return mPktStatus > 5; }
    // Header length byte × 8 + 8; 0 without a header.
    std::size_t getPktLen() const;
    const std::uint8_t* hdr() const { return mHdr; }
    std::int16_t& relayCount() { return mRelayCnt; }
    // One more hand-over to a relay through a DC proxy; the new count. The
    // count is this host's own (never on the wire), kept on shared packets.
    std::int16_t incRelayCount() const { return ++mRelayCnt; }
    // Hops to live: the header's checksum field (bytes 4-5, big-endian).
    // Relaying hosts lower it; it is written into the header the packet is
    // sent from, also on a received packet that goes on.
    std::uint16_t getHopsToLive() const;
    void setHopsToLive(std::uint16_t hops) const;
    std::size_t paramCount() const { return mParams.size(); }
    // The values in ascending type order.
    std::vector<JtvValueBase::Ptr> paramsByType() const;

    // Four zero bytes, then the packet's own buffers; freezes the packet.
    BufListPtr getOutbAsBufsPtr() const override;
    int enqueueOutBufs(BufList& out) const;
    // The bytes written, or 0 (nothing written) when they do not fit.
    std::size_t dumpAll2ExtBuf(std::uint8_t* out, std::size_t capacity) const;
    // The whole packet as one byte vector (a test and tool convenience).
    Bytes toBytes() const;

    // The bytes an HMAC or signature of authType covers; hostId only for HMAC_2.
    BytesPtr dump4AUTH(const JtvTypeBase& authType, const std::shared_ptr<const JipHostID>& hostId) const;
    BytesPtr createMsgDigest(const JtvTypeBase& authType) const;

    // A packet of this host handled as received: 0, or -1 (logged, nothing
    // changed) when a value is not complete.
    int setOutbTLVs2InbParsed() const;
    // A received packet made ready to go on: 0, or -1 (logged, nothing
    // changed) when a value was refused by its class's check.
    int setInbTLVs2OutbExtReady() const;

private:
    struct SEQ {};
    struct TID {};
    using ParamList = boost::multi_index_container<
        JtvValueBase::Ptr,
        boost::multi_index::indexed_by<
            boost::multi_index::sequenced<boost::multi_index::tag<SEQ>>,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<TID>,
                boost::multi_index::const_mem_fun<JtvValueBase, JtvTypeBase::TypeID, &JtvValueBase::getTypeId>>>>;

    void failParse(PacketStatus status);
    // Sets every value to status to and the packet to direction when each
    // value's status is usable; else -1, logged with refusal.
    int turnParams(bool (*usable)(int status), int to, PacketDirection direction, const char* refusal) const;
    // A copy that cannot be made: logged, and the copy is left invalid.
    void failCopy(const JipPacket& other, const std::string& param, const char* why);
    void setHdrLenUnits(std::size_t units);

    // Mutable: sending a shared const packet freezes it, and the copy and the
    // turn-around operations are const on the shared packet.
    mutable PacketStatus mPktStatus;
    mutable PacketDirection mDirection;
    BytesPtr mqBuffer;
    std::uint8_t* mHdr;
    JioAddr::Ptr mqSrcAddr;
    mutable std::int16_t mRelayCnt;
    mutable std::mutex mMutex;
    JipHIT::ConstPtr mqSndrHIT;
    JipHIT::ConstPtr mqRcvrHIT;
    ParamList mParams;
};

std::ostream& operator<<(std::ostream& os, const JipPacket& p);

}  // namespace jelvan
