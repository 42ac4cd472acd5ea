#pragma once
// The checks of saves (QopSaveCheck: parse, putter, signature, times) on
// worker threads of their own, so that the node's thread reads the next
// saves and talks to the database while the signatures of the queued ones
// are verified. A save handed over gets a ticket; the node's thread takes
// the outcome with wait(), in whatever order it needs (the storing peer
// takes them in arrival order, so the order of effects does not change).
// Workers share nothing but the queue: each check reads only its own bytes.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QopSaveCheck.h"

namespace qbxop {

class QopSaveChecker {
public:
    struct Job {
        std::string hostIdTlv, datumTlv;
        std::int64_t nowUs = 0;
        // Written by a worker, read after wait() returned.
        int status = 0;
        QopCheckedDatum checked;
        bool done = false;
    };
    using Ticket = std::shared_ptr<Job>;

    explicit QopSaveChecker(unsigned workers);
    // Stops the workers once the queued checks are done.
    ~QopSaveChecker();
    QopSaveChecker(const QopSaveChecker&) = delete;
    QopSaveChecker& operator=(const QopSaveChecker&) = delete;

    Ticket submit(std::string hostIdTlv, std::string datumTlv, std::int64_t nowUs);
    // The check's status (kAckStored: passed, its datum in job.checked);
    // waits while a worker is on it.
    int wait(Job& job);

private:
    void work();

    std::mutex mMutex;
    std::condition_variable mQueued, mDone;
    std::deque<Ticket> mQueue;
    bool mStopping = false;
    std::vector<std::thread> mWorkers;
};

}  // namespace qbxop
