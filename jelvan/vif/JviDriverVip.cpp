// Confirming the own VIP on the system, then the buddy administration and
// the link reports that reach it.
#include "JioNetLink.h"
#include "JprLog.h"
#include "JviBuddyAdm.h"
#include "JviConstants.h"
#include "JviDriver.h"
#include "detail/JviText.h"

namespace jelvan {

bool JviDriver::has_localIpAddr(const boost::asio::ip::address_v4& vip, std::uint8_t /*prefixLength*/) {
    JioNetLink::AddrV4List addrs;
    if (JioNetLink().getMyAddrs(addrs) < 0) {
        JLOG_ERROR("unable to get my ip address(es).");
        return false;
    }
    for (const auto& addr : addrs) {
        if (addr && *addr == vip) return true;
    }
    return false;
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
    if (!mSeams.hasLocalIpAddr(vip)) {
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
    start_BuddyMgr();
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
    return mqBuddyMgr->updateBuddyStatus(peerHIT, myHostID, status);
}

}  // namespace jelvan
