#pragma once
// Builders and readers of the parameters the association sends whose value
// classes in hip only check received bytes: SEQ (385) and ACK (449) of
// UPDATE packets, MY_DCPROXY (34504), and the HIT list of a received
// REPLY_ROUTE (64590). Readers stay inside the parameter's bytes.
//
//   SEQ         type, length 12, update id (4), flags (2), zero (6)
//   ACK         type, length 4n, n update ids ascending, zero padding to 8
//   MY_DCPROXY  type, length 20, zero (4), proxy HIT (16; all zero: none)
//   REPLY_ROUTE type, length 4 + 16n, zero (4), n HITs first hop first
#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "JipHIT.h"
#include "JtvVal_ACK.h"
#include "JtvVal_MY_DCPROXY.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "JtvVal_SEQ.h"
#include "JtvValueBase.h"

namespace jelvan {

class JscParams {
public:
    using IdSet = std::set<std::uint32_t>;
    using IdSetPtr = std::shared_ptr<IdSet>;
    using HITQList = std::list<JipHIT::ConstPtr>;
    using HITQListPtr = std::shared_ptr<HITQList>;

    static constexpr std::uint16_t kSeqValueBytes = 12;
    static constexpr std::uint16_t kDcProxyValueBytes = 20;
    // 4n must fit the 16-bit length field.
    static constexpr std::size_t kMaxAckIds = 16383;

    // Outbound values (OUTB_INTBUF_READY), or empty.
    static JtvValueBase::Ptr createSEQ(std::uint32_t updateId, std::uint16_t flags);
    static JtvValueBase::Ptr createACK(const IdSet& ids);
    // An empty proxy pointer gives sixteen zero bytes.
    static JtvValueBase::Ptr createMY_DCPROXY(const JipHIT::ConstPtr& proxyHIT);

    // Readers of received values. SEQ: false when the value holds no id.
    static bool readSEQ(const JtvValueBase& seq, std::uint32_t& updateId, std::uint16_t& flags);
    // The length field of a SEQ (the flags count only with at least 12).
    static std::uint16_t seqLength(const JtvValueBase& seq) { return seq.tlvLength(); }
    // The acknowledged ids (length / 4 of them); empty set when there are none.
    static IdSetPtr getUpdateIdsPtr(const JtvValueBase& ack);
    // The proxy HIT, or empty when its bytes are all zero or missing.
    static JipHIT::ConstPtr getProxyHITPtr(const JtvValueBase& dcproxy);
    // The route's HITs in parameter order: (length - 4) / 16 whole ones.
    static HITQListPtr getRpRHitQsPtr(const JtvValueBase& replyRoute);
};

}  // namespace jelvan
