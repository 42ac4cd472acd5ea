#pragma once
// Constants of the virtual interface's switch, each with its reason. Frame
// offsets are byte offsets into a whole Ethernet frame (no preamble, no FCS);
// multi-byte fields are big-endian.
#include <cstddef>
#include <cstdint>

#include "JioXportConstants.h"

namespace jelvan {

// ---- Ethernet ---------------------------------------------------------------------
constexpr std::size_t kEthHdrLen = 14;
constexpr std::size_t kEthMacLen = 6;
constexpr std::size_t kEthOffDst = 0;
constexpr std::size_t kEthOffSrc = 6;
constexpr std::size_t kEthOffType = 12;
inline constexpr std::uint8_t kEthBroadcastMac[kEthMacLen] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::uint16_t kEtherTypeIPv4 = 0x0800;
constexpr std::uint16_t kEtherTypeARP = 0x0806;
constexpr std::uint16_t kEtherTypeRARP = 0x8035;
constexpr std::uint16_t kEtherTypeIPv6 = 0x86DD;
// EtherType values up to this one are IEEE 802.3 length fields.
constexpr std::uint16_t kEther8023MaxLen = 0x05DC;

// ---- ARP for IPv4 over Ethernet (RFC 826) ----------------------------------------
// A request, and the reply built for it, are this long.
constexpr std::size_t kArpFrameLen = 42;
constexpr std::size_t kArpOffHwType = 14;
constexpr std::size_t kArpOffProtoType = 16;
constexpr std::size_t kArpOffHwLen = 18;
constexpr std::size_t kArpOffProtoLen = 19;
constexpr std::size_t kArpOffOp = 20;
constexpr std::size_t kArpOffSenderMac = 22;
constexpr std::size_t kArpOffSenderIp = 28;
constexpr std::size_t kArpOffTargetMac = 32;
constexpr std::size_t kArpOffTargetIp = 38;
constexpr std::uint16_t kArpHwEthernet = 1;
constexpr std::uint16_t kArpOpRequest = 1;
constexpr std::uint16_t kArpOpReply = 2;

// ---- IPv4 and UDP ---------------------------------------------------------------
constexpr std::size_t kIpOffVerHl = 14;
constexpr std::size_t kIpOffProto = 23;
constexpr std::size_t kIpOffSrc = 26;
constexpr std::size_t kIpOffDst = 30;
// The switch reads the IPv4 header up to the destination address.
constexpr std::size_t kIpMinFrameLen = 34;
// Version 4 with a 20-byte header: the only form taken as DHCP.
constexpr std::uint8_t kIpVerHlNoOptions = 0x45;
constexpr std::uint8_t kIpProtoUDP = 17;
constexpr std::uint32_t kIpLimitedBcast = 0xFFFFFFFFu;
constexpr std::size_t kUdpOff = 34;
constexpr std::size_t kUdpOffSrcPort = 34;
constexpr std::size_t kUdpOffDstPort = 36;
constexpr std::size_t kUdpOffLength = 38;
constexpr std::size_t kUdpOffChecksum = 40;
constexpr std::size_t kUdpHdrLen = 8;

// ---- TCP MSS clamping -------------------------------------------------------------
constexpr std::uint8_t kIpProtoTCP = 6;
constexpr std::size_t kIpOffTotalLen = 16;
constexpr std::size_t kIpOffFragment = 20;  // flags and fragment offset
constexpr std::uint16_t kIpFragOffsetMask = 0x1fff;
constexpr std::size_t kIpv4MinHdrLen = 20;
constexpr std::size_t kTcpMinHdrLen = 20;
constexpr std::size_t kTcpOffDataOff = 12;  // inside the TCP header
constexpr std::size_t kTcpOffFlags = 13;
constexpr std::size_t kTcpOffChecksum = 16;
constexpr std::uint8_t kTcpFlagSyn = 0x02;
constexpr std::uint8_t kTcpOptEnd = 0;
constexpr std::uint8_t kTcpOptNop = 1;
constexpr std::uint8_t kTcpOptMss = 2;
constexpr std::uint8_t kTcpOptMssLen = 4;
// The underlay's IPv4 and UDP headers in front of a sealed sack.
constexpr std::size_t kUnderlayHdrLen = 28;
// The path MTU the MSS of TCP SYNs crossing the switch is lowered for: a
// full-sized segment's DATA sack, sealed, fits the 704 bytes past which the
// transport cuts a sack into pieces, so TCP goes one sack per segment, one
// datagram each, never in pieces (three META sacks for a 1514-byte frame).
// 0 turns it off.
constexpr std::uint16_t kMssClampPathMtu = static_cast<std::uint16_t>(kJioFragThresholdBytes + kUnderlayHdrLen);
// Below the IPv4 minimum MTU a clamp would do more harm than fragments.
constexpr std::uint16_t kMssClampMinPathMtu = 576;

// ---- TAP offloads (the tun driver's virtio-net header) ---------------------------
// The legacy virtio-net header in front of every frame of a TAP opened with
// IFF_VNET_HDR: flags, gso_type, then hdr_len, gso_size, csum_start,
// csum_offset as 16-bit fields in the host's order (little-endian here).
constexpr std::size_t kVnetHdrLen = 10;
constexpr std::uint8_t kVnetFlagNeedsCsum = 0x01;
constexpr std::uint8_t kVnetFlagDataValid = 0x02;
constexpr std::uint8_t kVnetGsoNone = 0;
constexpr std::uint8_t kVnetGsoTcpV4 = 1;
constexpr std::uint8_t kVnetGsoEcn = 0x80;
// The largest IPv4 datagram, and so the largest super-frame either way.
constexpr std::size_t kIpv4MaxLen = 65535;
constexpr std::size_t kSuperFrameMax = kVnetHdrLen + kEthHdrLen + kIpv4MaxLen;
constexpr std::size_t kIpOffId = 18;
constexpr std::size_t kIpOffTtl = 22;
constexpr std::size_t kIpOffChecksum = 24;
constexpr std::uint16_t kIpFlagMoreFragments = 0x2000;
constexpr std::size_t kTcpOffSeq = 4;
constexpr std::size_t kTcpOffAck = 8;
constexpr std::size_t kTcpOffWindow = 14;
constexpr std::uint8_t kTcpFlagFin = 0x01;
constexpr std::uint8_t kTcpFlagRst = 0x04;
constexpr std::uint8_t kTcpFlagPsh = 0x08;
constexpr std::uint8_t kTcpFlagAck = 0x10;
constexpr std::uint8_t kTcpFlagUrg = 0x20;
constexpr std::uint8_t kTcpFlagCwr = 0x80;
// Flows whose segments are gathered at once while the inbound frames of one
// batch are written: a few bulk streams, each its own super-frame; more
// flows write their oldest out first.
constexpr std::size_t kCoalesceFlowsMax = 8;

// ---- DHCP (RFC 2131, options RFC 2132) in a frame ------------------------------------
constexpr std::uint16_t kDhcpServerPort = 67;
constexpr std::uint16_t kDhcpClientPort = 68;
constexpr std::size_t kDhcpOff = 42;  // the DHCP message in the frame
// Offsets inside the DHCP message.
constexpr std::size_t kDhcpOffOp = 0;
constexpr std::size_t kDhcpOffYiaddr = 16;
constexpr std::size_t kDhcpOffChaddr = 28;
constexpr std::size_t kDhcpChaddrLen = 16;
constexpr std::size_t kDhcpOffSname = 44;
constexpr std::size_t kDhcpSnameLen = 64;
constexpr std::size_t kDhcpOffFile = 108;
constexpr std::size_t kDhcpFileLen = 128;
constexpr std::size_t kDhcpOffOptions = 240;  // after the magic cookie
constexpr std::size_t kDhcpOptionsLen = 308;
// The fixed part and the cookie: a frame that holds less is no DHCP message.
constexpr std::size_t kDhcpMinFrameLen = kDhcpOff + kDhcpOffOptions;  // 282
constexpr std::uint8_t kDhcpOpRequest = 1;
constexpr std::uint8_t kDhcpOpReply = 2;
constexpr std::uint8_t kDhcpOptPad = 0;
constexpr std::uint8_t kDhcpOptSubnetMask = 1;
constexpr std::uint8_t kDhcpOptOverload = 52;
constexpr std::uint8_t kDhcpOptMsgType = 53;
constexpr std::uint8_t kDhcpOptServerId = 54;
constexpr std::uint8_t kDhcpOptEnd = 255;
// Option overload flags (option 52): options continue in file, then in sname.
constexpr std::uint8_t kDhcpOverloadFile = 1;
constexpr std::uint8_t kDhcpOverloadSname = 2;
constexpr std::uint8_t kDhcpDiscover = 1;
constexpr std::uint8_t kDhcpOffer = 2;
constexpr std::uint8_t kDhcpRequest = 3;
constexpr std::uint8_t kDhcpDecline = 4;
constexpr std::uint8_t kDhcpAck = 5;
constexpr std::uint8_t kDhcpNak = 6;
constexpr std::uint8_t kDhcpRelease = 7;
constexpr std::uint8_t kDhcpInform = 8;

// ---- confirming the own VIP -------------------------------------------------------
// The system is asked again this often whether an interface shows the VIP:
// setting an address takes the DHCP client or the tool a moment, and asking
// costs a walk of the interface list.
constexpr std::uint32_t kVipCheckIntervalMs = 100;
// Checks stop after this long, the session's limit for opening the virtual
// interface: past it the session has given up on the interface anyway.
constexpr std::uint32_t kVipCheckLimitMs = 40000;
// The own VIP is told to the buddies again this often: an announcement that
// met a link while it was being set up again is lost, and a buddy whose
// switch restarted knows nothing. 42 bytes per buddy each time.
constexpr std::uint32_t kVipAnnounceIntervalMs = 5000;

// ---- the facade ---------------------------------------------------------------------
// Inbound frames that wait for the VIF thread: some 50 ms at a gigabit, so
// that a busy thread drops a burst's tail instead of growing without bound.
constexpr std::size_t kInbQueueMax = 4096;

}  // namespace jelvan
