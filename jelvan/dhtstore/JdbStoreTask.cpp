/*
 * Runs the retry schedule of a store task. A timer calls the Owner, which locks its weak pointer
 * and hands the call on if the task still lives. start_timedTask copies mwSelf into the Owner when
 * it first makes the timer, so mwSelf must be set before that call.
 */
#include "JdbStoreTask.h"

#include "JdbStoreConstants.h"
#include "JprLog.h"
#include "JprText.h"

namespace jelvan {

// The timer calls back through this small owner, which holds the task weakly.
struct JdbStoreTask::Owner : JscActionOwner {
    std::weak_ptr<JdbStoreTask> task;
    void timedAction(int attempt) override {
        // The task counts its attempts one higher than the timer does: timer attempt 0 is task
        // attempt 1.
        if (const auto t = task.lock()) t->timedAction(attempt + 1);
    }
    void expiredAction() override {
        if (const auto t = task.lock()) t->expiredAction();
    }
};

JdbStoreTask::JdbStoreTask(const std::shared_ptr<const std::string>& taskId, JdbTaskMgr& mgr,
                           const std::shared_ptr<const JabDhtReq>& request, const JdbStoreServices& services)
    : JdbTask(taskId, mgr, request), mServices(services) {}

JdbStoreTask::~JdbStoreTask() {
    if (mqTimer) mqTimer->clear();
}

bool JdbStoreTask::start_timedTask() {
    if (!mqTimer) {
        mqOwner = std::make_shared<Owner>();
        mqOwner->task = mwSelf;
        mqTimer = JscActionTimer::create(mServices.makeTimer, mServices.retryFirstMs, kJdbRetryLastAttempt, mqOwner);
        if (!mqTimer) {
            JLOG_WARNING("unable to create Jdb Task Timer (0x%08x/%s).\n",
                         static_cast<unsigned>(mqJabReq ? mqJabReq->getJOID() : -1),
                         binUChar2hexStr(reinterpret_cast<const unsigned char*>(refTaskIdStrPtr()->data()), refTaskIdStrPtr()->size()));
            return false;
        }
    }
    mqTimer->setAttempts(-1);
    // The local copy keeps the timer alive through the call, even if a callback lets go of the
    // task and with it mqTimer.
    const JscActionTimer::Ptr keep = mqTimer;
    return keep->timed_action(mServices.retryFirstMs);
}

void JdbStoreTask::stop_timedTask() {
    if (mqTimer) mqTimer->clear();
}

}  // namespace jelvan
