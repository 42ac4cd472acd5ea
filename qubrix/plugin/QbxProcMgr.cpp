/*
 * Starts programs as child processes, gives each a waiter thread that blocks until the child ends,
 * and carries that end back to the owner's thread. The template keeps the job table, while
 * QbxProcMgr keeps the callbacks and supplies reportAnswer and doneProc. A job passes from
 * launchProc to run_AndWait on its waiter, then to a task on the owner's thread where doneProc
 * runs the callback and doneJob drops the entry. The table has no lock, so calls that touch it
 * belong on that thread.
 */
#include "QbxProcMgr.h"

#include <new>
#include <vector>

#include "JprLog.h"
#include "QbxPluginConstants.h"
#include "detail/QbxChildProc.h"

namespace jelvan {

namespace {

std::string procJoinArgs(const QasArgList& args) {
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

std::string procBaseName(const std::string& command) {
    const std::string::size_type slash = command.rfind('/');
    return slash == std::string::npos ? command : command.substr(slash + 1);
}

}  // namespace

// ---- QasProcMgr<QbxProcMgr> ----------------------------------------------

template <class D>
QasProcMgr<D>::QasProcMgr() : mMaxJobs(kMaxRunningJobs) {}

template <class D>
QasProcMgr<D>::~QasProcMgr() {
    // All children are signalled before the first join, so their endings overlap instead of being
    // waited for one after another.
    for (auto& entry : mProcs) {
        const ProcInfoPtr& info = entry.second;
        if (info->child && info->child->killGroup())
            JLOG_INFO("job 0x%08x ('%s') killed at the end of the app services", info->mJobId, info->command);
    }
    // The waiters see their children end and finish; none waits for us.
    for (auto& entry : mProcs) {
        if (entry.second->waiter) entry.second->waiter->join();
    }
}

template <class D>
int QasProcMgr<D>::getJobPid(std::uint32_t jobId) const {
    auto it = mProcs.find(jobId);
    // An ended child stays in the table until doneJob runs; testing hasEnded keeps its process id,
    // which the system may reuse, from being returned.
    if (it == mProcs.end() || !it->second->child || it->second->child->hasEnded()) return 0;
    return static_cast<int>(it->second->child->getPid());
}

template <class D>
int QasProcMgr<D>::launchProc(std::uint32_t jobId, const std::string& command, const QasArgList& args, bool shell,
                              bool wait, std::uint32_t callbackId) {
    D* self = static_cast<D*>(this);
    JLOG_DEBUG("%s: %s", "launchProc", command + (args.empty() ? "" : " ") + procJoinArgs(args));
    // A command line given to a shell is a second language whose quoting
    // nobody checks: jobs run their program directly or not at all.
    if (shell) {
        JLOG_WARNING("refused to run a job through a shell: %s '%s'", command, procJoinArgs(args));
        self->reportAnswer(EAC_JOB_NOT_STARTED, callbackId);
        return -1;
    }
    // An id already in the table would leave a child nobody can kill.
    if (mProcs.count(jobId) != 0) {
        JLOG_ERROR("Duuplicated Job: 0x%08x (%s '%s')", jobId, command, procJoinArgs(args));
        self->reportAnswer(EAC_JOB_NOT_STARTED, callbackId);
        return -1;
    }
    // Table entries count, not live children: with a limit of 64 and 64 entries the next launch is
    // refused, even if one child has ended and its doneJob is still queued.
    if (mProcs.size() >= mMaxJobs) {
        JLOG_WARNING("too many jobs running (%d): %s '%s' not started", mProcs.size(), command, procJoinArgs(args));
        self->reportAnswer(EAC_JOB_NOT_STARTED, callbackId);
        return -1;
    }
    ProcInfoPtr info;
    try {
        info = std::make_shared<ProcInfo>();
    } catch (const std::bad_alloc&) {
        JLOG_WARNING("cannot create ProcInfo object");
        self->reportAnswer(EAC_JOB_NOT_STARTED, callbackId);
        return -1;
    }
    info->mJobId = jobId;
    info->callbackId = callbackId;
    info->waited = wait;
    info->command = command;
    info->ownerThread = mOwnerThread;
    // The thread is made before the child, so a failure here leaves no running process without a
    // waiter.
    try {
        info->waiter = JpsThread::create(kJobWaiterPrefix + command + "'");
    } catch (const std::exception&) {
        info->waiter.reset();
    }
    if (!info->waiter) {
        JLOG_WARNING("cannot create thread for '%s %s'", command, procJoinArgs(args));
        self->reportAnswer(EAC_JOB_NOT_STARTED, callbackId);
        return -1;
    }
    std::vector<std::string> argv;
    argv.push_back(procBaseName(command));
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    info->child = QbxChildProc::spawn(command, argv, error);
    if (!info->child) {
        JLOG_WARNING("cannot run service command: %s '%s' : %s", command, procJoinArgs(args), error);
        info->waiter->join();
        self->reportAnswer(EAC_JOB_NOT_STARTED, callbackId);
        return -1;
    }
    mProcs.emplace(jobId, info);
    // Every child is reaped; only a waited job's end is reported.
    info->waiter->post([owner = mOwner, info] { run_AndWait(owner, info); });
    if (!wait) self->reportAnswer(EAC_DONE, callbackId);
    return 0;
}

template <class D>
void QasProcMgr<D>::run_AndWait(std::weak_ptr<D> owner, ProcInfoPtr info) {
    const int status = info->child->waitEnd();
    const EventAnswerCode code = QbxChildProc::isCleanEnd(status) ? EAC_DONE : EAC_JOB_FAILED;
    // The manager is only ever touched (and so released) on its own thread,
    // never here: its end joins this thread.
    if (std::shared_ptr<JpsThread> thread = info->ownerThread.lock()) {
        const std::uint32_t jobId = info->mJobId;
        // An unwaited job was already answered at launch; the 0 keeps its callback from being run
        // a second time.
        const std::uint32_t callbackId = info->waited ? info->callbackId : 0;
        std::weak_ptr<QbxChildProc> child = info->child;
        thread->post([owner, jobId, callbackId, code, child] {
            std::shared_ptr<D> mgr = owner.lock();
            if (!mgr) return;
            // The callback runs before doneJob, so unless a kill removed it the job is still in
            // the table: launching the same id from the callback would be refused as a duplicate.
            if (callbackId != 0) mgr->doneProc(code, callbackId);
            mgr->doneJob(jobId, child.lock());
        });
    }
    info->waiter->resetDummyWork();
}

// The id alone does not identify a job: if job 5 is killed and 5 is launched again before the
// first waiter's task runs, the entry holds the new child and must stay.
template <class D>
void QasProcMgr<D>::doneJob(std::uint32_t jobId, const std::shared_ptr<QbxChildProc>& child) {
    auto it = mProcs.find(jobId);
    // A kill may have taken the entry already.
    if (it == mProcs.end() || it->second->child != child) return;
    ProcInfoPtr info = it->second;
    mProcs.erase(it);
    JLOG_DEBUG("job 0x%08x ('%s') has ended", jobId, info->command);
    if (info->waiter) info->waiter->join();
}

// A successful kill is told by the return value alone; callbackId is answered only when there was
// nothing to kill.
template <class D>
int QasProcMgr<D>::killProc(std::uint32_t jobId, std::uint32_t callbackId) {
    D* self = static_cast<D*>(this);
    auto it = mProcs.find(jobId);
    if (it == mProcs.end() || !it->second->child->killGroup()) {
        // Unknown, or already ended: its process id is no longer ours to signal.
        if (it != mProcs.end()) mProcs.erase(it);
        self->reportAnswer(EAC_NO_JOB_TO_KILL, callbackId);
        return 0;
    }
    // The waiter reaps the child and, for a waited job, reports its end.
    mProcs.erase(it);
    return 1;
}

// The template's members are defined in this source file, so they are instantiated here, after
// their definitions, for other units to link against.
template class QasProcMgr<QbxProcMgr>;

// ---- QbxProcMgr ----------------------------------------------------------

QbxProcMgr::Ptr QbxProcMgr::create(const std::shared_ptr<JpsThread>& thread) {
    Ptr mgr(new QbxProcMgr());
    // The weak self reference can only be set once a shared_ptr owns the object; without it the
    // tasks posted by run_AndWait and reportAnswer would find no manager and drop the answer.
    mgr->mOwner = mgr;
    mgr->mOwnerThread = thread;
    mgr->mAnsMgr = QbxAsEvtMgr::create();
    // The manager is returned even without its callback table: registerCB then gives 0 and jobs
    // run unanswered.
    if (!mgr->mAnsMgr) JLOG_ERROR("unable to create Async-Func Manager for backend App process");
    return mgr;
}

QbxProcMgr::~QbxProcMgr() = default;

std::uint32_t QbxProcMgr::registerCB(const AnswerCB& callback) {
    if (!callback || !mAnsMgr) return 0;
    return mAnsMgr->registerAnsCB(callback, EAC_NONE);
}

int QbxProcMgr::launchProc(std::uint32_t jobId, const std::string& command, const QasArgList& args, bool shell,
                           bool wait, const AnswerCB& callback) {
    return launchProc(jobId, command, args, shell, wait, registerCB(callback));
}

int QbxProcMgr::killProc(std::uint32_t jobId, const AnswerCB& callback) {
    return killProc(jobId, registerCB(callback));
}

int QbxProcMgr::doneProc(EventAnswerCode code, std::uint32_t callbackId) {
    if (!mAnsMgr) return -1;
    return mAnsMgr->executeAnsCB(callbackId, code);
}

void QbxProcMgr::reportAnswer(EventAnswerCode code, std::uint32_t callbackId) {
    // Job without a callback: there is nobody to tell.
    if (callbackId == 0) return;
    // Posting even from the owner's thread keeps a callback from running inside launchProc or
    // killProc. The weak reference lets the manager go while an answer is queued; that answer is
    // then dropped.
    std::weak_ptr<QbxProcMgr> owner = mOwner;
    if (!mOwnerThread) return;
    mOwnerThread->post([owner, code, callbackId] {
        if (Ptr mgr = owner.lock()) mgr->doneProc(code, callbackId);
    });
}

}  // namespace jelvan
