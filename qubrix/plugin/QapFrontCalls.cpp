/*
 * Keeps the current set of front ends in one process-wide slot behind a mutex and posts
 * application and job events through it. A null set is stored as QbxFrontends::none(), so the two
 * senders post without a null check. Job titles are built separately, from an id and a command
 * number.
 */
#include <cstdio>
#include <mutex>

#include "detail/QapFrontCalls.h"
#include "QbxPluginConstants.h"

namespace jelvan {

namespace {

std::mutex& qapFrontLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}
QbxFrontends::Ptr& qapFrontSlot() {
    static QbxFrontends::Ptr* const slot = new QbxFrontends::Ptr(QbxFrontends::none());
    return *slot;
}

}  // namespace

void qapSetFrontends(const QbxFrontends::Ptr& frontends) {
    std::lock_guard<std::mutex> lock(qapFrontLock());
    qapFrontSlot() = frontends ? frontends : QbxFrontends::none();
}

// The senders post on the returned pointer after the lock is released, so a slow post does not
// hold up qapSetFrontends.
QbxFrontends::Ptr qapGetFrontends() {
    std::lock_guard<std::mutex> lock(qapFrontLock());
    return qapFrontSlot();
}

// Job 0xfe000002 with command 2 gives "0xfe000002::launch2wait". The id takes ten characters and a
// terminator, which fit the buffer; a command outside 1 to 3 leaves nothing after "::".
std::string qapProcJobEvtTitle(std::uint32_t jobId, int command) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", jobId);
    const char* word = command == 1 ? "launch2go" : command == 2 ? "launch2wait" : command == 3 ? "killnow" : "";
    return std::string(id) + "::" + word;
}

int qapSendAppEvent(const std::string& text, const std::string& title, EventAnswerCode answers,
                    const QbxFrontends::AnswerCB& callback) {
    return qapGetFrontends()->post2sendEvent(3, text, title, answers, callback);
}

int qapSendJobEvent(const QbxFrontends::Lines& lines, const std::string& title,
                    const QbxFrontends::AnswerCB& callback) {
    return qapGetFrontends()->post2sendEventLines(kProcJobEventCategory, lines, title, EAC_NONE, callback);
}

}  // namespace jelvan
