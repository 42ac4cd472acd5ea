#pragma once
// The process jobs as the app plug-ins start and end them. A back-end job
// runs here, through the facade's process manager; a front-end job is asked
// of the attached front end as an event of category 7 whose title is the job
// id and the command ("0xfe000002::launch2wait").
//
// Job ids: 0xBE000000 | n for the back end, 0xFE000000 | n for the front
// end, n from one counter shared by both, 1 to 0xFFFFFE and round again.
#include <cstdint>
#include <mutex>
#include <string>

#include "QasProcMgr.h"
#include "QbxAsEvtMgr.h"

namespace jelvan {

class QasJobCounter {
public:
    // The next n: 1, 2, ... 0xFFFFFE, then 1 again.
    std::uint32_t next();
    // For tests: the n the next call hands out (taken modulo the range).
    void setNext(std::uint32_t n);
    // The one counter of the process.
    static QasJobCounter& global();

private:
    std::mutex mLock;
    std::uint32_t mNext = 1;
};

using QasAnswerCB = QbxAsEvtMgr::AnswerCB;

// The new job's id, whatever became of the launch (its callback hears that).
std::uint32_t launchBackendJob(const std::string& command, const QasArgList& args, bool shell, bool wait,
                               const QasAnswerCB& callback);
std::uint32_t launchFrontendJob(const std::string& command, const QasArgList& args, bool wait,
                                const QasAnswerCB& callback);
// A back-end job goes to the process manager (which answers the callback);
// any other id is asked of the front end as "killnow", one-way. Returns 0.
int killJob(std::uint32_t jobId, const QasAnswerCB& callback);

}  // namespace jelvan
