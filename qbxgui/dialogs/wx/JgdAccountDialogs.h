#pragma once
// The account dialogs the log-in dialog opens from its links (the
// registration wizard, the password reset and change dialog), and the
// account service's answers it hands them. The application passes them
// down (qbxgui/account makes them), so that this library needs not know
// theirs.
#include <memory>
#include <string>

#include "JwsHttpReq.h"

class wxWindow;

namespace jelvan {

class JgdAccountDialogs {
public:
    virtual ~JgdAccountDialogs() = default;
    virtual bool isRegistrationOpen() const = 0;
    // The wizard, modal and without a parent, for the network domain:
    // whether it was finished.
    virtual bool runRegistration(const std::string& domain) = 0;
    // The password dialog, modal over parent, for the network domain.
    virtual void showPasswordDialog(wxWindow* parent, const std::string& domain) = 0;
    // 0 when an open dialog took the answer (or showed it as one that came
    // after its wait), -1 when nobody did.
    virtual int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) = 0;
};

}  // namespace jelvan
