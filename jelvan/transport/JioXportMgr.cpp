/*
 * Routes each outbound overlay message to the UDP or the TCP endpoint by the type of its
 * destination address. The endpoints are made once, in create, and both report to the same sink.
 * One that cannot be made is logged and left empty while the manager is still built, so callers
 * learn of the gap from the result of a send, not from a null manager. The two xmit calls share
 * one dispatcher and differ only in its answer flag.
 */
#include "JioXportMgr.h"

#include "JprConfig.h"
#include "JprLog.h"
#include "detail/JioLogText.h"

namespace jelvan {

JioXportMgr::JioXportMgr(const JioEoU::Ptr& udp, const JioEoT::Ptr& tcp) : mqUdp(udp), mqTcp(tcp) {}

JioXportMgr::~JioXportMgr() = default;

JioXportMgr::Ptr JioXportMgr::create(const JpsThread::Ptr& thread, const std::weak_ptr<JioInbSink>& sink) {
    // Without a thread there is no io_context to run on: the manager comes back with both
    // endpoints empty, and every send through it returns MRUA_TYPE_UNSUPPORTED.
    if (!thread) {
        JLOG_ERROR("Null UDP worker thread");
        JLOG_ERROR("NULL TCP worker thread");
        return std::make_shared<JioXportMgr>(JioEoU::Ptr(), JioEoT::Ptr());
    }
    return create(thread->getIoServicePtr(), sink, JprConfig::getUdpPortMin(), JprConfig::getUdpPortMax(),
                  JprConfig::getTcpPortMin(), JprConfig::getTcpPortMax());
}

JioXportMgr::Ptr JioXportMgr::create(const std::shared_ptr<boost::asio::io_context>& io,
                                     const std::weak_ptr<JioInbSink>& sink, std::uint16_t udpMin,
                                     std::uint16_t udpMax, std::uint16_t tcpMin, std::uint16_t tcpMax,
                                     const boost::asio::ip::address_v4& bindAddr) {
    const JioEoU::Ptr udp = JioEoU::create(io, udpMin, udpMax, sink, bindAddr);
    const JioEoT::Ptr tcp = JioEoT::create(io, tcpMin, tcpMax, sink, bindAddr);
    if (!udp) JLOG_ERROR("unable to create UDP transport object");
    if (!tcp) JLOG_ERROR("unable to create TCP transport object");
    return std::make_shared<JioXportMgr>(udp, tcp);
}

MruaFuncRetType JioXportMgr::xmit2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
    return send(addr, msg, false);
}

MruaFuncRetType JioXportMgr::xmitAnswer2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
    return send(addr, msg, true);
}

// The answer flag matters for UDP only, where it picks the send that may be dropped under load;
// over TCP an answer and any other message take the same call.
MruaFuncRetType JioXportMgr::send(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg, bool answer) {
    if (!addr) return MRUA_TYPE_UNSUPPORTED;
    switch (addr->type()) {
        case kJioTypeUdp:
            if (mqUdp) return answer ? mqUdp->sendAnswer2wire(addr, msg) : mqUdp->send2wire(addr, msg);
            JLOG_ERROR("no UDP transport object: %s not sent", addr->toString());
            return MRUA_TYPE_UNSUPPORTED;
        case kJioTypeTcp:
            if (mqTcp) return mqTcp->send2wire(addr, msg);
            JLOG_ERROR("no TCP transport object: %s not sent", addr->toString());
            return MRUA_TYPE_UNSUPPORTED;
        default:
            JLOG_ERROR("Addr Type not supported: %d", addr->type());
            return MRUA_TYPE_UNSUPPORTED;
    }
}

}  // namespace jelvan
