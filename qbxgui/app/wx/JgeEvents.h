#pragma once
// The GUI's custom events: an order of the front-end proxy, and an answer of
// the account web service. Worker threads only queue them on the application
// object; the GUI thread dispatches them, also inside modal loops and the
// progress dialog's waits.
#include <wx/event.h>

#include "JuiOrder.h"
#include "JwsHttpReq.h"

namespace jelvan {

class JgeH2UOrder : public wxEvent {
public:
    explicit JgeH2UOrder(const JuiOrder::Ptr& order);
    JgeH2UOrder(const JgeH2UOrder& other) = default;
    wxEvent* Clone() const override { return new JgeH2UOrder(*this); }
    const JuiOrder::Ptr& refOrder() const { return mOrder; }

private:
    JuiOrder::Ptr mOrder;
};

class JgeGotHttpResp : public wxEvent {
public:
    JgeGotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp);
    JgeGotHttpResp(const JgeGotHttpResp& other) = default;
    wxEvent* Clone() const override { return new JgeGotHttpResp(*this); }
    const JwsHttpReq::ConstPtr& refReq() const { return mReq; }
    const JwsHttpResp::ConstPtr& refResp() const { return mResp; }

private:
    JwsHttpReq::ConstPtr mReq;
    JwsHttpResp::ConstPtr mResp;
};

wxDECLARE_EVENT(JGE_H2U_ORDER, JgeH2UOrder);
wxDECLARE_EVENT(JGE_GOT_HTTP_RESP, JgeGotHttpResp);

}  // namespace jelvan
