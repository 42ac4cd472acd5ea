/*
 * Keeps the state of one long request as a percentage and an outcome, and shows it through the
 * view. waitForCompletion polls: it lets the view dispatch pending events, and updateDialog or
 * gotHttpResp, called from those events, move mPercent until 100 ends the loop. Web answers pass
 * through judgeHttpResp, which for a 2xx answer takes the service's own result code from the body
 * with parse_200Body. mOk is the final outcome only once mPercent has reached 100.
 */
#include "JelvanProgressDialog.h"

#include <cctype>
#include <climits>

#include "JprLog.h"
#include "QbxWebConstants.h"

namespace jelvan {

JelvanProgressView::~JelvanProgressView() = default;

JelvanProgressDialog::JelvanProgressDialog(const std::string&, const std::string&,
                                           const std::shared_ptr<JelvanProgressView>& view)
    : mView(view) {}

JelvanProgressDialog::~JelvanProgressDialog() = default;

JelvanProgressDialog::Ptr JelvanProgressDialog::create(const std::string& title, const std::string& message,
                                                       const std::shared_ptr<JelvanProgressView>& view) {
    // The other methods use mView without a check, so a dialog without a view is never built.
    if (!view) return Ptr();
    return Ptr(new JelvanProgressDialog(title, message, view));
}

// Time is counted in nominal steps, not by a clock, so time spent in event handlers can make the
// real wait longer. A dialog already at 100 returns its outcome at once.
bool JelvanProgressDialog::waitForCompletion(int timeoutMs) {
    int elapsedMs = 0;
    while (mPercent < 100 && elapsedMs < timeoutMs) {
        mView->dispatchFor(web::kWaitStepMs);
        // mPercent is read again because the dispatch may just have finished the request; an
        // answer that came in the same step wins over a cancel.
        if (mPercent < 100 && mView->cancelled()) {
            // The user gave up the wait: the caller ends what it waited for.
            mCancelled = true;
            mView->endModal(-1);
            return false;
        }
        mView->update(mPercent < 100 ? mPercent : 100, std::string());
        elapsedMs += web::kWaitStepMs;
    }
    // mPercent stays below 100, so a late gotHttpResp still counts as the first finish and ends
    // the window.
    if (mPercent < 100) {
        mTimedOut = true;
        mView->showMessage("Timeout waiting for completion");
        mOk = false;
    }
    return mOk;
}

// The sign and size of percent select the case: negative is failure, 0 changes only the message, 1
// to 99 sets the progress, and 100 or more is success. On failure the message box comes before the
// window is ended.
void JelvanProgressDialog::updateDialog(const std::string& message, int percent) {
    if (percent < 0) {
        mPercent = 100;
        mOk = false;
    } else if (percent >= 100) {
        mPercent = 100;
        mOk = true;
    } else if (percent > 0) {
        mPercent = percent;
    }
    if (percent > 0 && percent < 100) {
        mView->update(mPercent, message);
    } else if (mPercent >= 100 && !mOk) {
        mView->showMessage(message);
    } else {
        mView->update(mPercent, message);
    }
    if (mPercent >= 100) finishWindow();
}

void JelvanProgressDialog::finishWindow() { mView->endModal(mOk ? 0 : -1); }

// Uses no dialog state, and percentBefore matters only for codes below 200. A 2xx status alone is
// not success: the body "5:name taken" gives "Error 5 : name taken" with ok false.
JelvanWebOutcome JelvanProgressDialog::judgeHttpResp(const JwsHttpReq::ConstPtr& req,
                                                     const JwsHttpResp::ConstPtr& resp, int percentBefore) {
    JelvanWebOutcome out;
    out.percent = percentBefore;
    if (!resp) {
        const std::string where = req ? req->getHost() + ":" + req->getPath() : std::string();
        out.text = "Comm. Error - cannot send HTTP Request '" + where + "'";
        // Not the network being down: the user must learn that the server
        // is not the one its network vouches for.
        if (req && req->getTransferFailure() == JwsTransferFailure::kPeerNotVerified) out.text += kPeerNotVerifiedText;
        out.text += "\n";
        out.percent = 100;
        return out;
    }
    const int code = resp->getCode();
    const std::string body = resp->getBodyText() ? *resp->getBodyText() : std::string();
    if (code < 200) {
        out.text = "Pending - " + std::to_string(code) + " : " + body;
        // A third of what remains to 100, so 0 -> 33 -> 55 -> 70 -> 80: it
        // stops at 98 and never finishes the dialog.
        if (percentBefore < 99) out.percent = percentBefore + (100 - percentBefore) / 3;
    } else if (code < 300) {
        out.percent = 100;
        std::string text;
        const int r = parse_200Body(body, text);
        out.ok = r == 0;
        out.text = out.ok ? "OK: " + text : "Error " + std::to_string(r) + " : " + text;
    } else {
        out.text = "HTTP Error - " + std::to_string(code) + ":" + body;
        out.percent = 100;
    }
    return out;
}

int JelvanProgressDialog::gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
    // Taken before mPercent is overwritten, so that a window already ended is not ended a second
    // time.
    const bool finishedBefore = mPercent >= 100;
    const JelvanWebOutcome out = judgeHttpResp(req, resp, mPercent);
    mPercent = out.percent;
    mOk = out.ok;
    mView->update(mPercent, out.text);
    mView->fitAndCentre();
    if (mPercent >= 100) {
        if (!finishedBefore) finishWindow();
        if (mTimedOut) {
            // The wait said "Timeout": what really happened must not be lost.
            mView->showMessage("Late answer after the timeout: " + out.text);
        } else if (!mOk) {
            mView->showMessage(out.text);
        }
    }
    // Tells only whether a response came: an HTTP error also returns 0, and the outcome is in mOk.
    return resp ? 0 : 1;
}

// Splits at the first colon, so later ones stay in the text: " -7:a:b" returns -7 with "a:b".
int JelvanProgressDialog::parse_200Body(const std::string& body, std::string& text) {
    const std::string::size_type colon = body.find(':');
    if (colon == std::string::npos) {
        text = "Bad Response. Request failed";
        return -1;
    }
    std::string::size_type i = 0;
    while (i < colon && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    bool negative = false;
    if (i < colon && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    long long value = 0;
    bool digits = false;
    bool overflow = false;
    while (i < colon && body[i] >= '0' && body[i] <= '9') {
        digits = true;
        if (!overflow) {
            value = value * 10 + (body[i] - '0');
            // The limit is one above INT_MAX because the sign is applied later: "-2147483648:" is
            // accepted, while "2147483648:" passes here and is refused by the range check below.
            // Once overflow is set, the remaining digits are skipped without arithmetic, so value
            // itself cannot overflow.
            if (value > static_cast<long long>(INT_MAX) + 1) overflow = true;
        }
        ++i;
    }
    if (negative) value = -value;
    if (!digits || overflow || value > INT_MAX || value < INT_MIN) {
        text = "Bad Return Code. Request failed";
        return -2;
    }
    text = body.substr(colon + 1);
    return static_cast<int>(value);
}

}  // namespace jelvan
