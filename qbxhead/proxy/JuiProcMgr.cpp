#include "JuiProcMgr.h"

#include <pthread.h>

#include <boost/filesystem/path.hpp>
#include <chrono>
#include <system_error>
#include <thread>

#include "JprLog.h"
#include "JprText.h"
#include "QbxFeConstants.h"
#include "QbxProcJob.h"
#include "detail/JuiChildProc.h"

namespace jelvan {

namespace {
// Whether two directory names are the same directory, told from the text
// alone: "x/./y/" is "x/y", but a ".." is never taken (through a symbolic
// link it leads elsewhere than its text says).
bool sameDir(const boost::filesystem::path& a, const boost::filesystem::path& b) {
    const auto plain = [](const boost::filesystem::path& p, boost::filesystem::path& out) {
        for (const boost::filesystem::path& part : p) {
            if (part == "..") return false;
            if (part != "." && !part.empty()) out /= part;
        }
        return true;
    };
    boost::filesystem::path x, y;
    return plain(a, x) && plain(b, y) && !x.empty() && x == y;
}
}  // namespace

JuiProcMgr::JuiProcMgr(const AnswerFunc& answer, const std::string& programDir)
    : mAnswer(answer), mProgramDir(programDir) {}

JuiProcMgr::~JuiProcMgr() = default;

JuiProcMgr::Ptr JuiProcMgr::create(const AnswerFunc& answer, const std::string& programDir) {
    Ptr mgr(new JuiProcMgr(answer, programDir));
    mgr->mSelf = mgr;
    return mgr;
}

void JuiProcMgr::toStream(std::ostream&) const {}

void JuiProcMgr::answer(EventAnswerCode code, std::int32_t eventId) const {
    if (mAnswer) mAnswer(code, eventId);
}

std::size_t JuiProcMgr::getNumJobs() const {
    std::lock_guard<std::mutex> g(mLock);
    return mJobs.size();
}

std::string JuiProcMgr::resolveJobProgram(const std::string& named) const {
    // The back end names a job program by its path in its own directory,
    // which is ours (we launch it from there). Only our own helpers are run,
    // and always from that directory: never a path a back end chose, nor
    // whatever a search of PATH would find (TigerVNC's own viewer does not
    // read our one-time password file).
    namespace fs = boost::filesystem;
    const fs::path path(named);
    const std::string base = path.filename().string();
    if (base != kJobVncViewer && base != kJobProxyBrowser) return std::string();
    const fs::path own(mProgramDir);
    if (path.has_parent_path() && !sameDir(path.parent_path(), own)) return std::string();
    return (own / base).string();
}

int JuiProcMgr::handleProcJobEvt(const std::string& title, const std::list<std::string>& lines,
                                 std::int32_t eventId) {
    const std::pair<std::uint32_t, int> job = QbxUtils::parseProcJobEvtTitle(title);
    if (lines.empty()) {
        JLOG_WARNING("Process command not found: %s", title);
        return -1;
    }
    reapEndedJobs();
    switch (job.second) {
        case PROC_JOB_LAUNCH2GO:
        case PROC_JOB_LAUNCH2WAIT: {
            // The back end names front-end jobs 0xFExxxxxx; anything else did
            // not come from it.
            if (!QbxUtils::isFrontendJobTitle(title)) {
                JLOG_WARNING("refused process job with a bad job id: %s", title);
                answer(EAC_JOB_FAILED, eventId);
                return 0;
            }
            const std::string program = resolveJobProgram(lines.front());
            if (program.empty()) {
                JLOG_WARNING("refused process job of unknown program '%s' (0x%08x)", lines.front(), job.first);
                answer(EAC_JOB_FAILED, eventId);
                return 0;
            }
            const std::vector<std::string> args(std::next(lines.begin()), lines.end());
            launchProc(job.first, program, args, false, job.second == PROC_JOB_LAUNCH2WAIT, eventId);
            return 0;
        }
        case PROC_JOB_KILLNOW:
            killProc(job.first, eventId);
            return 0;
        default:
            JLOG_WARNING("unknown AppProcJob command: %d", job.second);
            return 0;
    }
}

int JuiProcMgr::launchProc(std::uint32_t jobId, const std::string& program, const std::vector<std::string>& args,
                           bool shell, bool wait, std::int32_t eventId) {
    std::string cmdText = program;
    for (const std::string& a : args) cmdText += " " + a;
    JLOG_DEBUG("%s: %s", "launchProc", cmdText);
    if (shell) {
        JLOG_WARNING("cannot create ProcInfo object");
        answer(EAC_JOB_NOT_STARTED, eventId);
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mJobs.count(jobId) != 0) {
            JLOG_WARNING("Duuplicated Job: 0x%08x (%s '%s')", jobId, "launchProc", cmdText);
            answer(EAC_JOB_NOT_STARTED, eventId);
            return -1;
        }
    }
    const std::string name = boost::filesystem::path(program).filename().string();
    std::vector<std::string> argv;
    argv.push_back(name);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = 0;
    const int err = juiSpawnChild(program, argv, pid);
    if (err != 0) {
        JLOG_WARNING("cannot start '%s': %s (%d)", program, getStrError(err), err);
        answer(EAC_JOB_NOT_STARTED, eventId);
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(mLock);
        ProcInfo info;
        info.pid = pid;
        info.jobId = jobId;
        info.eventId = eventId;
        info.waited = wait;
        mJobs[jobId] = info;
    }
    if (!wait) {
        answer(EAC_DONE, eventId);
        return 0;
    }
    try {
        WPtr weak = mSelf;
        std::thread([weak, jobId, pid, eventId, name]() {
            const std::string threadName = "Thread for '" + name + "'";
            ::pthread_setname_np(::pthread_self(), threadName.substr(0, 15).c_str());
            JLOG_DEBUG("%s waits for job 0x%08x", threadName, jobId);
            // No reference is held while blocked: the manager may go meanwhile.
            const int end = juiWaitChild(pid);
            const EventAnswerCode code = end == 0 ? EAC_DONE : EAC_JOB_FAILED;
            if (Ptr self = weak.lock()) {
                {
                    std::lock_guard<std::mutex> g(self->mLock);
                    auto it = self->mJobs.find(jobId);
                    if (it != self->mJobs.end() && it->second.pid == pid) self->mJobs.erase(it);
                }
                self->answer(code, eventId);
            }
        }).detach();
    } catch (const std::system_error&) {
        JLOG_WARNING("cannot create thread for '%s %s'", program, cmdText);
        juiKillChild(pid);
        juiWaitChild(pid);
        {
            std::lock_guard<std::mutex> g(mLock);
            mJobs.erase(jobId);
        }
        answer(EAC_JOB_NOT_STARTED, eventId);
        return -1;
    }
    return 0;
}

int JuiProcMgr::killProc(std::uint32_t jobId, std::int32_t eventId) {
    ProcInfo info;
    {
        std::lock_guard<std::mutex> g(mLock);
        auto it = mJobs.find(jobId);
        if (it == mJobs.end()) {
            JLOG_NOTICE("no process job to kill: 0x%08x", jobId);
            info.pid = 0;
        } else {
            info = it->second;
            mJobs.erase(it);
        }
    }
    if (info.pid == 0) {
        answer(EAC_NO_JOB_TO_KILL, eventId);
        return 0;
    }
    endJobGroup(info.pid, !info.waited);
    return 1;
}

void JuiProcMgr::endJobGroup(pid_t pid, bool reap) {
    // Asked first: the launcher forwards the request to its browser and
    // removes the profile; what is still there after the grace is killed.
    // A job that is waited for is reaped (and answered) by its waiter.
    juiTermChild(pid);
    const auto finish = [pid, reap]() {
        bool leaderGone = !reap;
        for (int waitedMs = 0; waitedMs < kJobEndGraceMs; waitedMs += kJobEndPollMs) {
            if (!leaderGone) leaderGone = juiChildEnded(pid) == 1;
            if (leaderGone && !juiChildGroupLeft(pid)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(kJobEndPollMs));
        }
        juiKillChild(pid);
        if (!leaderGone) juiWaitChild(pid);
    };
    try {
        std::thread(finish).detach();
    } catch (const std::system_error&) {
        JLOG_WARNING("cannot create thread to end job process %d: killed at once", static_cast<int>(pid));
        juiKillChild(pid);
        if (reap) juiWaitChild(pid);
    }
}

void JuiProcMgr::reapEndedJobs() {
    std::lock_guard<std::mutex> g(mLock);
    for (auto it = mJobs.begin(); it != mJobs.end();) {
        if (!it->second.waited && juiChildEnded(it->second.pid) == 1) {
            it = mJobs.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace jelvan
