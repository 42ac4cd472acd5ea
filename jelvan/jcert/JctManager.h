#pragma once
// The certificate service's manager, on its thread: one tracker per own
// identity (keyed by HIT), the lead time before a certificate's end at which
// trackers renew, the clock, the network identity named by the domain's
// configuration (when it names one), and the check of a peer's certificate
// datum that the association asks for.
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "JasClock.h"
#include "JctConstants.h"
#include "JctTracker.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JpsThread.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

class JctManager : public std::enable_shared_from_this<JctManager> {
public:
    using Ptr = std::shared_ptr<JctManager>;
    // Own HIT, signer HIT (empty when none is known), the certificate's end.
    using Reminder = std::function<int(const JipHIT::ConstPtr&, const JipHIT::ConstPtr&,
                                       const boost::posix_time::ptime&)>;

    // On thread: the manager with its trackers started (startTrackers's
    // result is not used).
    static Ptr create(const JpsThread::Ptr& thread, const std::shared_ptr<Reminder>& reminder,
                      const JasClock::Ptr& clock, const JipHostID::ConstPtr& networkHI,
                      const std::vector<JipMyHostID::ConstPtr>& myHIs);
    JctManager(const JpsThread::Ptr& thread, const std::shared_ptr<Reminder>& reminder, const JasClock::Ptr& clock,
               const JipHostID::ConstPtr& networkHI);
    JctManager(const JctManager&) = delete;
    JctManager& operator=(const JctManager&) = delete;
    virtual ~JctManager() = default;

    // 0; -1 no own identity; -2 no tracker could be made for one; -4 two
    // identities with one HIT. Trackers made before a failure stay.
    int startTrackers(const std::vector<JipMyHostID::ConstPtr>& myHIs);
    int callReminder(const JctTracker& tracker);
    // > 0 the certificate's end (microseconds on the network epoch clock);
    // -2 not a valid certificate of peerHIT by signer; -3 no signer.
    std::int64_t examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& peerHIT,
                                   const JipHostID::ConstPtr& signer) const;

    std::uint32_t getLeadSec() const { return mLeadSec; }
    const JpsThread::Ptr& refThread() const { return mqThread; }
    JasClock& refClock() const { return *mqClock; }
    const JipHostID::ConstPtr& refNetworkHI() const { return mqNetworkHI; }
    // The tracker of an own HIT, or empty.
    JctTracker::Ptr findTracker(const JipHIT& hit) const;
    std::size_t trackerCount() const { return mTrackers.size(); }

private:
    std::uint32_t mLeadSec = kJCertLeadSec;
    std::shared_ptr<Reminder> mqReminder;
    std::map<JipHIT::ConstPtr, JctTracker::Ptr, JipHITPtrLess> mTrackers;
    JpsThread::Ptr mqThread;
    JasClock::Ptr mqClock;
    JipHostID::ConstPtr mqNetworkHI;
};

}  // namespace jelvan
