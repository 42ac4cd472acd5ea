#pragma once
// The common part of the load and save tasks: the retry schedule (a
// JscActionTimer over a timer of the services: attempts at 0, 1, 3, 7 and
// 15 s, expiry at 31 s) and the publication of the task's response.
#include <memory>

#include "JdbStoreServices.h"
#include "JdbTaskMgr.h"
#include "JscActionTimer.h"

namespace jelvan {

class JdbStoreTask : public JdbTask {
public:
    JdbStoreTask(const std::shared_ptr<const std::string>& taskId, JdbTaskMgr& mgr,
                 const std::shared_ptr<const JabDhtReq>& request, const JdbStoreServices& services);
    ~JdbStoreTask() override;

    // Starts the schedule, or restarts it from attempt 1 at once; false
    // (warned) when no timer can be made: the task then never sends.
    bool start_timedTask();
    // Ends the schedule: no further attempt, no expiry.
    void stop_timedTask();
    const JscActionTimer::Ptr& refTimer() const { return mqTimer; }

protected:
    std::weak_ptr<JdbStoreTask> mwSelf;
    const JdbStoreServices mServices;

private:
    struct Owner;
    std::shared_ptr<Owner> mqOwner;
    JscActionTimer::Ptr mqTimer;

    friend class JdbStoreTasks;
};

}  // namespace jelvan
