/*
 * Keeps what the associations of a host share, and limits the costly work their peers can cause.
 * The puzzle difficulty offered for an I1 comes from the same budget that I2s are charged to,
 * under the same source key. A puzzle to solve goes to a worker thread, and its answer returns as
 * a post to the PIF thread. The R1 caches and the worker are made on first use, each under its own
 * lock.
 */
#include "JpiHost.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>

#include "JhcSuites.h"
#include "JprConfig.h"
#include "JprLog.h"
#include "JscConstants.h"

namespace jelvan {

namespace {

// A non-empty given set replaces the configured one whole; the two are not merged. With {2} given
// and {2, 4} configured the result is {2}; with nothing given it is {2, 4}.
JpiHost::SuiteSet orConfigured(const JpiHost::SuiteSet& given, const JprConfig::XformSet& configured) {
    if (!given.empty()) return given;
    return JpiHost::SuiteSet(configured.begin(), configured.end());
}

}  // namespace

// The masks are computed from mHipSuites and mEspSuites, so those members must stay declared
// before them.
JpiHost::JpiHost(const std::shared_ptr<JpsThread>& thread, const SuiteSet& hipSuites, const SuiteSet& espSuites,
                 const JpiCertServiceMaker& certService, JasClock::Ptr clock)
    : mwThread(thread),
      mqClock(clock ? std::move(clock) : JasSysClock::create()),
      mqIo(thread ? thread->getIoServicePtr() : std::shared_ptr<boost::asio::io_context>()),
      mHipSuites(orConfigured(hipSuites, JprConfig::refSupportedHipXformsSet())),
      mEspSuites(orConfigured(espSuites, JprConfig::refSupportedEspXformsSet())),
      mHipMask(JhcSuites::maskOf(mHipSuites)),
      mEspMask(JhcSuites::maskOf(mEspSuites)) {
    JPR_FA(mqIo!=0, "no event loop for the associations.\n");
    if (!certService) return;
    // Look-up answers come back on this event loop; once it is gone they are dropped.
    std::weak_ptr<boost::asio::io_context> weakIo = mqIo;
    // The locked pointer holds the loop through the post. False tells the service that the job was
    // not queued.
    mqDefaultCert = certService([weakIo](std::function<void()> job) {
        const std::shared_ptr<boost::asio::io_context> io = weakIo.lock();
        if (!io || io->stopped()) return false;
        boost::asio::post(*io, std::move(job));
        return true;
    });
    // A plain pointer: setCertService() changes only this one, while mqDefaultCert goes on owning
    // the service made here.
    mCertService = mqDefaultCert.get();
}

JpiHost::~JpiHost() {
    std::shared_ptr<JpsThread> worker;
    {
        // The worker is taken out under the lock but joined after its release, so a long search
        // does not hold mWorkerLock.
        std::lock_guard<std::mutex> g(mWorkerLock);
        worker.swap(mqPuzzleWorker);
    }
    // A thread cannot join itself, so the join is skipped when the host ends on the worker.
    if (worker && !worker->isCurrentThread()) worker->join();
}

std::uint32_t JpiHost::supportedHipXformsMask() const { return mHipMask; }

std::uint32_t JpiHost::supportedEspXformsMask() const { return mEspMask; }

JipR1CacheSet::ConstPtr JpiHost::refR1CacheSet(const JipMyHostID& me) const {
    const JipHIT::ConstPtr& hit = me.refHITPtr();
    if (!hit) return {};
    // Held while a set is made as well, so two callers cannot both make one for the same identity.
    std::lock_guard<std::mutex> g(mCacheLock);
    auto it = mR1Caches.find(hit->bytes());
    if (it != mR1Caches.end()) return it->second;
    // The caches keep the identity: take the index's shared copy of it.
    const JipMyHostID::ConstPtr owner = JipMyHostID::find(hit);
    if (!owner) return {};
    // Besides the identity's own K, the harder puzzle offered while full I2
    // checks are short.
    JipR1CacheSet::ConstPtr made = JipR1CacheSet::create(owner, mHipSuites, mEspSuites, {kI2RaisedPuzzleK});
    // A failure is not stored: the next call for this identity tries again.
    if (!made) {
        JLOG_ERROR("no R1 caches for %s", to_string(*hit));
        return {};
    }
    mR1Caches.emplace(hit->bytes(), made);
    return made;
}

JasClockTimer::Ptr JpiHost::makeTimer(JasClock::Callback call) {
    const std::shared_ptr<JpsThread> thread = mwThread.lock();
    return thread ? mqClock->makeTimer(thread, std::move(call)) : JasClockTimer::Ptr();
}

std::string JpiHost::sourceKey(const JipPacket& packet) {
    if (const JioAddr::Ptr& from = packet.refSrcAddrPtr()) return from->getAddress().to_string();
    return "HIT " + (packet.refSndrHITPtr() ? to_string(*packet.refSndrHITPtr()) : std::string("NULL"));
}

JscI2Gate::Verdict JpiHost::admitI2Check(const JipPacket& i2, const JtvVal_SOLUTION& solution) {
    const std::string source = sourceKey(i2);
    const JipHIT::ConstPtr& sender = i2.refSndrHITPtr();
    const JscI2Gate::Verdict v =
        mI2Gate.admit(source,
                      JscI2Gate::puzzleKey(sender ? sender->data() : nullptr, solution.getK(),
                                           solution.getOpaqueLE(), solution.getI()),
                      mqClock->monoUs());
    if (v != JscI2Gate::Verdict::kAdmit) {
        JLOG_DROP(JLL_NOTICE, source, "I2 from %s (HIT %s) dropped before its Diffie-Hellman: %s", source,
                  sender ? to_string(*sender) : std::string("NULL"), JscI2Gate::text(v));
    }
    return v;
}

void JpiHost::countRefusedPuzzle(const JipPacket& i2) {
    (void)i2;
    ++mRefusedPuzzles;
}

JpiHost::I2Stats JpiHost::i2Stats() const {
    I2Stats s;
    s.refusedPuzzles = mRefusedPuzzles;
    s.gate = mI2Gate.counts();
    s.sources = mI2Gate.trackedSources();
    s.puzzles = mI2Gate.trackedPuzzles();
    return s;
}

// The raised K must be one that refR1CacheSet() makes caches for, so both use kI2RaisedPuzzleK.
std::uint8_t JpiHost::puzzleKFor(const JipPacket& i1) {
    return mI2Gate.raised(sourceKey(i1), mqClock->monoUs()) ? kI2RaisedPuzzleK : 0;
}

bool JpiHost::solvePuzzle(const std::shared_ptr<JscPuzzleJob>& job, const std::shared_ptr<JpsThread>& pifThread,
                          std::function<void()> done) {
    if (!job || !pifThread) return false;
    std::shared_ptr<JpsThread> worker;
    {
        std::lock_guard<std::mutex> g(mWorkerLock);
        // If create() gives nothing, the member stays empty and a later call tries again.
        if (!mqPuzzleWorker) mqPuzzleWorker = JpsThread::create("PIF Puzzle Worker");
        worker = mqPuzzleWorker;
    }
    if (!worker) return false;
    return worker->post([job, pifThread, done = std::move(done)]() {
               try {
                   job->run();
               } catch (const std::exception& e) {
                   // The machine still gets its answer: a job without a solution.
                   JLOG_ERROR("puzzle search failed: %s", e.what());
               }
               // Outside the try, so it is also reached after a caught exception. The captured
               // pointers keep the job and the thread until then.
               pifThread->post(done);
           }) == 0;
}

}  // namespace jelvan
