/*
 * Runs the helper program on one TAP interface in a thread of its own, again and again, until it
 * succeeds, refuses or is stopped. The thread works on copies and on a shared Run, not on the
 * client object, so it can outlive its owner. Stopping goes through that Run: the flag ends the
 * pause between runs, and terminating the child ends a run in progress. The exit status and the
 * helper's standard error together decide whether another run follows.
 */
#include "JviDhcpClient.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include <boost/filesystem/path.hpp>
#include <condition_variable>
#include <mutex>

#include "JprLog.h"
#include "JprText.h"
#include "JpsPaths.h"
#include "JviHelperText.h"
#include "JviTapConstants.h"
#include "detail/JviChildRun.h"
#include "detail/JviErrFile.h"

namespace jelvan {

// What the client's thread and its owner share: the owner's stop, seen by
// the pause between runs and by the run in progress.
struct JviDhcpClient::Run {
    std::mutex lock;
    std::condition_variable wake;
    bool stopped = false;
    JviChildRun child;
};

namespace {

std::string statusText(int status) {
    // The signal case comes first because WEXITSTATUS has a meaning just for a normal exit.
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

JviDhcpClient::Ptr JviDhcpClient::create(const JipHIT::ConstPtr& ownHit, const std::string& tapName,
                                         RefusedFn refused) {
    Ptr client = std::make_shared<JviDhcpClient>(ownHit, tapName);
    client->mThread = JpsThread::create("dhcp client thread");
    if (!client->mThread) {
        JLOG_RETURN_ERROR("unable to create dhpc client thread");
        return Ptr();
    }
    std::shared_ptr<Run> run = client->mRun;
    const std::string path = getStrDhcpClientPath();
    client->mThread->post([run, path, tapName, refused] { my_main(run, path, tapName, refused); });
    return client;
}

JviDhcpClient::JviDhcpClient(const JipHIT::ConstPtr& ownHit, const std::string& tapName)
    : mOwnHit(ownHit), mTapName(tapName), mRun(std::make_shared<Run>()) {}

// The flag is set under the lock, so the pause cannot miss it between testing its predicate and
// going to sleep. The child is terminated before the join, which would otherwise last as long as
// the helper does. The thread itself can get here when the refusal callback drops the last
// reference.
JviDhcpClient::~JviDhcpClient() {
    {
        std::lock_guard<std::mutex> lock(mRun->lock);
        mRun->stopped = true;
    }
    mRun->child.terminate();
    mRun->wake.notify_all();
    if (mThread) {
        if (mThread->isCurrentThread()) {
            mThread->resetDummyWork();  // a thread never waits for its own end
        } else {
            mThread->join();
        }
    }
}

std::uint32_t JviDhcpClient::retryDelayMs(unsigned failures) {
    std::uint32_t delay = kDhcpRetryFirstMs;
    // One failure gives kDhcpRetryFirstMs, three give four times that, up to the bound. Ending the
    // loop at the bound keeps the doubling from overflowing after many failures.
    for (unsigned i = 1; i < failures && delay < kDhcpRetryMaxMs; ++i) delay *= 2;
    return delay < kDhcpRetryMaxMs ? delay : kDhcpRetryMaxMs;
}

std::string JviDhcpClient::getStrDhcpClientPath() { return (JpsUtils::getExeDirPath() / kDhcpHelperName).string(); }

std::string JviDhcpClient::refusalIn(const std::string& stderrText) { return JviHelperText::ourLines(stderrText); }

void JviDhcpClient::my_main(const std::shared_ptr<Run>& run, const std::string& path, const std::string& tapName,
                            const RefusedFn& refused) {
    JviErrFile errFile;
    // The count includes the run about to start, so the first failure already pauses for the first
    // delay.
    for (unsigned failures = 1;; ++failures) {
        int status = 0;
        if (run->child.start({path, tapName}, errFile.fd()) != 0) {
            if (errno == ECANCELED) return;
            JLOG_WARNING("DHCP client: cannot run %s for %s: %s", path, tapName, getStrError(errno));
        } else if (run->child.wait(&status) != 0) {
            JLOG_WARNING("DHCP client: waiting for %s failed: %s", path, getStrError(errno));
        } else {
            const std::string said = errFile.takeText(kHelperErrReadMax);
            for (const std::string& line : JviHelperText::lines(said)) JLOG_INFO("DHCP client: %s", line);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                JLOG_INFO("DHCP client: %s set a lease on %s", path, tapName);
                return;
            }
            {
                // Tested before the refusal, so that a run ended by the destructor is neither
                // logged as a failure nor reported to the callback.
                std::lock_guard<std::mutex> lock(run->lock);
                if (run->stopped) return;
            }
            const std::string refusal = refusalIn(said);
            if (!refusal.empty()) {
                // Another run would meet the same refusal until the session's time ran out.
                JLOG_ERROR("DHCP client: %s for %s refused (%s): %s", path, tapName, statusText(status), refusal);
                // Called without the lock, since a callback that destroys the client enters the
                // destructor, which takes it.
                if (refused) refused("the DHCP helper failed on " + tapName + ": " + refusal);
                return;
            }
            JLOG_WARNING("DHCP client: %s for %s failed (%s); next run in %u ms", path, tapName, statusText(status),
                         retryDelayMs(failures));
        }
        std::unique_lock<std::mutex> lock(run->lock);
        // A stop set before the wait begins returns at once; a timeout yields false and leads to
        // the next run.
        if (run->wake.wait_for(lock, std::chrono::milliseconds(retryDelayMs(failures)), [&] { return run->stopped; })) {
            return;
        }
    }
}

}  // namespace jelvan
