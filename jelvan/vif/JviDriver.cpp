#include "JviDriver.h"

#include <algorithm>
#include <cstdlib>

#include "JfsPIF.h"
#include "JprClock.h"
#include "JprLog.h"
#include "JviBuddyAdm.h"
#include "JviConfigText.h"
#include "JviConstants.h"
#include "JviDhcpPkt.h"
#include "JviTcpMss.h"
#include "detail/JviFrameBytes.h"
#include "detail/JviText.h"

namespace jelvan {

JviDriverSeams JviDriverSeams::defaults() {
    JviDriverSeams s;
    s.sendSack = [](const JioSack::ConstPtr& sack) { return JfsPIF::post2sendSack(sack); };
    s.sendFrames = [](const JipHIT::ConstPtr& my, const JipHIT::ConstPtr& peer, const std::vector<JioBytesPtr>& frames) {
        return JfsPIF::send2establishedLink(my, peer, frames);
    };
    s.buddyNodeCtrl = [](int type, const JipHIT::ConstPtr& peer, const JipMyHostID::ConstPtr& me) {
        return JfsPIF::post4BuddyNodeCtrl(type, peer, me);
    };
    s.addrHolders = [](const boost::asio::ip::address_v4& vip, std::vector<JviAddrHolder>& out) {
        return JviAddrQuery::holders(vip, out);
    };
    s.nowMs = [] { return jprBootUs() / 1000; };
    s.announceIntervalMs = kVipAnnounceIntervalMs;
    s.mssClampPathMtu = kMssClampPathMtu;
    // A path with a smaller MTU (a tunnel under the overlay) or none at all.
    if (const char* v = std::getenv("QUBRIX_MSS_CLAMP_MTU")) {
        char* rest = nullptr;
        const unsigned long mtu = std::strtoul(v, &rest, 10);
        if (*v != '\0' && *rest == '\0' && mtu <= 65535) {
            s.mssClampPathMtu = static_cast<std::uint16_t>(mtu);
        } else {
            JLOG_WARNING("QUBRIX_MSS_CLAMP_MTU=%s is no MTU; the MSS is clamped for %d bytes\n", v,
                         static_cast<int>(kMssClampPathMtu));
        }
    }
    s.tapOffloads = true;
    if (const char* v = std::getenv("QUBRIX_TAP_OFFLOAD")) {
        if (std::string(v) == "0") {
            s.tapOffloads = false;
        } else if (std::string(v) != "1") {
            JLOG_WARNING("QUBRIX_TAP_OFFLOAD=%s is neither 0 nor 1; the TAP offloads stay on\n", v);
        }
    }
    return s;
}

JviDriver::JviDriver(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
                     const HITSet& buddyHITs, const JipMyHostID::ConstPtr& myHostID, const JviDriverSeams& seams)
    : mqThread(thread), mqMyHostID(myHostID), mqCache(JviDNSCache::create()), mqChannel(channel),
      mBuddyHITs(buddyHITs), mSeams(seams), mMaxMss(JviTcpMss::mssForPathMtu(seams.mssClampPathMtu)) {
    JPR_FA(mqCache != 0, "unable to create Jelvan ARP cache.\n");
}

JviDriver::~JviDriver() = default;

// ---- outbound ---------------------------------------------------------------------

namespace {

// IPv4 whose header, as its own length field gives it, lies inside the frame.
bool hasIPv4Header(const JviFrameBytes& f) {
    if (!f.has(0, kIpMinFrameLen)) return false;
    const std::uint8_t verHl = f.u8(kIpOffVerHl);
    const std::size_t words = verHl & 0x0f;
    return (verHl >> 4) == 4 && words > 4 && f.has(kIpOffVerHl, words * 4);
}

bool isMulticast(std::uint32_t ip) { return (ip >> 28) == 0xE; }

// handle_outb_IP's result when forward_outb_data refused a frame that
// claimed to be a DHCP server answer: it goes to nobody.
constexpr int kFwdRefused = -2;

}  // namespace

int JviDriver::handle_outb_data(const FramePtr& frame) {
    if (!frame || frame->size() < kEthHdrLen) {
        JLOG_DROP(JLL_DEBUG, "tap", "short frame from the TAP device (%d bytes); drop it",
                  frame ? static_cast<int>(frame->size()) : -1);
        return -10;
    }
    const std::uint16_t type = JviFrameBytes(*frame).u16(kEthOffType);
    switch (type) {
        case kEtherTypeARP:
            return handle_outb_ARP(frame);
        case kEtherTypeIPv4:
            return handle_outb_IP(frame);
        case kEtherTypeRARP:
        case kEtherTypeIPv6:
            return -10;
        default:
            if (type > kEther8023MaxLen) {
                JLOG_DROP(JLL_NOTICE, "tap", "ethernet frame type of %d (0x%04x) not supported; drop it!.\n",
                          static_cast<int>(type), static_cast<int>(type));
            }
            return -10;
    }
}

JipHIT::ConstPtr JviDriver::unicastPeer(const FramePtr& frame) {
    if (!frame || frame->size() < kEthHdrLen) return nullptr;
    const JviFrameBytes f(*frame);
    if (f.u16(kEthOffType) != kEtherTypeIPv4 || !hasIPv4Header(f)) return nullptr;
    const std::uint32_t dst = f.u32(kIpOffDst);
    if (isMulticast(dst) || dst == kIpLimitedBcast || dst == get_subnetBcastIpAddr()) return nullptr;
    const JipHIT::ConstPtr& hit = mqCache->vip2hit(dst);
    // A DHCP renewal to the server's VIP has its chaddr rewritten on the way.
    if (!hit || (JviDhcpPkt::isClientBcast(*frame) && isDhcpServer(hit))) return nullptr;
    // A copy: the flush before its use may change the cache.
    return hit;
}

int JviDriver::handle_outb_frames(const std::vector<FramePtr>& frames) {
    if (!mSeams.sendFrames) {
        for (const FramePtr& frame : frames) handle_outb_data(frame);
        return 0;
    }
    // Runs of frames to one buddy go in one call; anything else between
    // them goes its own way in its place.
    JipHIT::ConstPtr peer;
    auto flush = [this, &peer] {
        const std::size_t sent =
            mOutbRun.size() > 1 ? mSeams.sendFrames(mqMyHostID->refHITPtr(), peer, mOutbRun) : 0;
        for (std::size_t i = sent; i < mOutbRun.size(); ++i) send_outb_data(peer, mOutbRun[i]);
        mOutbRun.clear();
    };
    for (const FramePtr& frame : frames) {
        JipHIT::ConstPtr hit = unicastPeer(frame);
        if (!hit) {
            flush();
            handle_outb_data(frame);
            continue;
        }
        if (peer && *peer != *hit) flush();
        peer = std::move(hit);
        // Before the post, as on the single way.
        if (mMaxMss != 0) JviTcpMss::clamp(frame->data(), frame->size(), mMaxMss);
        mOutbRun.push_back(frame);
    }
    flush();
    return 0;
}

int JviDriver::handle_outb_ARP(const FramePtr& frame) {
    const JviFrameBytes f(*frame);
    if (!f.has(0, kArpFrameLen) || f.u16(kArpOffHwType) != kArpHwEthernet ||
        f.u16(kArpOffProtoType) != kEtherTypeIPv4 || f.u8(kArpOffHwLen) != kEthMacLen || f.u8(kArpOffProtoLen) != 4 ||
        f.u16(kArpOffOp) != kArpOpRequest) {
        return -1;
    }
    const JipHIT::ConstPtr& hit = mqCache->vip2hit(f.u32(kArpOffTargetIp));
    if (!hit) return -1;
    const std::vector<std::uint8_t> mac = JviConfig::hit2Mac(hit);
    return do_write(make_arp(frame->data() + kEthOffSrc, kArpOpReply, mac.data(), f.u32(kArpOffTargetIp),
                             frame->data() + kArpOffSenderMac, f.u32(kArpOffSenderIp)));
}

JviDriver::FramePtr JviDriver::make_arp(const std::uint8_t* ethDst, std::uint16_t op, const std::uint8_t* senderMac,
                                        std::uint32_t senderIp, const std::uint8_t* targetMac, std::uint32_t targetIp) {
    const FramePtr arp = std::make_shared<JioBytes>(kArpFrameLen, 0);
    set_eth_header(*arp, ethDst, senderMac, kEtherTypeARP);
    jviPutU16(*arp, kArpOffHwType, kArpHwEthernet);
    jviPutU16(*arp, kArpOffProtoType, kEtherTypeIPv4);
    (*arp)[kArpOffHwLen] = kEthMacLen;
    (*arp)[kArpOffProtoLen] = 4;
    jviPutU16(*arp, kArpOffOp, op);
    jviPutBytes(*arp, kArpOffSenderMac, senderMac, kEthMacLen);
    jviPutU32(*arp, kArpOffSenderIp, senderIp);
    jviPutBytes(*arp, kArpOffTargetMac, targetMac, kEthMacLen);
    jviPutU32(*arp, kArpOffTargetIp, targetIp);
    return arp;
}


int JviDriver::handle_outb_IP(const FramePtr& frame) {
    const JviFrameBytes f(*frame);
    if (!hasIPv4Header(f)) return -1;
    // Before any post: a frame is never changed once a sack holds it.
    if (mMaxMss != 0) JviTcpMss::clamp(frame->data(), frame->size(), mMaxMss);
    // To one buddy as it is: the rule a read's runs follow too.
    if (const JipHIT::ConstPtr hit = unicastPeer(frame)) return send_outb_data(hit, frame);
    const std::uint32_t dst = f.u32(kIpOffDst);
    if (isMulticast(dst) || dst == get_subnetBcastIpAddr()) {
        sendTo_allBuddies(frame);
        return 0;
    }
    if (dst == kIpLimitedBcast) {
        if (handle_outb_bcast_dhcpC2S(frame)) return 0;
        const int r = forward_outb_data(dst, frame);
        if (r < 0 && r != kFwdRefused) sendTo_allBuddies(frame);
        return 0;
    }
    const int r = forward_outb_data(dst, frame);
    return r == kFwdRefused ? -1 : r;
}

int JviDriver::forward_outb_data(std::uint32_t dstIp, const FramePtr& frame) {
    if (dstIp != kIpLimitedBcast) {
        const JipHIT::ConstPtr& hit = mqCache->vip2hit(dstIp);
        if (hit) {
            // A renewal goes to the server's VIP; the server knows the
            // machine by the HIT in chaddr, as in a broadcast.
            if (JviDhcpPkt::isClientBcast(*frame) && isDhcpServer(hit)) put_myHIT2chaddr(frame);
            return send_outb_data(hit, frame);
        }
    }
    bool refused = false;
    const JipHIT::ConstPtr hit = try_outb_dhcpS2C_chaddr2hit(frame, &refused);
    if (hit) return send_outb_data(hit, frame);
    return refused ? kFwdRefused : -1;
}

int JviDriver::send_outb_data(const JipHIT::ConstPtr& peerHIT, const FramePtr& frame) const {
    const JioData::Ptr sack =
        JioData::create(mqMyHostID->refHITPtr(), peerHIT, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr());
    if (!sack || !mSeams.sendSack) return -1;
    return mSeams.sendSack(sack);
}

int JviDriver::sendTo_allBuddies(const FramePtr& frame) {
    if (!mqBuddyMgr) return 0;
    const auto buddies = mqBuddyMgr->getMyBuddyHITQs(mqMyHostID);
    if (!buddies) return 0;
    int posted = 0;
    for (const JipHIT::ConstPtr& hit : *buddies) {
        if (send_outb_data(hit, frame) >= 0) ++posted;
    }
    return posted;
}

bool JviDriver::set_eth_header(JioBytes& frame, const std::uint8_t* dstMac, const std::uint8_t* srcMac,
                               std::uint16_t etherType) {
    return jviPutBytes(frame, kEthOffDst, dstMac, kEthMacLen) && jviPutBytes(frame, kEthOffSrc, srcMac, kEthMacLen) &&
           jviPutU16(frame, kEthOffType, etherType);
}

// ---- inbound ----------------------------------------------------------------------

namespace {

// len bytes of buf from off, in a pool buffer of their own.
JviDriver::FramePtr copyOut(const JviDriver::FramePtr& buf, std::size_t off, std::size_t len) {
    const JviDriver::FramePtr frame = JioBufPool::take(len);
    frame->resize(len);
    std::copy_n(buf->data() + off, len, frame->begin());
    return frame;
}

}  // namespace

int JviDriver::do_write_at(const FramePtr& buf, std::size_t off, std::size_t len) {
    if (!buf || off > buf->size() || len > buf->size() - off) return -1;
    if (off == 0 && len == buf->size()) return do_write(buf);
    return do_write(copyOut(buf, off, len));
}

int JviDriver::handle_inb_sack(const std::shared_ptr<const JioData>& sack) {
    if (!sack) return -1;
    // A sack held elsewhere too may still be read there: its buffer is not ours to change.
    return inbFrame(sack->refSndrHITPtr(), sack->refBufPtr(), sack->frameOffset(), sack->getPktLength(),
                    sack.use_count() == 1);
}

int JviDriver::handle_inb_frame(const JipHIT::ConstPtr& sender, const FramePtr& buf, std::size_t off,
                                std::size_t len) {
    return inbFrame(sender, buf, off, len, true);
}

int JviDriver::inbFrame(const JipHIT::ConstPtr& sender, const FramePtr& buf, std::size_t off, std::size_t len,
                        bool soleHolder) {
    if (!buf || off > buf->size() || len > buf->size() - off) return -1;
    // Held by nobody else, the receive buffer is readdressed and written
    // where the frame lies; shared, the switch changes a copy of its own.
    if (soleHolder && buf.use_count() == 1) return handle_inb_at(sender, buf, off, len);
    return handle_inb_data(sender, copyOut(buf, off, len));
}

int JviDriver::handle_inb_data(const JipHIT::ConstPtr& sender, const FramePtr& frame) {
    return handle_inb_at(sender, frame, 0, frame ? frame->size() : 0);
}

int JviDriver::handle_inb_at(const JipHIT::ConstPtr& sender, const FramePtr& buf, std::size_t off, std::size_t len) {
    // The sender's text is made only for a log line that is written: this runs for every frame.
    if (!buf || off > buf->size() || len > buf->size() - off || len < kEthHdrLen) {
        JLOG_DROP(JLL_NOTICE, jviHitText(sender), "short frame (%d bytes) from %s; drop it",
                  buf ? static_cast<int>(len) : -1, jviHitText(sender));
        return -1;
    }
    std::uint8_t* const data = buf->data() + off;
    const JviFrameBytes f(data, len);
    const std::uint16_t type = f.u16(kEthOffType);
    if (type != kEtherTypeIPv4 && type != kEtherTypeARP) {
        JLOG_DROP(JLL_DEBUG, jviHitText(sender), "recv'ed msg w/ unknow ethernet frame type : 0x%04x.\n",
                  static_cast<int>(type));
        return -1;
    }
    if (type == kEtherTypeIPv4 && f.equals(kEthOffDst, JviDhcpPkt::getDhcpcUcastMAC().data(), kEthMacLen)) {
        // The DHCP fix-ups work on a frame of its own.
        if (off == 0 && len == buf->size()) return handle_inb_dhcpS2C(sender, buf);
        const FramePtr frame = JioBufPool::take(len);
        frame->resize(len);
        std::copy_n(data, len, frame->begin());
        return handle_inb_dhcpS2C(sender, frame);
    }
    if (!isEnabledBuddy(sender)) {
        JLOG_DROP(JLL_NOTICE, jviHitText(sender), "frame from %s, which is no enabled buddy; drop it",
                  jviHitText(sender));
        return -1;
    }
    if (type == kEtherTypeARP) {
        if (!f.has(0, kArpFrameLen) || !fromOwnMac(sender, f, true)) return -1;
        // A buddy new to the cache hears the own VIP back, so that an
        // announcement lost before its VIP was up is made good.
        if (learn_buddyVIP(sender, f)) announce_myVIP(sender);
        if (!ownsSource(sender, f.u32(kArpOffSenderIp))) return -1;
        return do_write_at(buf, off, len);
    }
    if (!hasIPv4Header(f)) {
        JLOG_DROP(JLL_NOTICE, jviHitText(sender), "malformed IPv4 frame (%d bytes) from %s; drop it",
                  static_cast<int>(len), jviHitText(sender));
        return -1;
    }
    if (!fromOwnMac(sender, f, false) || !ownsSource(sender, f.u32(kIpOffSrc))) return -1;
    Mac mac;
    if (!inbDstMac(mac)) return -1;
    std::copy(mac.begin(), mac.end(), data + kEthOffDst);
    // Also here: a peer that did not clamp its own SYN.
    if (mMaxMss != 0) JviTcpMss::clamp(data, len, mMaxMss);
    return do_write_at(buf, off, len);
}

int JviDriver::handle_inb_dhcpS2C(const JipHIT::ConstPtr& sender, const FramePtr& frame) {
    const std::string source = jviHitText(sender);
    if (!isDhcpServer(sender)) {
        JLOG_DROP(JLL_NOTICE, source, "DHCP answer from %s, which is no DHCP server; drop it", source);
        return -1;
    }
    switch (fixup_inb_dhcpS2C(frame)) {
        case InbDhcp::Ready:
            if (JviDhcpPkt::getMsgType(*frame) == kDhcpAck) note_dhcpServer(sender, frame);
            return do_write(frame);
        case InbDhcp::Refused: {
            Mac mac;
            if (!inbDstMac(mac)) return -1;
            jviPutBytes(*frame, kEthOffDst, mac.data(), kEthMacLen);
            return do_write(frame);
        }
        case InbDhcp::NotAnswer:
        case InbDhcp::Illegal:
            break;
    }
    return -1;
}

bool JviDriver::ownsSource(const JipHIT::ConstPtr& sender, std::uint32_t srcIp) const {
    const JipHIT::ConstPtr& owner = mqCache->vip2hit(srcIp);
    if (owner && sender && *owner == *sender) return true;
    const std::string source = jviHitText(sender);
    JLOG_DROP(JLL_NOTICE, source, "frame from %s with source %s, which is not its VIP; drop it", source,
              jviIpText(srcIp));
    return false;
}

bool JviDriver::fromOwnMac(const JipHIT::ConstPtr& sender, const JviFrameBytes& f, bool arp) const {
    // A machine's MAC is the first six bytes of its HIT (JviConfig::hit2Mac),
    // read in place: this runs for every frame.
    const std::uint8_t* const mac = sender->data();
    std::size_t bad = kEthOffSrc;
    if (f.equals(kEthOffSrc, mac, kEthMacLen)) {
        if (!arp || f.equals(kArpOffSenderMac, mac, kEthMacLen)) return true;
        bad = kArpOffSenderMac;
    }
    const std::string source = jviHitText(sender);
    const std::string_view wrong = f.bytes(bad, kEthMacLen);
    JLOG_DROP(JLL_NOTICE, source, "frame from %s with source MAC %s, which is not its MAC; drop it", source,
              JviConfigText::macBin2Str(std::vector<std::uint8_t>(wrong.begin(), wrong.end())));
    return false;
}

// Only the TAP interface's own MAC: a client broadcast's chaddr is whatever
// the local sender wrote, and any other destination makes the kernel drop
// every frame from the buddies.
bool JviDriver::inbDstMac(Mac& mac) {
    const std::vector<std::uint8_t> own = get_tapMacAddr();
    if (own.size() != kEthMacLen) {
        JLOG_DROP(JLL_WARNING, "tap", "MAC address of the TAP interface unknown; inbound frame dropped");
        return false;
    }
    std::copy(own.begin(), own.end(), mac.begin());
    return true;
}

bool JviDriver::isEnabledBuddy(const JipHIT::ConstPtr& sender) const {
    if (!sender || !mqBuddyMgr) return false;
    const auto buddies = mqBuddyMgr->getMyBuddyHITQs(mqMyHostID);
    return buddies && buddies->count(sender) != 0;
}

bool JviDriver::isDhcpServer(const JipHIT::ConstPtr& hit) {
    if (!hit) return false;
    bool found = false;
    JprConfig::apply2allHITs4dhcpC2Sbcast([&](const JipHIT::ConstPtr& server) {
        if (server && *server == *hit) found = true;
    });
    return found;
}

}  // namespace jelvan
