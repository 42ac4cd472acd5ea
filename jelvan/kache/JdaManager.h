#pragma once
// The owner of the followed keys' records (JdaKAD), one per key, and the only
// way to add one. Lives on the cache's worker thread ("KACHE thread"); its
// results stay there, and a caller learns the outcome of addKache only
// through its callback.
#include <memory>
#include <ostream>
#include <string>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "JasClock.h"
#include "JdaKAD.h"
#include "JipMyHostID.h"
#include "JpsThread.h"

namespace jelvan {

class JdaManager {
public:
    using Ptr = std::shared_ptr<JdaManager>;
    using KeyPtr = std::shared_ptr<const std::string>;
    using HitPtr = std::shared_ptr<const JipHIT>;
    using CallbackPtr = JdaKAD::CallbackPtr;

    struct DTMKEY {};
    using KadTable = boost::multi_index::multi_index_container<
        JdaKAD::Ptr, boost::multi_index::indexed_by<boost::multi_index::ordered_unique<
                         boost::multi_index::tag<DTMKEY>,
                         boost::multi_index::const_mem_fun<JdaKAD, const std::string&, &JdaKAD::refDtmKeyStr>>>>;

    // An empty table for the machine's identity myHI, with its files in dir;
    // empty without an identity, a thread or a clock.
    static Ptr create(const JpsThread::Ptr& thread, const JipMyHostID::ConstPtr& myHI, const std::string& dir,
                      const JasClock::Ptr& clock);
    JdaManager(const JdaManager&) = delete;
    JdaManager& operator=(const JdaManager&) = delete;
    virtual ~JdaManager() = default;

    // Follows key for the identity myHI (hit, when given, must be the
    // machine's own HIT). 0; -1 no key; -2 no identity; -3 hit not ours or
    // no record; -4 the follow-up failed (also for a key already followed);
    // -5 the table refused the record. The callback gets the follow put's
    // status, 27 when it was not posted, 2 when already followed; nothing
    // in the other failures.
    int addKache(const KeyPtr& key, const JipMyHostID::ConstPtr& myHI, const HitPtr& hit, const CallbackPtr& cb);
    virtual void toStream(std::ostream& os) const;

    const KadTable& refKads() const { return mKads; }
    JdaKAD::Ptr findKad(const std::string& key) const;
    const std::string& refDir() const { return mDir; }
    const JpsThread::Ptr& refThread() const { return mqThread; }

private:
    JdaManager(const JpsThread::Ptr& thread, const JipMyHostID::ConstPtr& myHI, const std::string& dir,
               const JasClock::Ptr& clock)
        : mqMyHI(myHI), mqThread(thread), mDir(dir), mqClock(clock) {}

    KadTable mKads;
    JipMyHostID::ConstPtr mqMyHI;
    JpsThread::Ptr mqThread;
    std::string mDir;
    JasClock::Ptr mqClock;
};

}  // namespace jelvan
