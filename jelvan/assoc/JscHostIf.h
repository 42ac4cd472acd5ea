#pragma once
// What an association asks of its surroundings beyond its own link: the
// clocks, the configuration, the own identity's R1 caches, timers and the
// host-certificate service. All calls come from the association's thread
// ("PIF Facade") and must not block on that thread's own work.
//
// JscConfigHost implements the configuration and clock parts from JprConfig;
// the packet interface completes it with timers, R1 caches and (once it
// exists) the certificate service. Tests give their own, stepped clock.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "JasClock.h"
#include "JioAddr.h"
#include "JipHIT.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JipR1Cache.h"
#include "JipPacket.h"
#include "JscI2Gate.h"
#include "JscTimers.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_SOLUTION.h"

namespace jelvan {

// The host-certificate service (the "JCERT thread"), as the association uses it.
class JscCertIf {
public:
    using Datums = std::list<JtvVal_DHT_DATUM::ConstPtr>;
    using DatumsPtr = std::shared_ptr<Datums>;
    // networkOk false: the look-up timed out or failed (datums empty);
    // networkOk true: datums holds what the DHT returned (possibly nothing).
    using FetchDone = std::function<void(bool networkOk, const DatumsPtr& datums)>;

    virtual ~JscCertIf() = default;
    // Whether datum is a valid host certificate of peerHIT signed by signer:
    // its expiry in microseconds on the network epoch clock (> 0), or <= 0
    // when it is not (-1: the service is not running, -2 invalid, -3 no signer).
    virtual std::int64_t examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& peerHIT,
                                           const JipHostID::ConstPtr& signer) = 0;
    // Starts the DHT look-up of the certificate datums that signerHIT put for
    // peerHIT; done runs later, once, on the association's thread. False when
    // the look-up cannot be started (done never runs).
    virtual bool fetchJCertDatums(const JipHIT::ConstPtr& peerHIT, const JipHIT::ConstPtr& signerHIT,
                                  FetchDone done) = 0;
};

class JscHostIf {
public:
    virtual ~JscHostIf() = default;

    // Wall clock, microseconds since 1970 UTC (address lifetimes).
    virtual std::int64_t wallClockUs() const = 0;
    // Monotonic microseconds: the periods of the R1 caches' secrets.
    virtual std::int64_t monoUs() const = 0;
    // A random number that spreads the idle timers. It must not follow the
    // clock: two ends that arm their idle timers a moment apart would then
    // always draw the same order, and one end would send every heartbeat.
    virtual std::uint32_t randomNumber() = 0;
    // The network epoch clock (JprConfig::getUSecSinceEpoch): EPOCH_TIME and
    // certificate expiries.
    virtual std::int64_t epochNowUs() const = 0;
    // Moves the network epoch so that it reads deltaUs later; false when nothing moved.
    virtual bool updateEpochTime(std::int64_t deltaUs) = 0;
    // The largest epoch step to believe now: until the first adoption the
    // clock counts from its own start and the first step may be large (the
    // configuration bounds it); after that, kEpochMaxStepUs.
    virtual std::int64_t maxEpochStepUs() const = 0;
    // Whether the configuration names this peer as a seed or server, the only
    // peers whose EPOCH_TIME is believed.
    virtual bool isEpochAuthority(const JipHIT& peer) const = 0;

    virtual bool hasJCertCheck() const = 0;
    virtual bool isNotBehindNATs() const = 0;
    // The own physical transport addresses (possibly empty).
    virtual JioAddr::QListPtr getMyPhyAddrQs() const = 0;
    // Supported suites as masks, bit n for suite n.
    virtual std::uint32_t supportedHipXformsMask() const = 0;
    virtual std::uint32_t supportedEspXformsMask() const = 0;

    // The R1 caches of an own identity, which issued the puzzles an I2 answers; empty when none.
    virtual JipR1CacheSet::ConstPtr refR1CacheSet(const JipMyHostID& me) const = 0;
    // A timer whose call runs on the association's thread (JasClock's
    // contract); null when none can be made.
    virtual JasClockTimer::Ptr makeTimer(JasClock::Callback call) = 0;
    // The certificate service, or null while none runs.
    virtual JscCertIf* refCertService() = 0;
    // An I2 refused for its puzzle (not issued to its source, for its HITs or
    // at its K, issued with a secret no longer good, or not solved), before
    // the budget below and any public-key work; the host may count it.
    virtual void countRefusedPuzzle(const JipPacket& i2) { (void)i2; }
    // Whether the full checks (Diffie-Hellman onwards) of an I2 whose puzzle
    // is right may run now, within the host's budget of such work shared
    // between sources (JscI2Gate); without one, every I2 may.
    virtual JscI2Gate::Verdict admitI2Check(const JipPacket& i2, const JtvVal_SOLUTION& solution) {
        (void)i2;
        (void)solution;
        return JscI2Gate::Verdict::kAdmit;
    }
    // The timer values of the schedules (the protocol's unless a test program set others).
    virtual const JscTimers& timers() const {
        static const JscTimers kProtocol;
        return kProtocol;
    }
};

}  // namespace jelvan
