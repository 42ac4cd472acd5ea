#pragma once
// The logic of the progress window that shows one long request while the GUI
// thread waits for it: an account request of the "WEB facade", or a login
// fed step by step. The window itself is a JelvanProgressView that the GUI
// provides (a wxProgressDialog there); everything here runs on the GUI
// thread.
//
// Percent 100 (or more) means finished, with ok the outcome. A web answer
// that arrives after waitForCompletion has given up ("Timeout waiting for
// completion") still finishes the dialog and is shown in a message box of
// its own: the account may well have been made, and the user was told
// only of the time-out. Its owner therefore keeps a timed-out dialog until
// the answer has come (every transfer ends within the facade's time-out),
// or judges the answer itself with judgeHttpResp.
#include <memory>
#include <string>

#include "JwsHttpReq.h"

namespace jelvan {

// The window of a progress dialog.
class JelvanProgressView {
public:
    virtual ~JelvanProgressView();
    // Shows percent; an empty message keeps the message shown.
    virtual void update(int percent, const std::string& message) = 0;
    virtual void fitAndCentre() = 0;
    // Ends the window with 0 (ok) or -1.
    virtual void endModal(int code) = 0;
    // A modal message box, caption "Qubrix", one OK button.
    virtual void showMessage(const std::string& text) = 0;
    // Sleeps ms milliseconds and dispatches the GUI's pending events, among
    // them the web answers queued for this dialog.
    virtual void dispatchFor(int ms) = 0;
    // Whether the user cancelled the wait (a window with a Cancel button).
    virtual bool cancelled() const { return false; }
};

// What an account service's answer means.
struct JelvanWebOutcome {
    int percent = 0;
    bool ok = false;
    std::string text;
};

class JelvanProgressDialog {
public:
    using Ptr = std::shared_ptr<JelvanProgressDialog>;

    JelvanProgressDialog(const JelvanProgressDialog&) = delete;
    JelvanProgressDialog& operator=(const JelvanProgressDialog&) = delete;
    virtual ~JelvanProgressDialog();

    // view shows title and message already; percent 0, not ok.
    static Ptr create(const std::string& title, const std::string& message,
                      const std::shared_ptr<JelvanProgressView>& view);

    // The outcome; false on time-out, and at once when the user cancels
    // (no time-out box then).
    bool waitForCompletion(int timeoutMs);
    void updateDialog(const std::string& message, int percent);
    // 1 for an empty response (failed transfer), else 0.
    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp);

    // The service's result code (text: what follows the first ":"), -1 without
    // a ":", -2 when no 32-bit decimal code leads the body.
    static int parse_200Body(const std::string& body, std::string& text);
    // After "Comm. Error - cannot send HTTP Request 'HOST:PATH'" when the
    // server's certificate was refused.
    static constexpr const char* kPeerNotVerifiedText = ": the server's certificate could not be verified";

    // The meaning of one answer to a dialog at percentBefore; also for an
    // owner whose dialog is gone when the answer comes.
    static JelvanWebOutcome judgeHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp,
                                          int percentBefore);

    int getPercent() const { return mPercent; }
    bool isOk() const { return mOk; }
    bool hasTimedOut() const { return mTimedOut; }
    bool wasCancelled() const { return mCancelled; }

private:
    JelvanProgressDialog(const std::string& title, const std::string& message,
                         const std::shared_ptr<JelvanProgressView>& view);

    void finishWindow();

    std::shared_ptr<JelvanProgressView> mView;
    int mPercent = 0;
    bool mOk = false;
    bool mTimedOut = false;
    bool mCancelled = false;
};

}  // namespace jelvan
