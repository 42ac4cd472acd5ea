#pragma once
// The virtual Ethernet switch between the local TAP device and the machines
// of the user's buddies, reached only by HIT through the packet interface.
// The abstract base of the TAP device object, which reads frames and hands
// each to handle_outb_data, writes what the switch gives back (do_write), and
// hands every inbound DATA sack's frame, with the HIT that sent it, to
// handle_inb_data.
//
// Outbound (from the TAP device):
//   ARP request for a VIP the cache maps -> a reply written back at once, with
//     the first 6 bytes of the owner's HIT as MAC; ARP never leaves the machine
//   IPv4 multicast, subnet broadcast      -> every enabled buddy
//   255.255.255.255                       -> DHCP client broadcast to the DHCP
//     servers (chaddr swapped for the own HIT), a server answer to the HIT in
//     its chaddr, else every enabled buddy
//   IPv4 unicast                          -> the HIT that owns the address
//   IPv6, RARP, 802.3, others             -> dropped
// Inbound (from the overlay), each frame first checked for its length:
//   a DHCP server answer (to ff:ff:ff:ff:ad:2c) only from a DHCP-server HIT:
//     readdressed to the broadcast MAC with the saved chaddr; an ACK sets the VIP
//   IPv4 and ARP only from an enabled buddy and only with a source VIP that
//     buddy owns and the buddy's own MAC (its HIT's first 6 bytes) as source
//     MAC, and as ARP sender MAC; IPv4 goes to the TAP interface's own MAC
// Every frame leaves as a DATA sack sharing the frame's buffer; a frame is
// never changed once posted. Inbound frames are owned by the switch and
// readdressed in place: in the sack's receive buffer when nothing else holds
// it, else in a copy.
//
// The driver owns the VIP-to-HIT cache, the DHCP client and the buddy
// administration, and confirms that the own VIP reached the system
// (checkAndNotify, re-checked on a timer) before it starts the administration.
// Everything runs on the worker thread given at construction ("VIF Facade").
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JchChannel.h"
#include "JioBufPool.h"
#include "JioData.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JpsThread.h"
#include "JviDNSCache.h"
#include "JviDriverSeams.h"
#include "JviTypes.h"

namespace jelvan {

template <class D>
class JviBuddyAdm;
class JviFrameBytes;

class JviDriver : public std::enable_shared_from_this<JviDriver> {
public:
    using Ptr = std::shared_ptr<JviDriver>;
    using FramePtr = JioBytesPtr;
    using HITSet = JprConfig::HITSet;
    using Channel = jich::JchChannel<std::uint8_t>;
    using BuddyMgr = JviBuddyAdm<JviDriver>;
    using Mac = std::array<std::uint8_t, 6>;

    // ---- abstract operations of the TAP device ----

    // A DHCP acknowledgement gave the own VIP.
    virtual int gotMyDhcpVIP(const std::shared_ptr<boost::asio::ip::address_v4>& vip, std::uint8_t prefixLength) = 0;
    virtual ~JviDriver();
    // The subnet broadcast address of the own VIP, host order.
    virtual std::uint32_t get_subnetBcastIpAddr() = 0;
    // Writes one frame to the TAP device.
    virtual int do_write(const FramePtr& frame) = 0;
    // Writes the len bytes at off of buf as one frame; this base copies them
    // into a frame of their own, a device that can write from there does.
    virtual int do_write_at(const FramePtr& buf, std::size_t off, std::size_t len);
    // The end of a batch of writes: a device that holds frames back to
    // gather them writes them now.
    virtual void flush_writes() {}
    // The TAP interface's own MAC address (6 bytes; empty while unknown):
    // the destination of every inbound IPv4 frame.
    virtual std::vector<std::uint8_t> get_tapMacAddr() = 0;
    // Reports a state of the virtual interface (the facade's post2setCurrState).
    virtual int post_vifState(VifStateType state) = 0;
    // Makes the DHCP client of the interface tapName (empty: it cannot run).
    virtual JviDhcpClientIf::Ptr create_DHCP_client(const JipHIT::ConstPtr& myHIT, const std::string& tapName) = 0;
    // The virtual interface cannot serve (why says so): the facade closes it.
    virtual void post_failure(const std::string& why) = 0;

    // ---- the switch, on the worker thread ----

    // One frame read from the TAP device.
    int handle_outb_data(const FramePtr& frame);
    // The frames of one read, in order, as handle_outb_data takes each,
    // with runs to one buddy handed on together.
    int handle_outb_frames(const std::vector<FramePtr>& frames);
    int handle_outb_ARP(const FramePtr& frame);
    int handle_outb_IP(const FramePtr& frame);
    // A frame to the one HIT that the destination stands for.
    int forward_outb_data(std::uint32_t dstIp, const FramePtr& frame);
    // A frame as a DATA sack to the HIT; the post's result.
    int send_outb_data(const JipHIT::ConstPtr& peerHIT, const FramePtr& frame) const;
    // A frame to every enabled buddy; how many sacks were queued.
    int sendTo_allBuddies(const FramePtr& frame);
    // One inbound frame that sender sent; the switch owns the frame.
    int handle_inb_data(const JipHIT::ConstPtr& sender, const FramePtr& frame);
    // An inbound DATA sack: its frame, from its sender; in its own buffer
    // when nothing else holds the sack or the buffer, else copied.
    int handle_inb_sack(const std::shared_ptr<const JioData>& sack);
    // The len bytes at off of buf from sender, written where they lie when
    // nothing else holds buf, else copied.
    int handle_inb_frame(const JipHIT::ConstPtr& sender, const FramePtr& buf, std::size_t off, std::size_t len);
    // The same for the len bytes at off of buf, which the switch owns.
    int handle_inb_at(const JipHIT::ConstPtr& sender, const FramePtr& buf, std::size_t off, std::size_t len);

    // Writes the Ethernet header into the first 14 bytes of frame.
    static bool set_eth_header(JioBytes& frame, const std::uint8_t* dstMac, const std::uint8_t* srcMac,
                               std::uint16_t etherType);
    // The TAP interface the own VIP must show on: its index (0 while
    // unknown: no interface is ours) and its name (for messages).
    void setTapInterface(std::uint32_t index, const std::string& name);

    // Confirms that the own VIP reached this session's TAP interface (by its
    // index; on another interface it does not count): at once when it is
    // there (0), else (-1) it is asked again every kVipCheckIntervalMs until
    // it is, for at most kVipCheckLimitMs. Once there: the buddy
    // administration starts and the state 4 (with a DHCP client) or 3 is
    // reported. Shown by another interface and not by ours, the VIP cannot
    // become ours (the tool puts no address on two interfaces): the checks
    // end and the failure is posted, naming that interface.
    int checkAndNotify(const boost::asio::ip::address_v4& vip, std::uint8_t prefixLength);
    // Makes the buddy administration once: 1 made, 0 it existed.
    int start_BuddyMgr();
    // A buddy link came up (1: the buddy hears the own VIP) or went down (2).
    int buddyLinkStatusUpdate(const JipHIT::ConstPtr& peerHIT, const JipMyHostID::ConstPtr& myHostID, int status);

    // The own VIP, once confirmed, as a gratuitous ARP request to peer (or
    // to every enabled buddy when peer is empty); how many sacks were queued.
    int announce_myVIP(const JipHIT::ConstPtr& peer);

    // ---- DHCP over the overlay ----

    // Starts the DHCP client on the TAP interface; false when none could be made.
    bool start_DHCP_client(const std::string& tapName);
    // True when the frame was taken as a DHCP client broadcast.
    bool handle_outb_bcast_dhcpC2S(const FramePtr& frame);
    // The HIT in a DHCP server answer's chaddr, or empty; refused is set when
    // the frame was addressed as an answer but is none (it is then dropped).
    JipHIT::ConstPtr try_outb_dhcpS2C_chaddr2hit(const FramePtr& frame, bool* refused = nullptr);
    // What became of an inbound frame addressed as a DHCP server answer.
    enum class InbDhcp {
        NotAnswer,  // not addressed as an answer
        Ready,      // readdressed, to be written
        Refused,    // an ACK without a usable address: written with the local MAC
        Illegal,    // addressed as an answer but none: dropped
    };
    InbDhcp fixup_inb_dhcpS2C(const FramePtr& frame);

    // ---- what the parts around it read ----

    const std::shared_ptr<JpsThread>& refThread() const { return mqThread; }
    const JipMyHostID::ConstPtr& refMyHostIDPtr() const { return mqMyHostID; }
    const JviDNSCache::Ptr& refCache() const { return mqCache; }
    const std::shared_ptr<Channel>& refChannel() const { return mqChannel; }
    const HITSet& refBuddyHITs() const { return mBuddyHITs; }
    const std::shared_ptr<BuddyMgr>& refBuddyMgr() const { return mqBuddyMgr; }
    const JviDhcpClientIf::Ptr& refDhcpClient() const { return mqDhcpClient; }
    const JviDriverSeams& refSeams() const { return mSeams; }
    // The chaddr of the last client broadcast that was swapped, and whether there was one.
    const std::array<std::uint8_t, 16>& refSavedChaddr() const { return mSavedChaddr; }
    bool hasSavedChaddr() const { return mChaddrSaved; }
    // Whether sender is an enabled buddy of the own identity.
    bool isEnabledBuddy(const JipHIT::ConstPtr& sender) const;
    // Whether hit is one of the configured DHCP-server HITs.
    static bool isDhcpServer(const JipHIT::ConstPtr& hit);

protected:
    JviDriver(const std::shared_ptr<JpsThread>& thread, const std::shared_ptr<Channel>& channel,
              const HITSet& buddyHITs, const JipMyHostID::ConstPtr& myHostID,
              const JviDriverSeams& seams = JviDriverSeams::defaults());

private:
    // handle_inb_sack and handle_inb_frame: in place only when soleHolder
    // and nothing else holds buf.
    int inbFrame(const JipHIT::ConstPtr& sender, const FramePtr& buf, std::size_t off, std::size_t len,
                 bool soleHolder);
    // The buddy a unicast IPv4 frame goes to as it is (no DHCP rewrite, no
    // broadcast); null for every other frame.
    JipHIT::ConstPtr unicastPeer(const FramePtr& frame);
    // The VIP check: what it waits for, and until when.
    struct VipCheck {
        boost::asio::ip::address_v4 vip;
        std::uint8_t prefixLength = 0;
        std::uint64_t deadlineMs = 0;
        bool active = false;
    };
    int recheck_VIP();
    static void sdone_vipTimer(const std::weak_ptr<JviDriver>& weak, const boost::system::error_code& ec);
    // Tells the own VIP to the buddies again at the seams' interval.
    void arm_announceTimer();
    // The destination MAC of inbound IPv4 frames; false while none is known.
    bool inbDstMac(Mac& mac);
    int handle_inb_dhcpS2C(const JipHIT::ConstPtr& sender, const FramePtr& frame);
    // A buddy's VIP announcement (an ARP frame of at least 42 bytes): true
    // when the cache took the address as the sender's, new.
    bool learn_buddyVIP(const JipHIT::ConstPtr& sender, const JviFrameBytes& f);
    // A 42-byte ARP frame for IPv4 over Ethernet, from senderMac.
    static FramePtr make_arp(const std::uint8_t* ethDst, std::uint16_t op, const std::uint8_t* senderMac,
                             std::uint32_t senderIp, const std::uint8_t* targetMac, std::uint32_t targetIp);
    // Writes the own HIT into a client message's chaddr, the original saved.
    void put_myHIT2chaddr(const FramePtr& frame);
    // The server identifier of a DHCP server's ACK, kept for the cache.
    void note_dhcpServer(const JipHIT::ConstPtr& server, const FramePtr& ack);
    // An inbound frame's source address must belong to its sender.
    bool ownsSource(const JipHIT::ConstPtr& sender, std::uint32_t srcIp) const;
    // So must its source MAC, and an ARP frame's sender MAC (arp: f holds
    // the whole ARP message); sender is not empty.
    bool fromOwnMac(const JipHIT::ConstPtr& sender, const JviFrameBytes& f, bool arp) const;

    std::shared_ptr<JpsThread> mqThread;
    JipMyHostID::ConstPtr mqMyHostID;
    JviDhcpClientIf::Ptr mqDhcpClient;
    std::array<std::uint8_t, 16> mSavedChaddr{};
    bool mChaddrSaved = false;
    JviDNSCache::Ptr mqCache;
    std::shared_ptr<Channel> mqChannel;
    HITSet mBuddyHITs;
    std::shared_ptr<BuddyMgr> mqBuddyMgr;
    JviDriverSeams mSeams;
    VipCheck mVipCheck;
    std::unique_ptr<boost::asio::steady_timer> mqVipTimer;
    std::uint32_t mMyVip = 0;  // the confirmed own VIP, host order; 0 before
    std::uint32_t mTapIndex = 0;  // the interface the VIP must show on
    std::string mTapName;
    std::unique_ptr<boost::asio::steady_timer> mqAnnounceTimer;
    // The DHCP server that gave the address, and its VIP (option 54).
    JipHIT::ConstPtr mqDhcpServerHIT;
    std::uint32_t mDhcpServerVip = 0;
    // The MSS that TCP SYNs crossing the switch are clamped to; 0: none.
    std::uint16_t mMaxMss = 0;
    // handle_outb_frames' run to one buddy (its memory kept between reads).
    std::vector<FramePtr> mOutbRun;
};

}  // namespace jelvan
