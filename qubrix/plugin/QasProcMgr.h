#pragma once
// The back end's process jobs: programs that the app plug-ins start for a
// session (the VNC server, the SOCKS proxy), keyed by job id.
//
// Each job is a child of ours, started directly (a shell is refused), and
// has a waiter thread ("Thread for '<program>'") that reaps it: a job that
// is waited for reports its end to its answer callback (1 a clean end,
// 0x80000004 a failure or a signal), one that is not only records it. An
// ended job leaves the table, so a later kill of its id is answered
// 0x80000006 and signals nothing; a kill signals only a child that is still
// ours. The manager's end kills every job still running, so no server of a
// session outlives the app services.
//
// Everything but the waiters runs on the owner's thread (the "PLUGIN
// facade"); a waiter touches only its child and posts to that thread.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "JcsTypes.h"
#include "JpsThread.h"

namespace jelvan {

class QbxChildProc;
using QasArgList = std::list<std::string>;

// D reports an answer for a callback id with D::reportAnswer(code, id),
// from any thread.
template <class D>
class QasProcMgr {
public:
    struct ProcInfo {
        std::shared_ptr<QbxChildProc> child;
        std::uint32_t mJobId = 0;
        std::uint32_t callbackId = 0;
        bool waited = false;
        std::string command;
        std::shared_ptr<JpsThread> waiter;  // reaps the child
        std::weak_ptr<JpsThread> ownerThread;
    };
    using ProcInfoPtr = std::shared_ptr<ProcInfo>;

    QasProcMgr(const QasProcMgr&) = delete;
    QasProcMgr& operator=(const QasProcMgr&) = delete;
    // Kills the jobs that still run and waits for their waiters.
    virtual ~QasProcMgr();

    // 0 started; -1 not started (0x80000003 reported for the callback id).
    virtual int launchProc(std::uint32_t jobId, const std::string& command, const QasArgList& args, bool shell,
                           bool wait, std::uint32_t callbackId);
    // 1 killed; 0 no such job running (0x80000006 reported for the callback id).
    virtual int killProc(std::uint32_t jobId, std::uint32_t callbackId);
    virtual void toStream(std::ostream&) const {}

    std::size_t getNumJobs() const { return mProcs.size(); }
    // How many jobs may run at once; more are refused as not started.
    void setMaxJobs(std::size_t n) { mMaxJobs = n; }
    // The process id of a running job, 0 when there is none.
    int getJobPid(std::uint32_t jobId) const;

protected:
    QasProcMgr();

    // On the waiter thread: reaps the child and reports its end.
    static void run_AndWait(std::weak_ptr<D> owner, ProcInfoPtr info);
    // On the owner's thread, once a job's child has been reaped.
    void doneJob(std::uint32_t jobId, const std::shared_ptr<QbxChildProc>& child);

    std::weak_ptr<D> mOwner;
    std::shared_ptr<JpsThread> mOwnerThread;

private:
    std::map<std::uint32_t, ProcInfoPtr> mProcs;
    std::size_t mMaxJobs;
};

}  // namespace jelvan
