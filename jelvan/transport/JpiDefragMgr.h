#pragma once
// Reassembly of messages cut into FRAGGED_PKT fragments, one manager per link.
//
// A message being put together (JpiDefragMsg) owns one buffer of the longest
// payload a message may have; each fragment's bytes are copied into it at
// their offset as they come (a later fragment overwrites what it overlaps),
// and the message keeps the stretches filled so far and, once the last
// fragment came, the end. Seen as stretches (JpiFragLot): filled ones, gaps,
// the open end (offset 0xFFFF: the end is not known yet) and the end marker.
// A message with no vacant stretch is complete: its buffer, cut to the
// payload, goes to the sink by its tunnel type. A message missing a fragment
// is dropped 30 s after its first fragment came.
//
// What is held is bounded in bytes: nothing of a received packet is kept, so
// a message costs its buffer and a fixed record whatever its fragments look
// like. A fragment shorter than its 12 fixed bytes, empty, or reaching past
// the longest payload is dropped; a message whose fragments cannot make one
// payload (a fragment past its known end, two different ends, more fragments
// than a message ever needs) is dropped at once; at most 64 messages and
// 256 KB wait per link and 1024 messages and 4 MB in the process, the oldest
// giving way.
//
// Time is an argument (nowUs, the module's monotonic clock); with a thread
// the manager arms its own timer on it to expire messages.
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/system/error_code.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "JasTimer.h"
#include "JioBufPool.h"
#include "JioInbSink.h"
#include "JioLinkIf.h"
#include "JioXportConstants.h"
#include "JipPacket.h"
#include "JpsThread.h"
#include "JtvVal_FRAGGED_PKT.h"

namespace jelvan {

enum MSGTunnelType : std::uint8_t {
    MSG_TUNNEL_DATA = 0,
    MSG_TUNNEL_META = 1,
    MSG_TUNNEL_RESERVED = 2,
    MSG_TUNNEL_HIPPKT = 16,
    MSG_TUNNEL_UNKNOWN = 255,
};

class JpiDefragMgr : public std::enable_shared_from_this<JpiDefragMgr> {
public:
    using Ptr = std::shared_ptr<JpiDefragMgr>;

    // One stretch of a message's payload, as the message reports it.
    class JpiFragLot {
    public:
        JpiFragLot(std::uint16_t offset, std::uint16_t length, bool filled)
            : mOffset(offset), mLength(length), mFilled(filled) {}
        // Not filled, and a length (a gap) or the open end's offset.
        bool isVacant() const { return !mFilled && (mLength != 0 || mOffset == kOpenEnd); }
        std::uint16_t offset() const { return mOffset; }
        std::uint16_t length() const { return mLength; }
        bool filled() const { return mFilled; }
        static constexpr std::uint16_t kOpenEnd = kJioFragOpenEnd;

    private:
        std::uint16_t mOffset;
        std::uint16_t mLength;
        bool mFilled;
    };

    class JpiDefragMsg {
    public:
        // Why a fragment was not filed.
        enum Refusal {
            REFUSED_NONE,
            REFUSED_OTHER_MESSAGE,   // another id or tunnel type: ignored, the message stays
            REFUSED_PAST_END,        // starts at or past the known end
            REFUSED_OVER_END,        // starts before the known end and reaches past it
            REFUSED_SECOND_END,      // a last fragment whose end is not the known end, or
                                     // below bytes already filled
            REFUSED_TOO_MANY,        // more fragments than a message needs
        };
        // An entry from its first fragment, created at nowUs; its bytes are
        // copied. An empty fragment, or one reaching past the longest
        // payload, leaves it broken (REFUSED_OVER_END) with nothing filled.
        JpiDefragMsg(const JtvVal_FRAGGED_PKT& first, std::uint64_t nowUs);
        // Files a later fragment, copying its bytes; false when refused
        // (refusal() says why). Any refusal but REFUSED_OTHER_MESSAGE leaves
        // a message that can no longer come together (isBroken).
        bool addFraggedTlv(const JtvVal_FRAGGED_PKT& fragment);
        bool isAllFilled() const;
        // The payload: the message's own buffer cut to the payload's length,
        // handed over (the message keeps nothing); empty (logged) when
        // incomplete or inconsistent.
        JioBytesPtr getOrigPktBuf();

        std::uint64_t pktId() const { return mPktId; }
        MSGTunnelType channel() const { return mChannel; }
        std::uint64_t createdUs() const { return mCreatedUs; }
        Refusal refusal() const { return mRefusal; }
        bool isBroken() const { return mRefusal != REFUSED_NONE && mRefusal != REFUSED_OTHER_MESSAGE; }
        // The stretches in offset order: filled ones, gaps, and the open end or the end marker.
        std::vector<JpiFragLot> lots() const;
        // What the message holds in memory: itself, its buffer at its capacity
        // and its share of the containers (kJioFragEntryOverheadBytes).
        std::size_t heldBytes() const;
        void toStream(std::ostream& os) const;

    private:
        struct Span {
            std::uint16_t from;
            std::uint16_t to;  // one past the last byte
        };
        bool refuse(Refusal why);
        void copyIn(const JtvVal_FRAGGED_PKT& fragment);

        std::uint64_t mPktId;
        std::uint8_t mTunnelRaw;
        MSGTunnelType mChannel;
        std::uint64_t mCreatedUs;
        JioBytesPtr mqBuf;
        // The filled stretches, sorted, neither overlapping nor touching; each
        // fragment adds at most one, so the fragments' bound is theirs.
        std::array<Span, kJioFragMaxPiecesPerMsg> mSpans{};
        std::uint8_t mSpanCount = 0;
        std::uint8_t mPieces = 0;
        std::int32_t mEnd = -1;  // the payload's length, once the last fragment came
        Refusal mRefusal = REFUSED_NONE;
    };

    // With a thread, expiry runs on a timer there; without one the owner calls expire.
    static Ptr create(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink);
    JpiDefragMgr(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink);
    ~JpiDefragMgr();
    JpiDefragMgr(const JpiDefragMgr&) = delete;
    JpiDefragMgr& operator=(const JpiDefragMgr&) = delete;

    // A packet out of a META sack of the link: when it carries FRAGGED_PKT
    // the fragment is filed (recvFraggedTlv's result); 0 without one. A
    // packet that came bare from the wire (it has a source address) is
    // refused, -1 (logged): only the link's sacks vouch for its peer, and what
    // reassembly hands on is taken as having come inside the association.
    int check_TLV_FRAGGED_PKT(const JipPacket::ConstPtr& packet, const JioLinkIf::ConstPtr& link,
                              std::uint64_t nowUs);
    // 0 while incomplete (or the fragment was ignored); once complete and handed
    // over, the sink's result; -1 fragment dropped or not filed, or its
    // message dropped because they cannot come together; -2 the complete
    // message did not come together (the entry stays until it expires); -3 it
    // came together but makes no META sack or packet (dropped, logged). The
    // fragment's bytes are copied: nothing of the packet that carried it is kept.
    int recvFraggedTlv(const JtvVal_FRAGGED_PKT::ConstPtr& fragment, const JipHIT::ConstPtr& sndrHIT,
                       const JipHIT::ConstPtr& rcvrHIT, const JioLinkIf::ConstPtr& link, std::uint64_t nowUs);
    // Drops the entries 30 s old or older; the milliseconds until the next
    // one is due (the re-arm), 0 when none waits.
    unsigned expire(std::uint64_t nowUs);

    std::size_t size() const { return mEntries.size(); }
    bool hasEntry(std::uint64_t pktId) const;
    // Bytes this link's waiting messages hold (JpiDefragMsg::heldBytes).
    std::size_t heldBytes() const { return mHeldBytes; }
    // The wait of the armed timer in ms, 0 when none is armed.
    unsigned armedTimerMs() const;
    void toStream(std::ostream& os) const;

    // Entries waiting in the whole process, and the bytes they hold.
    static std::size_t totalEntries();
    static std::size_t totalHeldBytes();

private:
    struct PKTID {};
    struct CRETM {};
    struct Entry {
        std::uint64_t pktId;
        std::shared_ptr<JpiDefragMsg> msg;
        std::uint64_t ledgerSeq;  // its place in the process-wide arrival order
        std::size_t bytes;        // what it was charged (heldBytes when filed)
    };
    using Entries = boost::multi_index_container<
        Entry, boost::multi_index::indexed_by<
                   boost::multi_index::ordered_unique<boost::multi_index::tag<PKTID>,
                                                      boost::multi_index::member<Entry, std::uint64_t, &Entry::pktId>>,
                   boost::multi_index::sequenced<boost::multi_index::tag<CRETM>>>>;

    int deliver(const JpiDefragMsg& msg, const JioBytesPtr& payload, const JipHIT::ConstPtr& sndrHIT,
                const JipHIT::ConstPtr& rcvrHIT, const JioLinkIf::ConstPtr& link);
    void removeEntry(std::uint64_t pktId);
    // Drops a message whose fragments cannot come together (logged, limited per peer).
    void dropBroken(const JpiDefragMsg& msg, const JtvVal_FRAGGED_PKT& fragment, const JipHIT::ConstPtr& sndrHIT);
    // Makes room for one more entry of bytes: this link's oldest, then the process's.
    void makeRoom(std::size_t bytes);
    void schedule_FragTimer(unsigned ms);
    static void expire_FragTimer(const std::weak_ptr<JpiDefragMgr>& mgr, const boost::system::error_code& error);

    JpsThread::Ptr mqThread;
    std::weak_ptr<JioInbSink> mwSink;
    Entries mEntries;
    std::size_t mHeldBytes = 0;
    JasTimer::Ptr mqTimer;
};

}  // namespace jelvan
