/*
 * Puts fragmented overlay messages back together and hands each whole payload to the sink as a
 * META message, a DATA message or a HIP packet. A fragment either opens an entry under its packet
 * id or joins the one waiting there; the entry keeps one full-size buffer and a short list of
 * filled stretches, and is complete when a single stretch runs from 0 to the known end. Each
 * manager counts its own entries and bytes, and a ledger shared by all managers counts those of
 * the process, so both must change together. One timer per manager, armed for the oldest entry,
 * drops what never completes.
 */
#include "JpiDefragMgr.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <mutex>

#include "JprClock.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JioXportConstants.h"
#include "JprAsFunc.h"
#include "JprLog.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

// Turns the raw tunnel byte into a channel, with any value not listed becoming MSG_TUNNEL_UNKNOWN.
// The message keeps the raw byte as well and matches fragments by it, so two different unknown
// values do not mix in one message.
MSGTunnelType channelOf(std::uint8_t raw) {
    switch (raw) {
        case MSG_TUNNEL_DATA:
        case MSG_TUNNEL_META:
        case MSG_TUNNEL_RESERVED:
        case MSG_TUNNEL_HIPPKT:
            return static_cast<MSGTunnelType>(raw);
        default:
            return MSG_TUNNEL_UNKNOWN;
    }
}

// Every waiting entry of the process in arrival order, so the oldest can give
// way when a process-wide bound is reached. Managers live on the "PIF
// Facade" thread; the mutex only keeps the ledger itself consistent.
struct LedgerItem {
    // Compared with this and not dereferenced, since the manager may be on its way out; another
    // manager is reached through weak.
    const JpiDefragMgr* mgr;
    std::weak_ptr<JpiDefragMgr> weak;
    std::uint64_t pktId;
    // The charge made at admission. Taking the item out subtracts this same figure, so the
    // ledger's total stays the sum of its items.
    std::size_t bytes;
};
struct Ledger {
    std::mutex lock;
    // Keyed by a sequence number that only grows, so begin() is the oldest entry of the process.
    std::map<std::uint64_t, LedgerItem> items;
    std::size_t bytes = 0;
    std::uint64_t nextSeq = 0;
    // Takes an item out (under the lock); false when it was gone already.
    bool erase(std::uint64_t seq) {
        const auto it = items.find(seq);
        if (it == items.end()) return false;
        bytes -= it->second.bytes;
        items.erase(it);
        return true;
    }
};
// The ledger is never deleted, so a manager destroyed while the process exits can still take its
// items out.
Ledger& ledger() {
    static Ledger* l = new Ledger();
    return *l;
}

}  // namespace

// ---- one message ---------------------------------------------------------------

JpiDefragMgr::JpiDefragMsg::JpiDefragMsg(const JtvVal_FRAGGED_PKT& first, std::uint64_t nowUs)
    : mPktId(first.getPktId()),
      mTunnelRaw(first.getTunnelType()),
      mChannel(channelOf(mTunnelRaw)),
      mCreatedUs(nowUs),
      mqBuf(JioBufPool::take(kJioFragMaxPayloadBytes)) {
    // The range is checked before any byte is copied. A first fragment that is empty or reaches
    // past the buffer leaves the message broken, and recvFraggedTlv throws it away before it is
    // entered anywhere.
    const std::size_t end = first.getOffset() + first.fragmentLen();
    if (first.fragmentLen() == 0 || end > mqBuf->size()) {
        mRefusal = REFUSED_OVER_END;
        return;
    }
    copyIn(first);
    if (!first.isMoreFollows()) mEnd = static_cast<std::int32_t>(end);
}

// The first reason that breaks the message stays. REFUSED_OTHER_MESSAGE may be replaced, because a
// stray fragment says nothing about this message. Returns false so that callers can refuse and
// return in one statement.
bool JpiDefragMgr::JpiDefragMsg::refuse(Refusal why) {
    if (mRefusal == REFUSED_NONE || mRefusal == REFUSED_OTHER_MESSAGE) mRefusal = why;
    return false;
}

// Callers must have checked that the fragment is not empty, ends inside the buffer and leaves the
// piece count under its limit; nothing is checked here. Bytes that arrive twice are overwritten by
// the later copy, and such a copy counts as a piece too.
void JpiDefragMgr::JpiDefragMsg::copyIn(const JtvVal_FRAGGED_PKT& fragment) {
    const std::size_t off = fragment.getOffset(), len = fragment.fragmentLen();
    std::memcpy(mqBuf->data() + off, fragment.fragmentData(), len);
    ++mPieces;
    // The new stretch swallows every filled one it overlaps or touches.
    Span merged{static_cast<std::uint16_t>(off), static_cast<std::uint16_t>(off + len)};
    // The stretches stay sorted and apart, with a gap between neighbours. With 0-648 and 1296-1944
    // filled, a fragment at 648 of 648 bytes touches both: at stays 0, past reaches 2, and merged
    // becomes 0-1944.
    std::uint8_t at = 0;
    while (at < mSpanCount && mSpans[at].to < merged.from) ++at;
    std::uint8_t past = at;
    while (past < mSpanCount && mSpans[past].from <= merged.to) {
        merged.from = std::min(merged.from, mSpans[past].from);
        merged.to = std::max(merged.to, mSpans[past].to);
        ++past;
    }
    if (past == at) {
        // Nothing swallowed: room is made at its place (there is room: one
        // stretch at most per fragment, and the fragments are counted).
        std::copy_backward(mSpans.begin() + at, mSpans.begin() + mSpanCount, mSpans.begin() + mSpanCount + 1);
        ++mSpanCount;
    } else if (past > at + 1) {
        // Several stretches became one: those behind them move down to close the gap. With at 0,
        // past 3 and four stretches, the last one moves to index 1 and the count drops by 2 to 2.
        std::copy(mSpans.begin() + past, mSpans.begin() + mSpanCount, mSpans.begin() + at + 1);
        mSpanCount = static_cast<std::uint8_t>(mSpanCount - (past - at - 1));
    }
    mSpans[at] = merged;
}

bool JpiDefragMgr::JpiDefragMsg::addFraggedTlv(const JtvVal_FRAGGED_PKT& p) {
    // Tested ahead of everything else, so a fragment that does not belong here cannot break the
    // message.
    if (p.getPktId() != mPktId || p.getTunnelType() != mTunnelRaw) return refuse(REFUSED_OTHER_MESSAGE);
    if (isBroken() || !mqBuf) return false;
    // Computed in 32 bits: a 16-bit sum of offset and length could wrap and pass the range checks
    // below.
    const std::int32_t off = p.getOffset();
    const std::int32_t end = off + static_cast<std::int32_t>(p.fragmentLen());
    if (p.fragmentLen() == 0 || static_cast<std::size_t>(end) > mqBuf->size()) return refuse(REFUSED_OVER_END);
    // Once the end is known no fragment may start at it or reach past it. A repeated last fragment
    // still passes, as its end equals mEnd.
    if (mEnd >= 0 && off >= mEnd) return refuse(REFUSED_PAST_END);
    if (mEnd >= 0 && end > mEnd) return refuse(REFUSED_OVER_END);
    if (!p.isMoreFollows()) {
        // The end it gives must be the one known, and lie past every byte filled so far.
        if (mEnd >= 0 ? end != mEnd : mSpanCount > 0 && mSpans[mSpanCount - 1].to > end) {
            return refuse(REFUSED_SECOND_END);
        }
    }
    // The first fragment was counted by the constructor, so with a limit of 16 the seventeenth is
    // the one that breaks the message.
    if (mPieces >= kJioFragMaxPiecesPerMsg) return refuse(REFUSED_TOO_MANY);
    copyIn(p);
    if (!p.isMoreFollows()) mEnd = end;
    // Clears a REFUSED_OTHER_MESSAGE left by an ignored fragment; a broken message has already
    // returned above.
    mRefusal = REFUSED_NONE;
    return true;
}

bool JpiDefragMgr::JpiDefragMsg::isAllFilled() const {
    // Touching stretches are merged on arrival, so a payload without holes is exactly one stretch.
    // mEnd is known only once the last fragment has come.
    return mEnd > 0 && mSpanCount == 1 && mSpans[0].from == 0 && mSpans[0].to == mEnd;
}

JioBytesPtr JpiDefragMgr::JpiDefragMsg::getOrigPktBuf() {
    if (!mqBuf || isBroken()) {
        JLOG_RETURN_ERROR("incomplete fragmented buffer");
        return {};
    }
    if (!isAllFilled()) return {};
    if (static_cast<std::size_t>(mEnd) > mqBuf->size()) {
        JLOG_RETURN_ERROR("inconsistent memory state");
        return {};
    }
    // The buffer was taken at full size and is cut to the real length, then moved out. The message
    // is left without a buffer: it takes no more fragments, and a second call returns empty.
    mqBuf->resize(static_cast<std::size_t>(mEnd));
    return std::move(mqBuf);
}

// Lists the payload in order as filled stretches and holes, closed by a lot of length 0 at the
// end, or at kOpenEnd while the end is unknown. With 0-648 and 1296-1500 filled and the end at
// 1500 it gives 0+648 filled, 648+648 hole, 1296+204 filled, and 1500+0.
std::vector<JpiDefragMgr::JpiFragLot> JpiDefragMgr::JpiDefragMsg::lots() const {
    std::vector<JpiFragLot> out;
    std::uint16_t at = 0;
    for (std::uint8_t i = 0; i < mSpanCount; ++i) {
        const Span& s = mSpans[i];
        if (s.from > at) out.emplace_back(at, static_cast<std::uint16_t>(s.from - at), false);
        out.emplace_back(s.from, static_cast<std::uint16_t>(s.to - s.from), true);
        at = s.to;
    }
    if (mEnd < 0) {
        out.emplace_back(JpiFragLot::kOpenEnd, 0, false);
    } else {
        if (mEnd > at) out.emplace_back(at, static_cast<std::uint16_t>(mEnd - at), false);
        out.emplace_back(static_cast<std::uint16_t>(mEnd), 0, false);
    }
    return out;
}

std::size_t JpiDefragMgr::JpiDefragMsg::heldBytes() const {
    // Counts the buffer's capacity, not the bytes received, so a tiny fragment is charged for all
    // the memory it pins.
    return sizeof(JpiDefragMsg) + kJioFragEntryOverheadBytes + (mqBuf ? sizeof(JioBytes) + mqBuf->capacity() : 0);
}

void JpiDefragMgr::JpiDefragMsg::toStream(std::ostream& os) const {
    const std::ios_base::fmtflags saved = os.flags();
    os << "\n---- JpiDefragMsg : pktid=0x" << std::hex << mPktId << std::dec << ", channel="
       << static_cast<unsigned>(mChannel) << ", CTime=" << std::hex << mCreatedUs << std::dec << "(us) ---\n";
    for (const JpiFragLot& lot : lots()) {
        // A filled stretch shows where its bytes lie in the message's buffer.
        const std::uint8_t* at = lot.filled() && mqBuf ? mqBuf->data() + lot.offset() : nullptr;
        os << "\tFragLot: off=" << lot.offset() << ", len=" << lot.length() << ", pTLV=0x" << std::hex
           << reinterpret_cast<std::uintptr_t>(at) << std::dec << "\n";
    }
    os << "--- END --- \n";
    os.flags(saved);
}

// ---- the manager -------------------------------------------------------------

JpiDefragMgr::Ptr JpiDefragMgr::create(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink) {
    // The manager must be owned by a shared pointer: ledger items and the timer callback refer to
    // it through weak_from_this.
    return std::make_shared<JpiDefragMgr>(thread, sink);
}

JpiDefragMgr::JpiDefragMgr(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink)
    : mqThread(thread), mwSink(sink) {}

JpiDefragMgr::~JpiDefragMgr() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    // Takes this manager's share out of the process-wide counts; an item that another manager's
    // makeRoom has already taken is simply not found.
    for (const Entry& e : mEntries.get<PKTID>()) l.erase(e.ledgerSeq);
}

std::size_t JpiDefragMgr::totalEntries() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.items.size();
}

std::size_t JpiDefragMgr::totalHeldBytes() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.bytes;
}

bool JpiDefragMgr::hasEntry(std::uint64_t pktId) const { return mEntries.get<PKTID>().count(pktId) != 0; }

unsigned JpiDefragMgr::armedTimerMs() const {
    return mqTimer && mqTimer->getMode() != JasTimer::IDLE ? mqTimer->getWaitMs() : 0;
}

// Returns 0 when the packet carries no fragment and -1 when its fragment is refused here;
// otherwise the result is that of recvFraggedTlv.
int JpiDefragMgr::check_TLV_FRAGGED_PKT(const JipPacket::ConstPtr& packet, const JioLinkIf::ConstPtr& link,
                                        std::uint64_t nowUs) {
    if (!packet) return 0;
    const auto frag = packet->getParam(JtvTypes::FRAGGED_PKT);
    if (!frag) return 0;
    if (packet->refSrcAddrPtr()) {
        // Straight from the wire: its sender HIT is only a claim.
        const std::string source = packet->refSrcAddrPtr()->toString();
        JLOG_DROP(JLL_NOTICE, source, "drop FRAGGED_PKT from %s: not inside an association", source);
        return -1;
    }
    return recvFraggedTlv(frag, packet->refSndrHITPtr(), packet->refRcvrHITPtr(), link, nowUs);
}

void JpiDefragMgr::removeEntry(std::uint64_t pktId) {
    auto& byId = mEntries.get<PKTID>();
    const auto it = byId.find(pktId);
    if (it == byId.end()) return;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> g(l.lock);
        l.erase(it->ledgerSeq);
    }
    // Uses the charge stored at admission: by now a completed message has given its buffer away,
    // and heldBytes would return less than was added.
    mHeldBytes -= it->bytes;
    byId.erase(it);
}

// Evicts the oldest entries until one more of the given size fits, first on this link, then in the
// process. With 64 entries on the link one goes, leaving 63 and the new one.
void JpiDefragMgr::makeRoom(std::size_t bytes) {
    while (!mEntries.empty() &&
           (mEntries.size() >= kJioFragMaxEntriesPerLink || mHeldBytes + bytes > kJioFragMaxBytesPerLink)) {
        const std::uint64_t oldest = mEntries.get<CRETM>().front().pktId;
        JLOG_DROP(JLL_DEBUG, std::string(), "reassembly of 0x%x dropped: %d messages (%d bytes) wait on this link",
                  oldest, mEntries.size(), mHeldBytes);
        removeEntry(oldest);
    }
    for (;;) {
        LedgerItem victim{nullptr, {}, 0, 0};
        std::size_t waiting = 0, held = 0;
        {
            Ledger& l = ledger();
            std::lock_guard<std::mutex> g(l.lock);
            // The lock is held only to pick the victim, because removeEntry takes the same
            // non-recursive mutex and would deadlock under it. An empty ledger ends the loop even
            // if the new entry alone passed the byte bound.
            if (l.items.empty() || (l.items.size() < kJioFragMaxEntriesTotal && l.bytes + bytes <= kJioFragMaxBytesTotal)) {
                return;
            }
            waiting = l.items.size();
            held = l.bytes;
            victim = l.items.begin()->second;
            // Taken out here, so a manager that is already going cannot hold the loop.
            l.erase(l.items.begin()->first);
        }
        JLOG_DROP(JLL_DEBUG, std::string(), "reassembly of 0x%x dropped: %d messages (%d bytes) wait in the process",
                  victim.pktId, waiting, held);
        if (victim.mgr == this) {
            removeEntry(victim.pktId);
        } else if (const Ptr other = victim.weak.lock()) {
            // The victim may belong to another link's manager, which must drop its own entry and
            // byte count. Its ledger item is already gone, so the erase in there finds nothing and
            // subtracts nothing twice.
            other->removeEntry(victim.pktId);
        }
    }
}

void JpiDefragMgr::dropBroken(const JpiDefragMsg& msg, const JtvVal_FRAGGED_PKT& fragment,
                              const JipHIT::ConstPtr& sndrHIT) {
    const std::string source = sndrHIT ? to_string(*sndrHIT) : std::string();
    const int off = fragment.getOffset();
    const int end = off + static_cast<int>(fragment.fragmentLen());
    const std::vector<JpiFragLot> lots = msg.lots();
    // The offset of the closing lot: the known end of the payload, or the open-end mark while no
    // last fragment has come.
    const int last = lots.empty() ? -1 : static_cast<int>(lots.back().offset());
    switch (msg.refusal()) {
        case JpiDefragMsg::REFUSED_PAST_END:
        case JpiDefragMsg::REFUSED_OVER_END:
            JLOG_DROP_RETURN_ERROR(source, "overflowed offset beyond EOF (%d/%d/%d)", off, end, last);
            break;
        case JpiDefragMsg::REFUSED_SECOND_END:
            JLOG_DROP_RETURN_ERROR(source, "wrong fragmented EOF (%d/%d/%d)", off, end, last);
            break;
        case JpiDefragMsg::REFUSED_TOO_MANY:
            JLOG_DROP_RETURN_ERROR(source, "too many fragments (%d)", kJioFragMaxPiecesPerMsg);
            break;
        case JpiDefragMsg::REFUSED_NONE:
        case JpiDefragMsg::REFUSED_OTHER_MESSAGE:
            break;
    }
    // The entry may hold the last reference to msg, so everything the log lines need is read
    // before this and msg is not touched after it.
    removeEntry(msg.pktId());
    if (mEntries.empty()) schedule_FragTimer(0);
}

// Returns -1 for a refused fragment, -2 when a full message yields no buffer, and -3 when its
// payload makes no message. Otherwise it is 0, or the sink's own result once the message is whole.
// nowUs must come from the clock of jprBootUs, against which the timer later measures the entry's
// age.
int JpiDefragMgr::recvFraggedTlv(const JtvVal_FRAGGED_PKT::ConstPtr& fragment, const JipHIT::ConstPtr& sndrHIT,
                                 const JipHIT::ConstPtr& rcvrHIT, const JioLinkIf::ConstPtr& link,
                                 std::uint64_t nowUs) {
    if (!fragment) return -1;
    const std::size_t len = fragment->fragmentLen();
    const std::uint16_t off = fragment->getOffset();
    // The peer's HIT as text, for the lines about drops only.
    const auto source = [&sndrHIT] { return sndrHIT ? to_string(*sndrHIT) : std::string(); };
    // Refused before the lookup, so a malformed fragment does not disturb a message waiting under
    // the same id. The limit is inclusive: 648 bytes at offset 2352 end at 3000 and pass, at 2353
    // they do not.
    if (fragment->tlvLength() < JtvVal_FRAGGED_PKT::kFixedBytes || len == 0 ||
        static_cast<std::size_t>(off) + len > kJioFragMaxPayloadBytes) {
        JLOG_DROP(JLL_NOTICE, source(), "drop FRAGGED_PKT: length %d, offset %d (S:%s)", fragment->tlvLength(), off,
                  sndrHIT ? source() : std::string("NULL"));
        return -1;
    }
    const std::uint64_t id = fragment->getPktId();
    auto& byId = mEntries.get<PKTID>();
    auto it = byId.find(id);
    bool armTimer = false;
    if (it == byId.end()) {
        auto msg = std::make_shared<JpiDefragMsg>(*fragment, nowUs);
        if (msg->isBroken()) {
            JLOG_RETURN_ERROR("error adding fragmented packet");
            return -1;
        }
        const std::size_t bytes = msg->heldBytes();
        makeRoom(bytes);
        // Read after makeRoom, which may have emptied this link. Only the first entry needs the
        // timer armed; with others waiting it already runs for the oldest.
        armTimer = mEntries.empty();
        Ledger& l = ledger();
        std::unique_lock<std::mutex> g(l.lock);
        const std::uint64_t seq = l.nextSeq++;
        Entry e{id, msg, seq, bytes};
        it = byId.insert(e).first;
        // The position returned may be that of another entry that kept this one out, so the
        // message pointer is compared. The ledger and mHeldBytes are charged only after this, so a
        // failed insertion leaves no counts behind.
        if (it == byId.end() || it->msg != e.msg) {
            g.unlock();
            JLOG_RETURN_ERROR("error adding fragmented packet");
            return -1;
        }
        l.items.emplace(seq, LedgerItem{this, weak_from_this(), id, bytes});
        l.bytes += bytes;
        mHeldBytes += bytes;
    } else if (!it->msg->addFraggedTlv(*fragment)) {
        // A fragment of another tunnel type is ignored; one that cannot be
        // part of the message ends it: it would only wait to expire.
        if (!it->msg->isBroken()) return 0;
        dropBroken(*it->msg, *fragment, sndrHIT);
        return -1;
    }
    int result = 0;
    // An own reference, since deliver still reads the channel after removeEntry has destroyed the
    // entry.
    const std::shared_ptr<JpiDefragMsg> msg = it->msg;
    if (msg->isAllFilled()) {
        const JioBytesPtr payload = msg->getOrigPktBuf();
        if (!payload) {
            JLOG_DROP_RETURN_ERROR(source(), "error reassemble fragmented packet");
            if (armTimer) schedule_FragTimer(kJioFragExpiryMs);
            return -2;
        }
        // Removed before delivery, so a call from the sink back into this manager does not meet a
        // spent entry without a buffer.
        removeEntry(id);
        result = deliver(*msg, payload, sndrHIT, rcvrHIT, link);
        // A message that came in one fragment is entered and removed within this call, so its
        // timer is never armed. If other messages still wait, the running timer is left as it is.
        if (mEntries.empty()) {
            schedule_FragTimer(0);
            return result;
        }
    }
    if (armTimer && !mEntries.empty()) schedule_FragTimer(kJioFragExpiryMs);
    return result;
}

int JpiDefragMgr::deliver(const JpiDefragMsg& msg, const JioBytesPtr& payload, const JipHIT::ConstPtr& sndrHIT,
                          const JipHIT::ConstPtr& rcvrHIT, const JioLinkIf::ConstPtr& link) {
    // The sink is held weakly. If it is gone the result is 0, though a META or HIP payload that
    // does not parse still gives -3, as it is parsed first.
    const std::shared_ptr<JioInbSink> sink = mwSink.lock();
    // A payload that makes no message is the peer's: dropped here, each
    // line limited per peer, and nothing is posted for it.
    const std::string source = sndrHIT ? to_string(*sndrHIT) : std::string();
    switch (msg.channel()) {
        case MSG_TUNNEL_META: {
            const auto meta = JioMeta::create(sndrHIT, rcvrHIT, payload, link, JioAddr::Ptr());
            if (!meta) {
                JLOG_DROP_RETURN_ERROR(source, "NULL inbound meta message detected");
                return -3;
            }
            return sink ? sink->recvDefraggedMeta(meta) : 0;
        }
        case MSG_TUNNEL_DATA:
            return sink ? sink->recvDefraggedData(
                              JioData::create(sndrHIT, rcvrHIT, payload, JioLinkIf::ConstPtr(), JioAddr::Ptr()))
                        : 0;
        case MSG_TUNNEL_HIPPKT: {
            const auto packet = JipPacket::parseIntBuf(payload, JioAddr::Ptr(), payload->data(), payload->size());
            if (!packet) {
                JLOG_DROP_RETURN_ERROR(source, "NULL packet detected");
                return -3;
            }
            return sink ? sink->recvDefraggedPkt(packet) : 0;
        }
        case MSG_TUNNEL_RESERVED:
            // Nothing takes this channel: a peer's message on it is a refusal like any other.
            JLOG_DROP(JLL_ERROR, source, "TODO");
            return 0;
        case MSG_TUNNEL_UNKNOWN:
            break;
    }
    return 0;
}

// Drops each entry that is 30 s old or more and returns the milliseconds until the next one is
// due, or 0 when none waits. It stops at the first young entry, which relies on the CRETM index
// keeping the oldest in front.
unsigned JpiDefragMgr::expire(std::uint64_t nowUs) {
    auto& byAge = mEntries.get<CRETM>();
    while (!byAge.empty()) {
        const std::uint64_t created = byAge.front().msg->createdUs();
        if (nowUs < created + kJioFragExpiryUs) {
            // Rounded up so the timer does not fire just short of the deadline: with 1500 us left
            // it waits 2 ms.
            return static_cast<unsigned>((created + kJioFragExpiryUs - nowUs) / 1000 + 1);
        }
        removeEntry(byAge.front().pktId);
    }
    return 0;
}

void JpiDefragMgr::schedule_FragTimer(unsigned ms) {
    // Any earlier wait is cancelled first, so at most one is pending; with ms 0 that is all this
    // call does.
    if (mqTimer) mqTimer->clear();
    if (ms == 0 || !mqThread) return;
    if (!mqTimer) {
        // The manager owns the timer and the timer its callback: a shared pointer captured here
        // would form a cycle and keep the manager alive for good.
        const std::weak_ptr<JpiDefragMgr> weak = weak_from_this();
        auto cb = JasTimer::Callback::create(
            mqThread, [weak](boost::system::error_code ec) { expire_FragTimer(weak, ec); });
        mqTimer = cb ? JasTimer::create(cb) : JasTimer::Ptr();
        if (!mqTimer) {
            JLOG_RETURN_ERROR("error allocationg Timer object");
            return;
        }
    }
    mqTimer->set(ms, false);
}

void JpiDefragMgr::expire_FragTimer(const std::weak_ptr<JpiDefragMgr>& weak, const boost::system::error_code& error) {
    // A cancelled Asio wait completes with an error; going on here would re-arm a timer that was
    // just stopped.
    if (error) return;
    const Ptr mgr = weak.lock();
    if (!mgr) return;
    const unsigned next = mgr->expire(jprBootUs());
    // With nothing left the timer stays idle until recvFraggedTlv enters a new first message.
    if (next) mgr->schedule_FragTimer(next);
}

void JpiDefragMgr::toStream(std::ostream& os) const {
    os << "============= DefragMsgQs : START =================\n";
    for (const Entry& e : mEntries.get<PKTID>()) e.msg->toStream(os);
    os << "============= DefragMsgQs : END =================\n";
}

}  // namespace jelvan
