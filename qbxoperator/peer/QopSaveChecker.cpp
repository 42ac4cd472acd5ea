/*
 * Runs checkSave on worker threads, or in the caller's thread when there are none. A job travels
 * from submit through the queue to a worker, and its outcome is collected with wait. One mutex
 * guards the queue, the stop flag and the outcomes written by workers.
 */
#include "QopSaveChecker.h"

#include <exception>

#include "JprLog.h"
#include "QopConstants.h"

namespace qbxop {

QopSaveChecker::QopSaveChecker(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) mWorkers.emplace_back([this] { work(); });
}

QopSaveChecker::~QopSaveChecker() {
    {
        std::lock_guard<std::mutex> g(mMutex);
        // Set under the mutex so that a worker about to sleep cannot miss the wake-up, which would
        // leave join waiting forever.
        mStopping = true;
    }
    mQueued.notify_all();
    for (std::thread& t : mWorkers) t.join();
}

QopSaveChecker::Ticket QopSaveChecker::submit(std::string hostIdTlv, std::string datumTlv, std::int64_t nowUs) {
    auto job = std::make_shared<Job>();
    job->hostIdTlv = std::move(hostIdTlv);
    job->datumTlv = std::move(datumTlv);
    job->nowUs = nowUs;
    if (mWorkers.empty()) {
        job->status = checkSave(job->hostIdTlv, job->datumTlv, job->nowUs, job->checked);
        job->done = true;
        return job;
    }
    {
        std::lock_guard<std::mutex> g(mMutex);
        mQueue.push_back(job);
    }
    mQueued.notify_one();
    return job;
}

int QopSaveChecker::wait(Job& job) {
    std::unique_lock<std::mutex> g(mMutex);
    mDone.wait(g, [&] { return job.done; });
    return job.status;
}

void QopSaveChecker::work() {
    std::unique_lock<std::mutex> g(mMutex);
    for (;;) {
        mQueued.wait(g, [this] { return mStopping || !mQueue.empty(); });
        // Awake with an empty queue means stopping, so queued jobs are finished before a worker
        // leaves.
        if (mQueue.empty()) return;
        Ticket job = std::move(mQueue.front());
        mQueue.pop_front();
        // The check runs unlocked into a local result, so other workers and submit can proceed
        // meanwhile.
        g.unlock();
        QopCheckedDatum checked;
        int status = kAckBadDatum;
        // A throw here would end the node: a save that cannot be read is refused.
        try {
            status = checkSave(job->hostIdTlv, job->datumTlv, job->nowUs, checked);
        } catch (const std::exception& e) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "save refused: %s", e.what());
            checked = QopCheckedDatum();
        }
        g.lock();
        job->status = status;
        job->checked = std::move(checked);
        job->done = true;
        // Waiters share one condition but want different jobs; waking just one could wake the
        // wrong one.
        mDone.notify_all();
    }
}

}  // namespace qbxop
