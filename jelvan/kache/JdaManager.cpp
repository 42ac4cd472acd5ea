/*
 * Keeps one record per followed key and adds followers to it. A request is first checked against
 * the machine's own identity, then the key's record is looked up or made, the follower is
 * registered with it, and a new record enters the table last. That order means a failed follow-up
 * leaves no half-made entry behind.
 */
#include "JdaManager.h"

#include <cstring>

#include "JprLog.h"

namespace jelvan {

JdaManager::Ptr JdaManager::create(const JpsThread::Ptr& thread, const JipMyHostID::ConstPtr& myHI,
                                   const std::string& dir, const JasClock::Ptr& clock) {
    // The HIT is required here because addKache reads the bytes of the machine's own HIT without
    // testing the pointer.
    if (!thread || !myHI || !myHI->refHITPtr() || !clock) return Ptr();
    return Ptr(new JdaManager(thread, myHI, dir, clock));
}

JdaKAD::Ptr JdaManager::findKad(const std::string& key) const {
    auto it = mKads.get<DTMKEY>().find(key);
    return it == mKads.get<DTMKEY>().end() ? JdaKAD::Ptr() : *it;
}

int JdaManager::addKache(const KeyPtr& key, const JipMyHostID::ConstPtr& myHI, const HitPtr& hit,
                         const CallbackPtr& cb) {
    if (!key) {
        JLOG_RETURN_ERROR("NULL string pointer");
        return -1;
    }
    if (!myHI) {
        JLOG_RETURN_ERROR("NULL MyHI pointer");
        return -2;
    }
    const HitPtr& own = mqMyHI->refHITPtr();
    // A null hit skips the check, and the same pointer needs no comparison; otherwise the bytes
    // decide, so an equal copy is accepted.
    if (hit && hit != own && std::memcmp(hit->data(), own->data(), JipHIT::kBytes) != 0) {
        JLOG_WARNING("Follower/Observer is NOT MID (%s vs %s)", to_string(*hit), to_string(*own));
        return -3;
    }
    JdaKAD::Ptr kad = findKad(*key);
    const bool made = !kad;
    if (made) {
        // The record follows for the machine: its identity and thread, not myHI's.
        kad = JdaKAD::create(*key, mqMyHI, mqThread, mqClock, mDir);
        if (!kad) {
            JLOG_RETURN_ERROR("unable to find/creat KAD object: %s", *key);
            return -3;
        }
    }
    if (JdaKAD::addFollowUp(kad, myHI, cb) < 0) {
        JLOG_RETURN_ERROR("error following up: %s", *key);
        return -4;  // a record made for it is dropped here
    }
    // A record that was found is already in the table; inserting it again would be refused as a
    // duplicate key.
    if (made && !mKads.insert(kad).second) {
        JLOG_RETURN_ERROR("error inserting KAD: %s", *key);
        return -5;
    }
    return 0;
}

void JdaManager::toStream(std::ostream& os) const {
    os << "\n-------JdaManager (" << mKads.size() << ")----------\n";
    for (const JdaKAD::Ptr& kad : mKads) kad->toStream(os);
    os << "-------END: JdaManager ----------\n";
}

}  // namespace jelvan
