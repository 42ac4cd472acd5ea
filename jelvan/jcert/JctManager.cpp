/*
 * Builds and owns the trackers of the own identities, gives them a common clock, thread, lead time
 * and network identity, and checks certificate datums of peers. Trackers refer back to the manager
 * weakly while the manager's map holds them strongly, so the two do not keep each other alive. The
 * trackers are started only after construction, because they need a pointer to a manager that is
 * already owned.
 */
#include "JctManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <limits>

#include "JctUtils.h"
#include "JprLog.h"

namespace jelvan {

JctManager::JctManager(const JpsThread::Ptr& thread, const std::shared_ptr<Reminder>& reminder,
                       const JasClock::Ptr& clock, const JipHostID::ConstPtr& networkHI)
    : mqReminder(reminder), mqThread(thread), mqClock(clock), mqNetworkHI(networkHI) {}

JctManager::Ptr JctManager::create(const JpsThread::Ptr& thread, const std::shared_ptr<Reminder>& reminder,
                                   const JasClock::Ptr& clock, const JipHostID::ConstPtr& networkHI,
                                   const std::vector<JipMyHostID::ConstPtr>& myHIs) {
    if (!thread || !clock) {
        JLOG_RETURN_ERROR("out of memory");
        return {};
    }
    const auto mgr = std::make_shared<JctManager>(thread, reminder, clock, networkHI);
    // startTrackers uses shared_from_this, which works only once a shared_ptr owns the manager, so
    // this cannot move into the constructor.
    mgr->startTrackers(myHIs);
    return mgr;
}

int JctManager::startTrackers(const std::vector<JipMyHostID::ConstPtr>& myHIs) {
    // A repeated call starts over: the old trackers go first, and duplicates are then looked for
    // only within the new list.
    mTrackers.clear();
    if (myHIs.empty()) {
        JLOG_RETURN_ERROR("No Key found for HIT-CERT renew timer");
        return -1;
    }
    for (const JipMyHostID::ConstPtr& me : myHIs) {
        if (!me) continue;
        // Tested before the tracker is made, because JctTracker::create already reads the
        // certificate file and may start a check.
        if (mTrackers.count(me->refHITPtr()) != 0) {
            JLOG_RETURN_ERROR("duplicated Timer for MyHI '%s'", to_string(*me->refHITPtr()));
            return -4;
        }
        // Within this call the tracker may already start a look-up or call the reminder, although
        // findTracker cannot find it yet.
        const JctTracker::Ptr tracker = JctTracker::create(me, shared_from_this());
        if (!tracker) {
            JLOG_RETURN_ERROR("out of memory");
            return -2;
        }
        mTrackers.emplace(me->refHITPtr(), tracker);
    }
    return 0;
}

int JctManager::callReminder(const JctTracker& tracker) {
    // Both the pointer and the function in it may be empty, and calling an empty std::function
    // throws.
    if (mqReminder && *mqReminder) {
        const std::int64_t end = static_cast<std::int64_t>(tracker.refMyHI()->getJCertExpTimeInUS2Epoch());
        (*mqReminder)(tracker.refSigneeHITPtr(), tracker.refSignerHITPtr(), mqClock->toUnivPTime(end));
    }
    return 0;
}

std::int64_t JctManager::examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& peerHIT,
                                           const JipHostID::ConstPtr& signer) const {
    if (!signer) {
        JLOG_NOTICE("NULL Signer Pubkey detected (Peer MID: %s)\n", peerHIT ? to_string(*peerHIT) : "NULL");
        return -3;
    }
    std::uint64_t end = 0;
    // An end beyond the signed 64-bit range cannot be compared with now: no certificate.
    if (!JctUtils::checkJCertDtm(datum, peerHIT, signer, end) ||
        end > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        JLOG_WARNING("invalid JCert-Datum");
        return -2;
    }
    // The range test above keeps this cast from going negative, where an end could be mistaken for
    // an error code.
    return static_cast<std::int64_t>(end);
}

// A plain scan, because the map is keyed by pointer and the caller has only a HIT.
JctTracker::Ptr JctManager::findTracker(const JipHIT& hit) const {
    for (const auto& t : mTrackers) {
        if (*t.first == hit) return t.second;
    }
    return {};
}

}  // namespace jelvan
