#pragma once
// Reassembly of messages cut into FRAGGED_PKT fragments, one manager per link.
//
// A message being put together (JpiDefragMsg) is a set of stretches
// (JpiFragLot) keyed by offset: filled ones (a fragment's bytes), gaps, the
// open end (offset 0xFFFF: the end is not known yet) and the end marker (at
// the payload's length, once the last fragment came). A later fragment overwrites
// what it overlaps; a message with no vacant stretch is complete, is put
// together and handed to the sink by its tunnel type. A message missing a
// fragment is dropped 30 s after its first fragment came.
//
// Bounds the original design lacks: a fragment shorter than its 12 fixed bytes,
// empty, or reaching past offset 65534 is dropped; at most 64 messages wait
// per link and 1024 in the process, the oldest giving way.
//
// Time is an argument (nowUs, the module's monotonic clock); with a thread
// the manager arms its own timer on it to expire messages.
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>

#include "JasTimer.h"
#include "JioInbSink.h"
#include "JioLinkIf.h"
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

    // One received fragment and what keeps its bytes alive (the packet that
    // carried it, which holds the receive buffer): nothing is copied.
    struct Fragment {
        JtvVal_FRAGGED_PKT::ConstPtr value;
        std::shared_ptr<const void> owner;
        std::uint16_t offset = 0;
        std::uint16_t length = 0;
    };
    using FragmentPtr = std::shared_ptr<const Fragment>;

    class JpiFragLot {
    public:
        JpiFragLot(std::uint16_t offset, std::uint16_t length, const FragmentPtr& fragment)
            : mOffset(offset), mLength(length), mqFragment(fragment) {}
        // No fragment, and a length (a gap) or the open end's offset.
        bool isVacant() const { return !mqFragment && (mLength != 0 || mOffset == kOpenEnd); }
        std::uint16_t offset() const { return mOffset; }
        std::uint16_t length() const { return mLength; }
        const FragmentPtr& fragment() const { return mqFragment; }
        static constexpr std::uint16_t kOpenEnd = 0xFFFF;

    private:
        std::uint16_t mOffset;
        std::uint16_t mLength;
        FragmentPtr mqFragment;
    };

    class JpiDefragMsg {
    public:
        // An entry from its first fragment, created at nowUs.
        JpiDefragMsg(const FragmentPtr& first, std::uint64_t nowUs);
        // Files a later fragment; false (logged where the reason is worth it) when refused.
        bool addFraggedTlv(const FragmentPtr& fragment);
        bool isAllFilled() const;
        // The payload, or empty (logged) when incomplete or inconsistent.
        JioBytesPtr getOrigPktBuf() const;

        std::uint64_t pktId() const { return mPktId; }
        MSGTunnelType channel() const { return mChannel; }
        std::uint64_t createdUs() const { return mCreatedUs; }
        const std::map<std::uint16_t, JpiFragLot>& lots() const { return mLots; }
        void toStream(std::ostream& os) const;

    private:
        std::uint64_t mPktId;
        std::uint8_t mTunnelRaw;
        MSGTunnelType mChannel;
        std::uint64_t mCreatedUs;
        std::map<std::uint16_t, JpiFragLot> mLots;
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
    // over, the sink's result; -1 fragment dropped or not filed; -2 the complete
    // message did not come together (the entry stays until it expires); -3 it
    // came together but makes no META sack or packet (dropped, logged).
    int recvFraggedTlv(const JtvVal_FRAGGED_PKT::ConstPtr& fragment, const std::shared_ptr<const void>& owner,
                       const JipHIT::ConstPtr& sndrHIT, const JipHIT::ConstPtr& rcvrHIT,
                       const JioLinkIf::ConstPtr& link, std::uint64_t nowUs);
    // Drops the entries 30 s old or older; the milliseconds until the next
    // one is due (the re-arm), 0 when none waits.
    unsigned expire(std::uint64_t nowUs);

    std::size_t size() const { return mEntries.size(); }
    bool hasEntry(std::uint64_t pktId) const;
    // The wait of the armed timer in ms, 0 when none is armed.
    unsigned armedTimerMs() const;
    void toStream(std::ostream& os) const;

    // Entries waiting in the whole process.
    static std::size_t totalEntries();

private:
    struct PKTID {};
    struct CRETM {};
    struct Entry {
        std::uint64_t pktId;
        std::shared_ptr<JpiDefragMsg> msg;
        std::uint64_t ledgerSeq;  // its place in the process-wide arrival order
    };
    using Entries = boost::multi_index_container<
        Entry, boost::multi_index::indexed_by<
                   boost::multi_index::ordered_unique<boost::multi_index::tag<PKTID>,
                                                      boost::multi_index::member<Entry, std::uint64_t, &Entry::pktId>>,
                   boost::multi_index::sequenced<boost::multi_index::tag<CRETM>>>>;

    int deliver(const JpiDefragMsg& msg, const JioBytesPtr& payload, const JipHIT::ConstPtr& sndrHIT,
                const JipHIT::ConstPtr& rcvrHIT, const JioLinkIf::ConstPtr& link);
    void removeEntry(std::uint64_t pktId);
    // Makes room for one more entry: this link's oldest, then the process's.
    void makeRoom();
    void schedule_FragTimer(unsigned ms);
    static void expire_FragTimer(const std::weak_ptr<JpiDefragMgr>& mgr, const boost::system::error_code& error);

    JpsThread::Ptr mqThread;
    std::weak_ptr<JioInbSink> mwSink;
    Entries mEntries;
    JasTimer::Ptr mqTimer;
};

}  // namespace jelvan
