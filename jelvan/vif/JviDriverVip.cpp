// Confirming the own VIP on the session's own TAP interface, then the buddy
// administration and the link reports that reach it.
#include <algorithm>

#include "JprLog.h"
#include "JviBuddyAdm.h"
#include "JviConstants.h"
#include "JviDriver.h"
#include "detail/JviFrameBytes.h"
#include "detail/JviText.h"

namespace jelvan {

void JviDriver::setTapInterface(std::uint32_t index, const std::string& name) {
    mTapIndex = index;
    mTapName = name;
}

int JviDriver::checkAndNotify(const boost::asio::ip::address_v4& vip, std::uint8_t prefixLength) {
    mVipCheck.vip = vip;
    mVipCheck.prefixLength = prefixLength;
    mVipCheck.deadlineMs = mSeams.nowMs() + kVipCheckLimitMs;
    mVipCheck.active = true;
    return recheck_VIP();
}

int JviDriver::recheck_VIP() {
    if (!mVipCheck.active) return -1;
    const boost::asio::ip::address_v4 vip = mVipCheck.vip;
    const int prefix = mVipCheck.prefixLength;
    std::vector<JviAddrHolder> holders;
    const bool asked = mSeams.addrHolders(vip, holders);
    const bool ours = mTapIndex != 0 && std::any_of(holders.begin(), holders.end(),
                                                    [this](const JviAddrHolder& h) { return h.index == mTapIndex; });
    if (!ours && asked && !holders.empty()) {
        mVipCheck.active = false;
        std::string others;
        for (const JviAddrHolder& h : holders) {
            others += (others.empty() ? "" : ", ") + (h.name.empty() ? "#" + std::to_string(h.index) : h.name);
        }
        const std::string why = "the virtual IP address " + vip.to_string() + " is on " + others + ", not on " +
                                (mTapName.empty() ? std::string("this session's interface") : mTapName) +
                                ": another interface holds it";
        JLOG_ERROR("%s", why);
        post_failure(why);
        return -1;
    }
    if (!ours) {
        if (mSeams.nowMs() >= mVipCheck.deadlineMs) {
            mVipCheck.active = false;
            JLOG_ERROR("My Virtual IP address '%s/%d' is not set at system after %d ms; no more checks",
                       vip.to_string(), prefix, static_cast<int>(kVipCheckLimitMs));
            return -1;
        }
        if (!mqVipTimer) mqVipTimer = std::make_unique<boost::asio::steady_timer>(mqThread->getIoService());
        // A check that runs while one is pending (a new DHCP answer) only moves the target.
        if (mqVipTimer->expiry() <= boost::asio::steady_timer::clock_type::now()) {
            mqVipTimer->expires_after(std::chrono::milliseconds(kVipCheckIntervalMs));
            const std::weak_ptr<JviDriver> weak = weak_from_this();
            mqVipTimer->async_wait([weak](const boost::system::error_code& ec) { sdone_vipTimer(weak, ec); });
        }
        return -1;
    }
    mVipCheck.active = false;
    JLOG_INFO("My Virtual IP address is set to '%s/%d' at system", vip.to_string(), prefix);
    mqCache->setLocalNet(vip, mVipCheck.prefixLength);
    mMyVip = vip.to_uint();
    // The server's VIP is where the DHCP client sends its renewals.
    if (mqDhcpServerHIT) {
        mqCache->refresh(mqDhcpServerHIT, JviDNSCache::AddrList{boost::asio::ip::address_v4(mDhcpServerVip)});
    }
    start_BuddyMgr();
    announce_myVIP(JipHIT::ConstPtr());
    arm_announceTimer();
    post_vifState(mqDhcpClient ? VIF_VIP_DHCP : VIF_VIP_CONFIG);
    return 0;
}

void JviDriver::sdone_vipTimer(const std::weak_ptr<JviDriver>& weak, const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    const Ptr self = weak.lock();
    if (self) self->recheck_VIP();
}

int JviDriver::start_BuddyMgr() {
    if (mqBuddyMgr) return 0;
    JPR_FA(!JprConfig::getMyVIPs().empty(), "No Virtual IP info found");
    mqBuddyMgr = BuddyMgr::create(*this, mBuddyHITs, mqChannel, mqThread);
    JPR_FA(mqBuddyMgr != 0, "unable to create BuddyMgr object.\n");
    return 1;
}

int JviDriver::buddyLinkStatusUpdate(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID,
                                     int status) {
    // A node made a buddy before this driver existed (an earlier log-in) may
    // still report its link: a peer's close must not end the process.
    if (!mqBuddyMgr) {
        JLOG_DROP(JLL_NOTICE, jviHitText(peerHIT), "link status %d of %s before the buddy links are set up; ignored",
                  status, jviHitText(peerHIT));
        return -1;
    }
    if (status == LINK_STATUS_UP && isEnabledBuddy(peerHIT)) announce_myVIP(peerHIT);
    return mqBuddyMgr->updateBuddyStatus(peerHIT, myHostID, status);
}

// The buddies' VIPs also come from their presence records, but only as often
// as those are renewed; so each machine tells its enabled buddies its own VIP
// at once: a gratuitous ARP request from its HIT-derived MAC, which the
// buddy's switch learns from.
int JviDriver::announce_myVIP(const JipHIT::ConstPtr& peer) {
    if (mMyVip == 0) return 0;
    const std::vector<std::uint8_t> mac = JviConfig::hit2Mac(mqMyHostID->refHITPtr());
    static const std::uint8_t kNoMac[kEthMacLen] = {};
    const FramePtr frame = make_arp(kEthBroadcastMac, kArpOpRequest, mac.data(), mMyVip, kNoMac, mMyVip);
    if (!peer) return sendTo_allBuddies(frame);
    return send_outb_data(peer, frame) >= 0 ? 1 : 0;
}

void JviDriver::arm_announceTimer() {
    if (mSeams.announceIntervalMs == 0) return;
    if (!mqAnnounceTimer) {
        mqAnnounceTimer = std::make_unique<boost::asio::steady_timer>(mqThread->getIoService());
    } else if (mqAnnounceTimer->expiry() > boost::asio::steady_timer::clock_type::now()) {
        return;  // a renewed lease confirms the VIP again; one timer is enough
    }
    mqAnnounceTimer->expires_after(std::chrono::milliseconds(mSeams.announceIntervalMs));
    const std::weak_ptr<JviDriver> weak = weak_from_this();
    mqAnnounceTimer->async_wait([weak](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        const Ptr self = weak.lock();
        if (!self) return;
        self->announce_myVIP(JipHIT::ConstPtr());
        self->arm_announceTimer();
    });
}

bool JviDriver::learn_buddyVIP(const JipHIT::ConstPtr& sender, const JviFrameBytes& f) {
    const std::vector<std::uint8_t> mac = JviConfig::hit2Mac(sender);
    const std::uint32_t vip = f.u32(kArpOffSenderIp);
    // Only an announcement as announce_myVIP makes it, from the sender's own MAC.
    if (f.u16(kArpOffHwType) != kArpHwEthernet || f.u16(kArpOffProtoType) != kEtherTypeIPv4 ||
        f.u8(kArpOffHwLen) != kEthMacLen || f.u8(kArpOffProtoLen) != 4 || f.u16(kArpOffOp) != kArpOpRequest ||
        vip != f.u32(kArpOffTargetIp) || mac.size() != kEthMacLen ||
        !f.equals(kArpOffSenderMac, mac.data(), kEthMacLen)) {
        return false;
    }
    const JipHIT::ConstPtr& owner = mqCache->vip2hit(vip);
    if (owner && *owner == *sender) return false;
    const std::string source = jviHitText(sender);
    if (owner) {
        JLOG_DROP(JLL_WARNING, source, "VIP %s announced by %s belongs to %s; ignored", jviIpText(vip), source,
                  jviHitText(owner));
        return false;
    }
    // Checked first: a refused address must not cost the buddy the VIP it has.
    if (!mqCache->isAcceptable(vip)) {
        JLOG_DROP(JLL_WARNING, source, "VIP %s announced by %s refused: no host address of my subnet, or my own",
                  jviIpText(vip), source);
        return false;
    }
    if (!mqCache->refresh(sender, JviDNSCache::AddrList{boost::asio::ip::address_v4(vip)})) return false;
    JLOG_INFO("buddy %s announced its VIP %s", source, jviIpText(vip));
    return true;
}

}  // namespace jelvan
