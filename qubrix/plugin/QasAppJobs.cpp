/*
 * Starts and ends process jobs under ids that carry their kind in the high bits and a shared
 * counter below. Back-end jobs are posted to the process facade, front-end jobs as events whose
 * title holds id and command. killJob reads the kind back from the id to choose the same route.
 */
#include "QasAppJobs.h"

#include "JfsPLUGIN.h"
#include "JprLog.h"
#include "QbxPluginConstants.h"
#include "QasAppEvents.h"

namespace jelvan {

std::uint32_t QasJobCounter::next() {
    std::lock_guard<std::mutex> lock(mLock);
    const std::uint32_t n = mNext;
    mNext = n >= kJobCounterLast ? kJobCounterFirst : n + 1;
    return n;
}

// A value outside the range restarts at the first number.
void QasJobCounter::setNext(std::uint32_t n) {
    std::lock_guard<std::mutex> lock(mLock);
    mNext = n < kJobCounterFirst || n > kJobCounterLast ? kJobCounterFirst : n;
}

QasJobCounter& QasJobCounter::global() {
    static QasJobCounter* const counter = new QasJobCounter();
    return *counter;
}

std::uint32_t launchBackendJob(const std::string& command, const QasArgList& args, bool shell, bool wait,
                               const QasAnswerCB& callback) {
    // The counter stays below the kind bits, so OR keeps both parts intact: number 5 gives
    // 0xBE000005.
    const std::uint32_t jobId = kBackendJobKind | QasJobCounter::global().next();
    JfsPLUGIN::post2launchProc(jobId, command, args, shell, wait, callback);
    return jobId;
}

std::uint32_t launchFrontendJob(const std::string& command, const QasArgList& args, bool wait,
                                const QasAnswerCB& callback) {
    const std::uint32_t jobId = kFrontendJobKind | QasJobCounter::global().next();
    // The first line is the command and each argument follows as a line of its own, so arguments
    // need no quoting.
    QbxFrontends::Lines lines{command};
    lines.insert(lines.end(), args.begin(), args.end());
    QasFrontPort::get()->post2sendEventLines(kProcJobEventCategory, lines,
                                             QbxUtils::buildProcJobEvtTitle(jobId, wait ? 2 : 1), EAC_NONE, callback);
    return jobId;
}

int killJob(std::uint32_t jobId, const QasAnswerCB& callback) {
    if ((jobId & kJobKindMask) == kBackendJobKind) {
        JfsPLUGIN::post2killProc(jobId, callback);
        return 0;
    }
    // The event carries an empty callback, so the caller's is not called for a front-end job.
    QasFrontPort::get()->post2sendEventLines(kProcJobEventCategory, QbxFrontends::Lines{""},
                                             QbxUtils::buildProcJobEvtTitle(jobId, 3), EAC_NONE, QasAnswerCB());
    return 0;
}

}  // namespace jelvan
