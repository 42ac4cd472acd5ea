// The blocking calls: a thread other than the facade's waits on a result
// pipe for the status of a put or of the removal of its own datums.
#include "JfsDhtCmd.h"

namespace jelvan {

namespace {

bool onFacadeThreadNow() {
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    return thread && thread->isCurrentThread();
}

// The status delivered to the pipe, or 9 when none came in time: a wait that
// runs out is never mistaken for a success.
PipeTObj<int>::Ptr makeStatusPipe() {
    PipeTObj<int>::Ptr qRetCodePipe = PipeTObj<int>::create(kJdbStatusNoAnswer);
    JPR_FA(qRetCodePipe!=0, "unable to create pipe for return code.");
    return qRetCodePipe;
}

// Starts an operation with a callback that writes its status into a pipe
// and waits for that status at most waitSec. A start that was not posted
// will never answer: its negative result comes back at once.
int waitForStatus(const std::function<int(const JfsDhtCmd::StatusCBPtr&)>& start, int waitSec) {
    const PipeTObj<int>::Ptr pipe = makeStatusPipe();
    auto cb = JdbStatusCB::create(JfsDhtCmd::sgetWorkThrdPtr(),
                                  [pipe](int status) { JfsDhtCmd::done_Save(status, pipe); });
    const int rc = start(cb);
    if (rc < 0) return rc;
    return pipe->read(waitSec);
}

}  // namespace

void JfsDhtCmd::done_Save(int status, const PipeTObj<int>::Ptr& pipe) {
    if (pipe) pipe->write(status);
}

int JfsDhtCmd::waitedPut(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                         const std::string& annex, std::int32_t nonce, std::uint32_t ttlSec, int waitSec) {
    if (onFacadeThreadNow()) {
        JLOG_WARNING("cannot call waitedPut() in the same thread as JfsDhtCmd dispatcher thread, which would result "
                     "in deadlock !!!");
        return kJdbStatusDeadlock;
    }
    return waitForStatus(
        [&](const StatusCBPtr& cb) { return put(putter, key, value, std::string(), nonce, annex, ttlSec, cb); },
        waitSec);
}

int JfsDhtCmd::waitedRemoveAllGotBySelf(const JdbHitCPtr& myHit, const std::string& key, const StrCPtr& cTime,
                                        std::int32_t ttlSec, int waitSec) {
    if (onFacadeThreadNow()) {
        JLOG_WARNING("cannot call waitedRemoveAllGotBySelf() in the same thread as JfsDhtCmd dispatcher thread, which "
                     "would result in deadlock");
        return kJdbStatusDeadlock;
    }
    return waitForStatus([&](const StatusCBPtr& cb) { return removeAllGotBySelf(myHit, key, cTime, ttlSec, cb); },
                         waitSec);
}

}  // namespace jelvan
