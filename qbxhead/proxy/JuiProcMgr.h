#pragma once
// The front end's process jobs: programs that the back end asks the front
// end to run in the user's session (the remote-desktop viewer, the proxy
// browser launcher). Events of category 7 carry a title "<job id>::<command>"
// and lines (program, then one argument a line); each job is answered with a
// done event. Only the known job programs are ever run, and only for job ids
// of the front end's form; anything else is refused and answered as failed.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "JcsTypes.h"

namespace jelvan {

class JuiProcMgr {
public:
    using Ptr = std::shared_ptr<JuiProcMgr>;
    using WPtr = std::weak_ptr<JuiProcMgr>;
    // Sends a done event (the proxy's post2doneEvent); id 0 sends nothing.
    using AnswerFunc = std::function<void(EventAnswerCode, std::int32_t)>;

    // programDir: where the front end's own helper programs lie.
    static Ptr create(const AnswerFunc& answer, const std::string& programDir);

    JuiProcMgr(const JuiProcMgr&) = delete;
    JuiProcMgr& operator=(const JuiProcMgr&) = delete;
    // Running programs are left running.
    virtual ~JuiProcMgr();

    // 0 handled or ignored, -1 the event had no lines. On the proxy thread.
    int handleProcJobEvt(const std::string& title, const std::list<std::string>& lines, std::int32_t eventId);

    // 0 started (or refused and answered), -1 not started (answered 0x80000003).
    virtual int launchProc(std::uint32_t jobId, const std::string& program, const std::vector<std::string>& args,
                           bool shell, bool wait, std::int32_t eventId);
    // 1 ended (its process group asked to end, killed after a grace); 0 no
    // such job (answered 0x80000006).
    virtual int killProc(std::uint32_t jobId, std::int32_t eventId);
    virtual void toStream(std::ostream& os) const;

    // The path to run for a program named in an event: our own helper of that
    // name in programDir, when the event names it bare or by its path in
    // programDir; empty for anything else.
    std::string resolveJobProgram(const std::string& named) const;
    std::size_t getNumJobs() const;

private:
    struct ProcInfo {
        pid_t pid = 0;
        std::uint32_t jobId = 0;
        std::int32_t eventId = 0;
        bool waited = false;
    };

    JuiProcMgr(const AnswerFunc& answer, const std::string& programDir);
    // Drops the jobs not waited for whose program has ended on its own.
    void reapEndedJobs();
    void waitForJob(std::uint32_t jobId, pid_t pid, std::int32_t eventId, const std::string& name);
    // Ends a job's process group: asked, then killed after a grace, on a
    // thread of its own; reap: the leader is reaped there too.
    static void endJobGroup(pid_t pid, bool reap);
    void answer(EventAnswerCode code, std::int32_t eventId) const;

    AnswerFunc mAnswer;
    std::string mProgramDir;
    mutable std::mutex mLock;  // the table: the proxy thread and the waiters
    std::map<std::uint32_t, ProcInfo> mJobs;
    WPtr mSelf;
};

}  // namespace jelvan
