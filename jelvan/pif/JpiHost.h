#pragma once
// What the associations of this host ask of their surroundings (JscHostIf),
// on the "PIF Facade" thread: the configuration and clocks (JscConfigHost),
// timers of the one clock on the thread's event loop, the R1 caches of the own
// identities, the certificate service (made by the maker the stack's builder
// hands over, its answers posted to this event loop; a test may install
// another), and a worker thread of its own for puzzle searches, so that no R1
// blocks the PIF thread.
//
// The suites offered (in R1s, and accepted in I1/I2 exchanges) default to the
// configuration's; a test or bench may narrow them.
#include <array>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "JasClock.h"
#include "JipR1Cache.h"
#include "JpiSeams.h"
#include "JpsThread.h"
#include "JscConfigHost.h"
#include "JscI2Gate.h"
#include "JscPuzzleJob.h"

namespace jelvan {

class JpiHost : public JscConfigHost {
public:
    using Ptr = std::shared_ptr<JpiHost>;
    using SuiteSet = std::set<std::uint16_t>;

    // thread: the PIF thread, whose event loop runs the timers; empty suite
    // sets take the configuration's; an empty maker leaves the associations
    // without a certificate service; an empty clock is the process's.
    JpiHost(const std::shared_ptr<JpsThread>& thread, const SuiteSet& hipSuites = SuiteSet(),
            const SuiteSet& espSuites = SuiteSet(), const JpiCertServiceMaker& certService = JpiCertServiceMaker(),
            JasClock::Ptr clock = JasClock::Ptr());
    JpiHost(const JpiHost&) = delete;
    JpiHost& operator=(const JpiHost&) = delete;
    // Waits for a puzzle search under way (at most its cap) and ends the worker.
    ~JpiHost() override;

    std::uint32_t supportedHipXformsMask() const override;
    std::uint32_t supportedEspXformsMask() const override;
    // Made on first use for an identity and kept (an R1 is signed once per K and group).
    JipR1CacheSet::ConstPtr refR1CacheSet(const JipMyHostID& me) const override;
    // On the PIF thread; null once that thread is gone.
    JasClockTimer::Ptr makeTimer(JasClock::Callback call) override;
    JscCertIf* refCertService() override { return mCertService; }
    void setCertService(JscCertIf* service) { mCertService = service; }

    // The clock of the timers (the R1 caches' secrets too).
    std::int64_t monoUs() const override { return mqClock->monoUs(); }
    // Counted (PIF thread only); the refusal's line is the check's.
    void countRefusedPuzzle(const JipPacket& i2) override;
    // The budget of full I2 checks, per source and in all, on the PIF
    // thread's monotonic clock; a refusal is a logged drop (bounded).
    JscI2Gate::Verdict admitI2Check(const JipPacket& i2, const JtvVal_SOLUTION& solution) override;
    // What became of the I2s whose puzzle was looked at (PIF thread only):
    // refused for the puzzle, and the budget's verdicts and tables after it.
    struct I2Stats {
        std::uint64_t refusedPuzzles = 0;
        JscI2Gate::Counts gate;
        std::size_t sources = 0;
        std::size_t puzzles = 0;
    };
    I2Stats i2Stats() const;
    // The puzzle difficulty an R1 answering i1 offers: the identity's usual
    // one (0), or the harder one while full I2 checks are short or after
    // i1's source ran out of its own.
    std::uint8_t puzzleKFor(const JipPacket& i1);
    // Whom an inbound packet counts against: its IP address (any port), or
    // the sender HIT of one that came through the overlay.
    static std::string sourceKey(const JipPacket& packet);

    // Runs job->run() on the puzzle worker, then done() on the PIF thread (also
    // when the search threw). False when the job cannot be queued.
    bool solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job, const std::shared_ptr<JpsThread>& pifThread,
                     std::function<void()> done);

    const SuiteSet& refHipSuites() const { return mHipSuites; }
    const SuiteSet& refEspSuites() const { return mEspSuites; }
    const std::shared_ptr<boost::asio::io_context>& ioContext() const { return mqIo; }

private:
    // Weak: the host may be let go on the PIF thread itself.
    std::weak_ptr<JpsThread> mwThread;
    JasClock::Ptr mqClock;
    std::shared_ptr<boost::asio::io_context> mqIo;
    SuiteSet mHipSuites;
    SuiteSet mEspSuites;
    std::uint32_t mHipMask;
    std::uint32_t mEspMask;
    std::shared_ptr<JscCertIf> mqDefaultCert;
    JscCertIf* mCertService = nullptr;
    // R1 caches are read on the PIF thread only; the lock keeps a late caller
    // on another thread (a test, a dump) safe.
    mutable std::mutex mCacheLock;
    mutable std::map<std::array<std::uint8_t, JipHIT::kBytes>, JipR1CacheSet::ConstPtr> mR1Caches;
    // PIF thread only.
    JscI2Gate mI2Gate;
    std::uint64_t mRefusedPuzzles = 0;
    std::mutex mWorkerLock;
    std::shared_ptr<JpsThread> mqPuzzleWorker;
};

}  // namespace jelvan
