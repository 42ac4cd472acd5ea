#include "JpiDefragMgr.h"

#include <cstring>
#include <iomanip>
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

// A stretch that stands for bytes past a known end: vacant for ever.
constexpr std::uint16_t kUnfillableLength = 1;
// The highest end a fragment may have: the open end's offset is taken.
constexpr std::uint32_t kMaxFragmentEnd = 0xFFFE;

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
// way when the process-wide bound is reached. Managers live on the "PIF
// Facade" thread; the mutex only keeps the ledger itself consistent.
struct LedgerItem {
    const JpiDefragMgr* mgr;
    std::weak_ptr<JpiDefragMgr> weak;
    std::uint64_t pktId;
};
struct Ledger {
    std::mutex lock;
    std::map<std::uint64_t, LedgerItem> items;
    std::uint64_t nextSeq = 0;
};
Ledger& ledger() {
    static Ledger* l = new Ledger();
    return *l;
}

}  // namespace

// ---- one message ---------------------------------------------------------------

JpiDefragMgr::JpiDefragMsg::JpiDefragMsg(const FragmentPtr& first, std::uint64_t nowUs)
    : mPktId(first->value->getPktId()),
      mTunnelRaw(first->value->getTunnelType()),
      mChannel(channelOf(mTunnelRaw)),
      mCreatedUs(nowUs) {
    const std::uint16_t off = first->offset;
    const std::uint16_t end = static_cast<std::uint16_t>(off + first->length);
    mLots.emplace(off, JpiFragLot(off, first->length, first));
    if (off != 0) mLots.emplace(0, JpiFragLot(0, off, FragmentPtr()));
    if (first->value->isMoreFollows()) {
        mLots.emplace(JpiFragLot::kOpenEnd, JpiFragLot(JpiFragLot::kOpenEnd, 0, FragmentPtr()));
    } else {
        mLots.emplace(end, JpiFragLot(end, 0, FragmentPtr()));
    }
}

bool JpiDefragMgr::JpiDefragMsg::addFraggedTlv(const FragmentPtr& p) {
    if (p->value->getPktId() != mPktId || p->value->getTunnelType() != mTunnelRaw) return false;
    const std::uint16_t off = p->offset;
    const std::uint32_t end = static_cast<std::uint32_t>(off) + p->length;
    auto found = mLots.lower_bound(off);
    if (found == mLots.end()) {
        JLOG_DROP_RETURN_ERROR(std::string(), "overflowed offset beyond EOF (%d/%d/%d)", off, end,
                               mLots.empty() ? -1 : static_cast<int>(mLots.rbegin()->first));
        return false;
    }
    // The stretch the fragment starts in, and a gap before the open end.
    auto work = found;
    bool withGap = false;
    std::uint16_t gapAt = 0;
    if (found->first > off) {
        if (found == mLots.begin()) {
            JLOG_DROP_RETURN_ERROR(std::string(), "internal inconsistency");
            return false;
        }
        const auto before = std::prev(found);
        const std::uint32_t t = static_cast<std::uint32_t>(before->first) + before->second.length();
        if (found->first == JpiFragLot::kOpenEnd && t <= off) {
            withGap = t < off;
            gapAt = static_cast<std::uint16_t>(t);
        } else {
            work = before;
        }
    }
    const bool withHead = work->first < off;
    // The stretches the fragment covers whole.
    auto stop = work;
    while (stop != mLots.end() && stop->second.length() > 0 &&
           static_cast<std::uint32_t>(stop->first) + stop->second.length() <= end) {
        ++stop;
    }
    // What sticks out behind the fragment: a filled stretch's rest, or an end
    // marker overtaken by a longer fragment, which leaves a gap that can never fill.
    const bool withTail = stop != mLots.end() && stop->first < end;
    const auto afterTail = withTail ? std::next(stop) : stop;
    const bool withEnd = !p->value->isMoreFollows() && afterTail != mLots.end() &&
                         afterTail->first == JpiFragLot::kOpenEnd;
    if (withTail && withEnd) {
        JLOG_DROP_RETURN_ERROR(std::string(), "internal inconsistency");
        return false;
    }
    const JpiFragLot head(work->first, static_cast<std::uint16_t>(off - work->first), work->second.fragment());
    const JpiFragLot tail =
        withTail && stop->second.length() > 0
            ? JpiFragLot(static_cast<std::uint16_t>(end),
                         static_cast<std::uint16_t>(stop->first + stop->second.length() - end), stop->second.fragment())
            : JpiFragLot(static_cast<std::uint16_t>(end), kUnfillableLength, FragmentPtr());

    mLots.erase(work, withEnd ? std::next(afterTail) : afterTail);
    bool ok = mLots.emplace(off, JpiFragLot(off, p->length, p)).second;
    if (withHead) ok = mLots.emplace(head.offset(), head).second && ok;
    if (withGap) ok = mLots.emplace(gapAt, JpiFragLot(gapAt, static_cast<std::uint16_t>(off - gapAt), FragmentPtr())).second && ok;
    if (withTail) ok = mLots.emplace(tail.offset(), tail).second && ok;
    if (withEnd) ok = mLots.emplace(static_cast<std::uint16_t>(end), JpiFragLot(static_cast<std::uint16_t>(end), 0, FragmentPtr())).second && ok;
    if (!ok) JLOG_DROP_RETURN_ERROR(std::string(), "internal inconsistency");
    return ok;
}

bool JpiDefragMgr::JpiDefragMsg::isAllFilled() const {
    for (const auto& kv : mLots) {
        if (kv.second.isVacant()) return false;
    }
    return true;
}

JioBytesPtr JpiDefragMgr::JpiDefragMsg::getOrigPktBuf() const {
    if (!isAllFilled()) return {};
    if (mLots.empty()) {
        JLOG_DROP_RETURN_ERROR(std::string(), "bad fragmented EOF");
        return {};
    }
    const JpiFragLot& eof = mLots.rbegin()->second;
    if (eof.length() != 0 || eof.fragment() || eof.offset() == JpiFragLot::kOpenEnd) {
        JLOG_DROP_RETURN_ERROR(std::string(), "wrong fragmented EOF");
        return {};
    }
    JioBytesPtr out = JioBufPool::take(eof.offset());
    std::size_t at = 0;
    for (const auto& kv : mLots) {
        const JpiFragLot& lot = kv.second;
        if (&lot == &eof) break;
        if (lot.isVacant() || !lot.fragment()) {
            JLOG_DROP_RETURN_ERROR(std::string(), "incomplete fragmented buffer");
            return {};
        }
        const Fragment& fragment = *lot.fragment();
        const std::size_t from = static_cast<std::size_t>(lot.offset()) - fragment.offset;
        if (lot.offset() != at || lot.offset() < fragment.offset || from + lot.length() > fragment.length ||
            at + lot.length() > out->size()) {
            JLOG_RETURN_ERROR("inconsistent memory state");
            return {};
        }
        std::memcpy(out->data() + at, fragment.value->fragmentData() + from, lot.length());
        at += lot.length();
    }
    if (at != out->size()) {
        JLOG_RETURN_ERROR("inconsistent memory state");
        return {};
    }
    return out;
}

void JpiDefragMgr::JpiDefragMsg::toStream(std::ostream& os) const {
    const std::ios_base::fmtflags saved = os.flags();
    os << "\n---- JpiDefragMsg : pktid=0x" << std::hex << mPktId << std::dec << ", channel="
       << static_cast<unsigned>(mChannel) << ", CTime=" << std::hex << mCreatedUs << std::dec << "(us) ---\n";
    for (const auto& kv : mLots) {
        os << "\tFragLot: off=" << kv.second.offset() << ", len=" << kv.second.length() << ", pTLV=0x" << std::hex
           << reinterpret_cast<std::uintptr_t>(kv.second.fragment() ? kv.second.fragment()->value.get() : nullptr)
           << std::dec << "\n";
    }
    os << "--- END --- \n";
    os.flags(saved);
}

// ---- the manager -------------------------------------------------------------

JpiDefragMgr::Ptr JpiDefragMgr::create(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink) {
    return std::make_shared<JpiDefragMgr>(thread, sink);
}

JpiDefragMgr::JpiDefragMgr(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink)
    : mqThread(thread), mwSink(sink) {}

JpiDefragMgr::~JpiDefragMgr() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    for (const Entry& e : mEntries.get<PKTID>()) l.items.erase(e.ledgerSeq);
}

std::size_t JpiDefragMgr::totalEntries() {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.items.size();
}

bool JpiDefragMgr::hasEntry(std::uint64_t pktId) const { return mEntries.get<PKTID>().count(pktId) != 0; }

unsigned JpiDefragMgr::armedTimerMs() const {
    return mqTimer && mqTimer->getMode() != JasTimer::IDLE ? mqTimer->getWaitMs() : 0;
}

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
    return recvFraggedTlv(frag, packet, packet->refSndrHITPtr(), packet->refRcvrHITPtr(), link, nowUs);
}

void JpiDefragMgr::removeEntry(std::uint64_t pktId) {
    auto& byId = mEntries.get<PKTID>();
    const auto it = byId.find(pktId);
    if (it == byId.end()) return;
    {
        Ledger& l = ledger();
        std::lock_guard<std::mutex> g(l.lock);
        l.items.erase(it->ledgerSeq);
    }
    byId.erase(it);
}

void JpiDefragMgr::makeRoom() {
    while (mEntries.size() >= kJioFragMaxEntriesPerLink) {
        const std::uint64_t oldest = mEntries.get<CRETM>().front().pktId;
        JLOG_DROP(JLL_DEBUG, std::string(), "reassembly of 0x%x dropped: %d messages wait on this link", oldest,
                  mEntries.size());
        removeEntry(oldest);
    }
    for (;;) {
        LedgerItem victim{nullptr, {}, 0};
        {
            Ledger& l = ledger();
            std::lock_guard<std::mutex> g(l.lock);
            if (l.items.size() < kJioFragMaxEntriesTotal) return;
            victim = l.items.begin()->second;
            // Taken out here, so a manager that is already going cannot hold the loop.
            l.items.erase(l.items.begin());
        }
        JLOG_DROP(JLL_DEBUG, std::string(), "reassembly of 0x%x dropped: %d messages wait in the process", victim.pktId,
                  kJioFragMaxEntriesTotal);
        if (victim.mgr == this) {
            removeEntry(victim.pktId);
        } else if (const Ptr other = victim.weak.lock()) {
            other->removeEntry(victim.pktId);
        }
    }
}

int JpiDefragMgr::recvFraggedTlv(const JtvVal_FRAGGED_PKT::ConstPtr& fragment, const std::shared_ptr<const void>& owner,
                                 const JipHIT::ConstPtr& sndrHIT, const JipHIT::ConstPtr& rcvrHIT,
                                 const JioLinkIf::ConstPtr& link, std::uint64_t nowUs) {
    if (!fragment) return -1;
    const std::size_t len = fragment->fragmentLen();
    const std::uint16_t off = fragment->getOffset();
    if (fragment->tlvLength() < JtvVal_FRAGGED_PKT::kFixedBytes || len == 0 ||
        static_cast<std::uint32_t>(off) + len > kMaxFragmentEnd) {
        JLOG_DROP(JLL_NOTICE, sndrHIT ? to_string(*sndrHIT) : std::string(), "drop FRAGGED_PKT: length %d, offset %d (S:%s)",
                  fragment->tlvLength(), off, sndrHIT ? to_string(*sndrHIT) : std::string("NULL"));
        return -1;
    }
    auto held = std::make_shared<Fragment>();
    held->value = fragment;
    held->owner = owner;
    held->offset = off;
    held->length = static_cast<std::uint16_t>(len);

    const std::uint64_t id = fragment->getPktId();
    auto& byId = mEntries.get<PKTID>();
    auto it = byId.find(id);
    bool armTimer = false;
    if (it == byId.end()) {
        makeRoom();
        armTimer = mEntries.empty();
        Ledger& l = ledger();
        std::unique_lock<std::mutex> g(l.lock);
        const std::uint64_t seq = l.nextSeq++;
        Entry e{id, std::make_shared<JpiDefragMsg>(held, nowUs), seq};
        it = byId.insert(e).first;
        if (it == byId.end() || it->msg != e.msg) {
            g.unlock();
            JLOG_RETURN_ERROR("error adding fragmented packet");
            return -1;
        }
        l.items.emplace(seq, LedgerItem{this, weak_from_this(), id});
    } else if (!it->msg->addFraggedTlv(held)) {
        // A fragment that does not merge is ignored.
        return 0;
    }
    int result = 0;
    const std::shared_ptr<JpiDefragMsg> msg = it->msg;
    if (msg->isAllFilled()) {
        const JioBytesPtr payload = msg->getOrigPktBuf();
        if (!payload) {
            JLOG_DROP_RETURN_ERROR(sndrHIT ? to_string(*sndrHIT) : std::string(), "error reassemble fragmented packet");
            if (armTimer) schedule_FragTimer(kJioFragExpiryMs);
            return -2;
        }
        removeEntry(id);
        result = deliver(*msg, payload, sndrHIT, rcvrHIT, link);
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

unsigned JpiDefragMgr::expire(std::uint64_t nowUs) {
    auto& byAge = mEntries.get<CRETM>();
    while (!byAge.empty()) {
        const std::uint64_t created = byAge.front().msg->createdUs();
        if (nowUs < created + kJioFragExpiryUs) {
            return static_cast<unsigned>((created + kJioFragExpiryUs - nowUs) / 1000 + 1);
        }
        removeEntry(byAge.front().pktId);
    }
    return 0;
}

void JpiDefragMgr::schedule_FragTimer(unsigned ms) {
    if (mqTimer) mqTimer->clear();
    if (ms == 0 || !mqThread) return;
    if (!mqTimer) {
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
    if (error) return;
    const Ptr mgr = weak.lock();
    if (!mgr) return;
    const unsigned next = mgr->expire(jprBootUs());
    if (next) mgr->schedule_FragTimer(next);
}

void JpiDefragMgr::toStream(std::ostream& os) const {
    os << "============= DefragMsgQs : START =================\n";
    for (const Entry& e : mEntries.get<PKTID>()) e.msg->toStream(os);
    os << "============= DefragMsgQs : END =================\n";
}

}  // namespace jelvan
