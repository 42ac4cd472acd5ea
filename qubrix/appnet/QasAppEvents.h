#pragma once
// How the app services talk to the front ends: the titles and messages of
// process-job and update-progress events (front ends parse them), and the
// process-wide front-end port through which sendAppEvent and
// sendUpdProgEvent go. The session hands in the front-end agent; without it
// the port is QbxFrontends::none(), which drops reports and expires questions.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "JcsTypes.h"
#include "QbxFrontends.h"

namespace jelvan {

// The command of a process-job event.
enum AppProcJobType : int {
    APJ_LAUNCH2GO = 1,    // start, answer at once
    APJ_LAUNCH2WAIT = 2,  // start, answer when the program ends
    APJ_KILLNOW = 3,      // kill the job
};

namespace QbxUtils {

// "0x" + the id as eight lower-case hex digits + "::" + launch2go,
// launch2wait or killnow (nothing after "::" for another command).
std::string buildProcJobEvtTitle(std::uint32_t jobId, int command);
// key + "::" + text.
std::string buildUpdProgEvtTitle(const std::string& key, const std::string& text);
// The percent as a signed decimal + "::" + text.
std::string buildUpdProgEvtMsg(std::int8_t percent, const std::string& text);

}  // namespace QbxUtils

class QasFrontPort {
public:
    static void set(const QbxFrontends::Ptr& frontends);
    // Never empty: QbxFrontends::none() until set.
    static QbxFrontends::Ptr get();
};

// An event of category 3: a message to the user, or a question when a
// callback is given. The post's result.
int sendAppEvent(const std::string& text, const std::string& title, EventAnswerCode answers,
                 const QbxFrontends::AnswerCB& answerCB);
// An update-progress event of category 8; two-way offers answer code 8.
int sendUpdProgEvent(const std::string& key, std::int8_t percent, const std::string& text,
                     const std::string& titleText, bool twoWay, const QbxFrontends::AnswerCB& answerCB);

}  // namespace jelvan
