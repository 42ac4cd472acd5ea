/*
 * Builds the "::"-separated titles and texts that front ends parse, and posts app events and
 * update-progress events through one process-wide front-end port. Both senders fetch the port anew
 * for each event, so a change of port takes effect from the next event on. The mutex guards the
 * slot alone: the post runs on a copied shared pointer, after the lock is released.
 */
#include "QasAppEvents.h"

#include <cstdio>

#include "QasConstants.h"

namespace jelvan {

namespace QbxUtils {

std::string buildProcJobEvtTitle(std::uint32_t jobId, int command) {
    char id[16];
    // Job 26 gives 0x0000001a, ten characters, so the buffer has room to spare; with APJ_KILLNOW
    // the title becomes 0x0000001a::killnow.
    std::snprintf(id, sizeof id, "0x%08x", jobId);
    std::string title = std::string(id) + "::";
    switch (command) {
        case APJ_LAUNCH2GO: return title + "launch2go";
        case APJ_LAUNCH2WAIT: return title + "launch2wait";
        case APJ_KILLNOW: return title + "killnow";
        default: return title;
    }
}

std::string buildUpdProgEvtTitle(const std::string& key, const std::string& text) { return key + "::" + text; }

std::string buildUpdProgEvtMsg(std::int8_t percent, const std::string& text) {
    return std::to_string(static_cast<int>(percent)) + "::" + text;
}

}  // namespace QbxUtils

namespace {
// Built on first use, so the port also works for a caller that runs during static initialisation.
std::mutex& portLock() {
    static std::mutex m;
    return m;
}
QbxFrontends::Ptr& portSlot() {
    static QbxFrontends::Ptr p;
    return p;
}
}  // namespace

void QasFrontPort::set(const QbxFrontends::Ptr& frontends) {
    std::lock_guard<std::mutex> g(portLock());
    portSlot() = frontends;
}

QbxFrontends::Ptr QasFrontPort::get() {
    {
        std::lock_guard<std::mutex> g(portLock());
        if (portSlot()) return portSlot();
    }
    return QbxFrontends::none();
}

int sendAppEvent(const std::string& text, const std::string& title, EventAnswerCode answers,
                 const QbxFrontends::AnswerCB& answerCB) {
    return QasFrontPort::get()->post2sendEvent(kQasCatAppEvent, text, title, answers, answerCB);
}

int sendUpdProgEvent(const std::string& key, std::int8_t percent, const std::string& text,
                     const std::string& titleText, bool twoWay, const QbxFrontends::AnswerCB& answerCB) {
    return QasFrontPort::get()->post2sendEvent(kQasCatUpdProg, QbxUtils::buildUpdProgEvtMsg(percent, text),
                                               QbxUtils::buildUpdProgEvtTitle(key, titleText),
                                               twoWay ? static_cast<EventAnswerCode>(8) : EAC_NONE, answerCB);
}

}  // namespace jelvan
