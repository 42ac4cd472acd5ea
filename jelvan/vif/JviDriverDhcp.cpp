// DHCP over the overlay, the switch's side. The local DHCP client's
// broadcasts leave with the own HIT in chaddr (the original saved here) for
// every DHCP-server HIT; a server on this machine addresses its answers to
// ff:ff:ff:ff:ad:2c and they go to the HIT in their chaddr; an answer that
// arrives gets the broadcast MAC and the saved chaddr back, and an ACK sets
// the own VIP.
#include <algorithm>

#include "JprLog.h"
#include "JviConstants.h"
#include "JviDhcpPkt.h"
#include "JviDriver.h"
#include "detail/JviFrameBytes.h"
#include "detail/JviText.h"

namespace jelvan {

namespace {

// Carries DHCP between the local client and servers reached by HIT, with chaddr doubling as the
// return address. The outbound path saves the client's chaddr and puts the own HIT there; the
// inbound path undoes this from the same saved bytes, so a request has to pass through before its
// answer can be restored. Frames are edited in place, and each change to chaddr is followed by a
// new UDP checksum.
constexpr std::size_t kChaddrOff = kDhcpOff + kDhcpOffChaddr;

// Server message types such as an offer or an ACK are not in this set, so a broadcast carrying one
// is refused.
bool isClientBcastType(std::uint8_t type) {
    return type == kDhcpDiscover || type == kDhcpRequest || type == kDhcpDecline || type == kDhcpRelease ||
           type == kDhcpInform;
}

}  // namespace

bool JviDriver::start_DHCP_client(const std::string& tapName) {
    mqDhcpClient = create_DHCP_client(mqMyHostID->refHITPtr(), tapName);
    JPR_FA(mqDhcpClient != 0, "failed launching DHCP client thread.\n");
    return true;
}

bool JviDriver::handle_outb_bcast_dhcpC2S(const FramePtr& frame) {
    if (!JviDhcpPkt::isClientBcast(*frame)) return false;
    const std::uint8_t type = JviDhcpPkt::getMsgType(*frame);
    if (!isClientBcastType(type)) {
        JLOG_DROP(JLL_ERROR, "tap", "illegal broadcasted DHCP msg (of type %d).\n", static_cast<int>(type));
        // Nothing was sent, but true still marks the frame as taken.
        return true;
    }
    // The rewrite has to precede the first send, because every server's sack shares this one
    // buffer.
    put_myHIT2chaddr(frame);
    const int servers = JprConfig::apply2allHITs4dhcpC2Sbcast(
        [this, &frame](const JipHIT::ConstPtr& server) { send_outb_data(server, frame); });
    if (servers > 0) return true;
    JLOG_DROP(JLL_WARNING, "tap",
              "no SEED/DHCP Server found; outbound dhcp packet from client to server is ignored.\n");
    return false;
}

void JviDriver::put_myHIT2chaddr(const FramePtr& frame) {
    const JipHIT& me = *mqMyHostID->refHITPtr();
    // A chaddr that already holds the own HIT must not be saved, or it would overwrite the
    // client's original and later answers could not be restored.
    if (JviFrameBytes(*frame).equals(kChaddrOff, me.data(), JipHIT::kBytes)) return;
    std::copy_n(frame->begin() + kChaddrOff, kDhcpChaddrLen, mSavedChaddr.begin());
    mChaddrSaved = true;
    jviPutBytes(*frame, kChaddrOff, me.data(), JipHIT::kBytes);
    JviDhcpPkt::redo_udp_checksum(*frame);
}

void JviDriver::note_dhcpServer(const JipHIT::ConstPtr& server, const FramePtr& ack) {
    std::uint8_t len = 0;
    const std::uint8_t* id =
        JviDhcpPkt::get_option_ptr(ack->data() + kDhcpOff, JviDhcpPkt::dhcpLength(*ack), kDhcpOptServerId, &len);
    // An ACK without a four-byte identifier leaves the previously noted server and address as they
    // were.
    if (!id || len != 4) return;
    mqDhcpServerHIT = server;
    mDhcpServerVip = static_cast<std::uint32_t>(id[0]) << 24 | static_cast<std::uint32_t>(id[1]) << 16 |
                     static_cast<std::uint32_t>(id[2]) << 8 | id[3];
}

// An empty result has two meanings, told apart by refused: false means the frame is not addressed
// as an answer, true means it failed verification.
JipHIT::ConstPtr JviDriver::try_outb_dhcpS2C_chaddr2hit(const FramePtr& frame, bool* refused) {
    if (refused) *refused = false;
    const JviFrameBytes f(*frame);
    if (!f.equals(kEthOffDst, JviDhcpPkt::getDhcpcUcastMAC().data(), kEthMacLen)) return JipHIT::ConstPtr();
    if (!JviDhcpPkt::verify_ucast_dhcpS2C_pkt(*frame)) {
        JLOG_DROP(JLL_ERROR, "tap", "illegal outbound DHCP msg from Server to Client.\n");
        if (refused) *refused = true;
        return JipHIT::ConstPtr();
    }
    return JipHIT::create(frame->data() + kChaddrOff);
}

JviDriver::InbDhcp JviDriver::fixup_inb_dhcpS2C(const FramePtr& frame) {
    const JviFrameBytes f(*frame);
    if (!f.equals(kEthOffDst, JviDhcpPkt::getDhcpcUcastMAC().data(), kEthMacLen)) return InbDhcp::NotAnswer;
    // Verification comes before any write, so an illegal frame is left unchanged.
    if (!JviDhcpPkt::verify_ucast_dhcpS2C_pkt(*frame)) {
        JLOG_DROP(JLL_ERROR, "dhcp", "illegal inbound DHCP msg from Server to Client.\n");
        return InbDhcp::Illegal;
    }
    const std::uint8_t type = JviDhcpPkt::getMsgType(*frame);
    jviPutBytes(*frame, kEthOffDst, kEthBroadcastMac, kEthMacLen);
    const JipHIT& me = *mqMyHostID->refHITPtr();
    // Only a chaddr carrying the own HIT is replaced; any other value stays as the server sent it.
    if (f.equals(kChaddrOff, me.data(), JipHIT::kBytes)) {
        jviPutBytes(*frame, kChaddrOff, mSavedChaddr.data(), kDhcpChaddrLen);
    }
    JviDhcpPkt::redo_udp_checksum(*frame);
    // An offer also names an address, but only an ACK may set the VIP.
    if (type != kDhcpAck) return InbDhcp::Ready;
    const std::uint32_t yiaddr = f.u32(kDhcpOff + kDhcpOffYiaddr);
    if (yiaddr == 0) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "received DHCPACK w/ invalid yiaddr : 0x%08x.\n", yiaddr);
        return InbDhcp::Refused;
    }
    const std::uint8_t prefix =
        JviDhcpPkt::getOption_NETMASK(frame->data() + kDhcpOff, JviDhcpPkt::dhcpLength(*frame));
    if (prefix < 1 || prefix > 32) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "received DHCPACK with invalid netmask:%d.\n", static_cast<int>(prefix));
        return InbDhcp::Refused;
    }
    gotMyDhcpVIP(std::make_shared<boost::asio::ip::address_v4>(yiaddr), prefix);
    return InbDhcp::Ready;
}

}  // namespace jelvan
