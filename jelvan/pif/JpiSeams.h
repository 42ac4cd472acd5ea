#pragma once
// Where the packet interface meets what is built beside it: the services of
// the facade and the daemon that the router, its nodes and links use
// (JpiServices), relaying through the overlay and direct-connect proxies
// (JpiRelayIf), the control messages (JpiJcmpIf) and the host-certificate
// service (JpiCertServiceMaker). The node manager starts with the relaying
// defaults below; the router replaces them by its JpiOverlayRelay when it is
// made (setRelay / setJcmp). The certificate service comes from the program
// that builds the stack (the daemon's network object, the operator node, the
// test stacks), which installs jcert's: the packet layer never links it.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JdhJoinSignal.h"
#include "JioAddr.h"
#include "JioData.h"
#include "JioMRUAddrs.h"
#include "JioMeta.h"
#include "JioMsg.h"
#include "JioSack.h"
#include "JioUdpGate.h"
#include "JipHIT.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JscHostIf.h"

namespace jelvan {

class JioData;

struct JpiServices {
    // Sends one message to one address (JfsPIF::pipe2xmit): 1 sent.
    std::function<MruaFuncRetType(const JioAddr::Ptr&, const JioMsg::ConstPtr&)> xmit;
    // Sends an answer to an address nobody verified (an R1, a JCMP answer),
    // which the transport drops rather than let it crowd out the
    // associations' traffic (JioXportMgr::xmitAnswer2wire); empty: xmit.
    std::function<MruaFuncRetType(const JioAddr::Ptr&, const JioMsg::ConstPtr&)> xmitAnswer;
    // The clock of the budget of answers to unverified addresses, in
    // microseconds (a test steps it); empty: the time since boot.
    std::function<std::int64_t()> bootUs;
    // The UDP endpoint's gate for sacks sealed on other threads; empty: none
    // (every sack then goes through xmit).
    std::function<JioUdpGate::Ptr()> udpGate;
    // Posts a state of the facade (JfsPIF::post2setCurrState).
    std::function<int(int)> setPifState;
    // Reports a connection error (JfsPIF::post4gotConnError).
    std::function<int(int, const std::string&, const JipHIT::ConstPtr&, const JipHIT::ConstPtr&)> connError;
    // A buddy link's status (1 up, 2 down) for the virtual interface.
    std::function<void(const JipHIT::ConstPtr&, const JipMyHostID::ConstPtr&, int)> buddyLinkStatus;
    // A received DATA sack for the virtual interface (JfsVIF::post2inbWrite).
    std::function<void(const std::shared_ptr<const JioData>&)> inbData;
    // The DATA frames of one receive batch, in order, in one hand-over
    // (JfsVIF::post2inbFrames); the callee moves them out. Empty: each
    // sack goes to inbData.
    std::function<void(std::vector<JioInbFrame>&)> inbFrames;
    // Reassembled messages go back through the facade's thread queue.
    std::function<int(const JioMeta::ConstPtr&)> postDefraggedMeta;
    std::function<int(const JipPacket::ConstPtr&)> postDefraggedPkt;
    // The registry's join signals for the join facade (JfsPIF::Options::joinSignal).
    std::function<int(JoinSignalType)> joinSignal;
};

// Makes the certificate service of one stack's associations (JscCertIf, as
// jcert's JctCertService::create does). toPifThread runs a job on the stack's
// "PIF Facade" event loop and answers false once that loop is gone, so a
// late look-up answer is dropped. Without a maker the associations see no
// service: a certificate they must check is refused ("JCERT subsystem is not
// running") and none is re-checked.
using JpiCertPoster = std::function<bool(std::function<void()>)>;
using JpiCertServiceMaker = std::function<std::shared_ptr<JscCertIf>(const JpiCertPoster& toPifThread)>;

// Relaying through the overlay and through a peer's DC proxy. Results follow
// the registry's operations: negative when nothing was sent.
class JpiRelayIf {
public:
    virtual ~JpiRelayIf();
    // A HIP packet of this host that no direct address took (JdhDHT::routeLocalOutbHIPP).
    virtual int routeLocalOutbHIPP(const JipPacket::ConstPtr& packet) = 0;
    // A sack for a peer reached only through the DC proxy it announced.
    virtual int relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT) = 0;
    // A received META sack whose inner packet is for another host (JdhDHT::routeInb2OutbMeta).
    virtual int routeInb2OutbMeta(const JioMeta::ConstPtr& meta) = 0;
    // A received packet's RELAYED parameter: 0 when there is none, else 1 or the forwarding result.
    virtual int checkRelayed(const JipPacket::ConstPtr& packet) = 0;
    // The R1 for an I1 that came through the overlay with a REPLY_ROUTE,
    // wrapped for relaying along that route; empty: drop the R1.
    virtual JipPacket::Ptr wrapR1ForReplyRoute(const JipPacket::Ptr& r1, const JipPacket& i1) = 0;
};

// The control messages (types 67 and 68) and a link's replies along a
// recorded reply route.
class JpiJcmpIf {
public:
    using HITQListPtr = std::shared_ptr<std::list<JipHIT::ConstPtr>>;
    virtual ~JpiJcmpIf();
    virtual int handleInbJcmpQuery(const JipPacket::ConstPtr& packet) = 0;
    virtual int handleInbJcmpError(const JipPacket::ConstPtr& packet) = 0;
    // JpiLink::check_and_send_per_ReplyRoute: true when the packet went out along the route.
    virtual bool sendPerReplyRoute(const HITQListPtr& route, const JipPacket::ConstPtr& packet) = 0;
};

// The defaults while relaying and JCMP are not plugged in: every call logs
// what it drops (debug) and sends nothing.
class JpiNoRelay : public JpiRelayIf {
public:
    int routeLocalOutbHIPP(const JipPacket::ConstPtr& packet) override;
    int relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT) override;
    int routeInb2OutbMeta(const JioMeta::ConstPtr& meta) override;
    int checkRelayed(const JipPacket::ConstPtr& packet) override;
    JipPacket::Ptr wrapR1ForReplyRoute(const JipPacket::Ptr& r1, const JipPacket& i1) override;
};

class JpiNoJcmp : public JpiJcmpIf {
public:
    int handleInbJcmpQuery(const JipPacket::ConstPtr& packet) override;
    int handleInbJcmpError(const JipPacket::ConstPtr& packet) override;
    bool sendPerReplyRoute(const HITQListPtr& route, const JipPacket::ConstPtr& packet) override;
};

}  // namespace jelvan
