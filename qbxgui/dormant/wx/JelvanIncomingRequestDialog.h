#pragma once
// The incoming-request dialog: "Request From: <buddy>", "Application Name:
// <app>", Yes and No. The answer goes to the callback with the request's
// HIT; unticking the ask box and answering Yes stores "ask_incoming" = 0.
#include <functional>
#include <memory>
#include <string>

#include "IncomingForms.h"

namespace jelvan {

class JipHIT;

using JpgAnswerCallback = std::function<void(bool accepted, bool answered, std::shared_ptr<const JipHIT>, int)>;
using JpgAnswerCallbackPtr = std::shared_ptr<JpgAnswerCallback>;

class JelvanIncomingRequestDialog : public IncomingRequestDialog {
public:
    JelvanIncomingRequestDialog(wxWindow* parent, wxWindowID id);
    ~JelvanIncomingRequestDialog() override;

    void setRequest(const std::string& requester, const std::string& application,
                    const std::shared_ptr<const JipHIT>& hit, const JpgAnswerCallbackPtr& callback);
    bool isAlwaysAsk() const;

    void OnYesButton(wxCommandEvent& e) override;
    void OnNoButton(wxCommandEvent& e) override;

private:
    void answer(bool yes);

    std::shared_ptr<const JipHIT> mHit;
    JpgAnswerCallbackPtr mCallback;
};

}  // namespace jelvan
