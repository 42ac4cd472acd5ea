#pragma once
// The host's two overlay transports, UDP and TCP, and the one place where
// every outbound overlay message meets the network: xmit2wire picks the
// endpoint by the address's transport type. Made by the packet-interface
// facade on its thread; UDP is bound (and its own addresses registered)
// before TCP listens. An endpoint that could not be made is never called:
// a message for its transport is refused with a log line.
#include <cstdint>
#include <memory>
#include <ostream>

#include "JioEoT.h"
#include "JioEoU.h"
#include "JioInbSink.h"
#include "JpsThread.h"

namespace jelvan {

class JioXportMgr {
public:
    using Ptr = std::shared_ptr<JioXportMgr>;

    // Both endpoints on the thread, with the port ranges of the configuration.
    static Ptr create(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink);
    // The same with the ranges given (0/0 for TCP: connect only).
    static Ptr create(const std::shared_ptr<boost::asio::io_context>& io, const std::weak_ptr<JioInbSink>& sink,
                      std::uint16_t udpMin, std::uint16_t udpMax, std::uint16_t tcpMin, std::uint16_t tcpMax,
                      const boost::asio::ip::address_v4& bindAddr = boost::asio::ip::address_v4::any());

    JioXportMgr(const JioEoU::Ptr& udp, const JioEoT::Ptr& tcp);
    JioXportMgr(const JioXportMgr&) = delete;
    JioXportMgr& operator=(const JioXportMgr&) = delete;
    virtual ~JioXportMgr();

    // The endpoint's result for a UDP or TCP address; 3 for an empty address,
    // another type, or a transport whose endpoint could not be made.
    MruaFuncRetType xmit2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg);
    // The same for an answer to an address nobody verified (JioXport::sendAnswer2wire).
    MruaFuncRetType xmitAnswer2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg);

    const JioEoU::Ptr& refUdp() const { return mqUdp; }
    const JioEoT::Ptr& refTcp() const { return mqTcp; }
    virtual void toStream(std::ostream&) const {}

private:
    MruaFuncRetType send(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg, bool answer);

    JioEoU::Ptr mqUdp;
    JioEoT::Ptr mqTcp;
};

}  // namespace jelvan
