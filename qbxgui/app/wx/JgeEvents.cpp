/*
 * Defines the two event types and builds their events with window id 0, holding the payload for
 * the handler.
 */
#include "JgeEvents.h"

namespace jelvan {

wxDEFINE_EVENT(JGE_H2U_ORDER, JgeH2UOrder);
wxDEFINE_EVENT(JGE_GOT_HTTP_RESP, JgeGotHttpResp);

JgeH2UOrder::JgeH2UOrder(const JuiOrder::Ptr& order) : wxEvent(0, JGE_H2U_ORDER), mOrder(order) {}

JgeGotHttpResp::JgeGotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp)
    : wxEvent(0, JGE_GOT_HTTP_RESP), mReq(req), mResp(resp) {}

}  // namespace jelvan
