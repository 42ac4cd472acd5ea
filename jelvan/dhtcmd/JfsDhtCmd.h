#pragma once
// The door through which the back end uses the DHT: get, put and remove
// datums, move raw datums for the datum cache, hand own identities to the
// store tasks, publish and subscribe to topics, observe and follow keys, and
// keep access lists. A facade on its own thread, "DHT Cmd Dispatcher Facade",
// that owns the command dispatcher (JdbCmdDispatcher.h).
//
// Every operation is a static any thread may call. It takes an operation id,
// builds the request and a command on the caller's thread, posts the send to
// the facade's thread and returns the posting result: 0, -101 when the facade
// is not started, -1 when its thread no longer runs (the callback is then
// never called). The outcome arrives later through the caller's callback,
// which runs on the thread it was bound to; an empty callback means no report
// is wanted. Each posted command completes exactly once: with its response,
// or with status 9 when none comes in time (kJdbCmdDeadlineMs).
//
// The other end of the bus is the store task manager, which answers each
// request with the response of its kind carrying the request's operation id
// (see the README for that seam).
//
// States: 1 constructed -> 2 ready (create) -> 3 destroyed (destructor).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "JdbCmdDispatcher.h"
#include "JdbConstants.h"
#include "JdbTypes.h"
#include "JfsFacade.h"
#include "JipMyHostID.h"
#include "PipeTObj.h"

namespace jelvan {

enum DhtStateType : int {
    DHT_STATE_NONE = 0,  // never entered
    DHT_STATE_CONSTRUCTED = 1,
    DHT_STATE_READY = 2,
    DHT_STATE_DESTROYED = 3,
};

// The process-wide operation-id counter: incremented before each use,
// wrapping from 0xFFFFFFFF to 0, never yielding the two reserved ids. Safe for
// callers on any number of threads: no two calls get the same id (until the
// counter wraps).
class JdbJoidCounter {
public:
    explicit JdbJoidCounter(std::uint32_t start) : mValue(start) {}
    std::int32_t next();

private:
    std::atomic<std::uint32_t> mValue;
};

class JfsDhtCmd : public JfsFacade<JfsDhtCmd, JpcSimpleFSM<DhtStateType>> {
public:
    using Ptr = std::shared_ptr<JfsDhtCmd>;
    using DispatcherPtr = std::shared_ptr<JdbCmdDispatcher>;
    using DispatcherFunc = std::function<void(const DispatcherPtr&)>;
    using MyHIPtr = JipMyHostID::ConstPtr;
    using StatusCBPtr = std::shared_ptr<JdbStatusCB>;
    using StrCPtr = std::shared_ptr<const std::string>;

    // ---- life cycle (startup/shutdown and the accessors come from JfsFacade) --

    // On the work thread: the facade over channel, in state 2; empty when the
    // dispatcher cannot be made. The second form gives the dispatcher's clock
    // (its monotonic time), for tests that step time.
    static Ptr create(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel);
    static Ptr create(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel, const JasClock::Ptr& clock);
    // A facade over a new slave channel "DHT Cmd Dispatcher Facade Slave Bus"
    // to a master served at host:port; empty (and logged) when no channel can be made.
    static Ptr createSlaveBus(const JpsThread::Ptr& thread, const std::string& host, std::uint16_t port);
    static const std::string& srefNameStr();
    static bool isReady() { return isStarted(); }
    static JpcSimpleFSM<DhtStateType>::Table buildDhtStateFlowTable();

    ~JfsDhtCmd();

    // ---- operation ids and posting ------------------------------------------

    static std::int32_t get_next_JOID();
    // Posts func, to be called on the facade's thread with the dispatcher:
    // 0, -101 no facade thread, -1 its thread does not run.
    static int post2run_4Dispatcher(const DispatcherFunc& func);
    int run_4Dispatcher(const DispatcherFunc& func);

    // ---- datum operations -----------------------------------------------------

    // The datums under key that subject put (the all-zero HIT: every putter).
    static int get(const JdbHitCPtr& subject, const std::string& key, const std::shared_ptr<JdbGetCB>& cb);
    // A put; an empty creation-time text means now.
    static int put(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                   const std::string& cTime, std::int32_t nonce, const std::string& annex, std::uint32_t ttlSec,
                   const StatusCBPtr& cb);
    static int post2Put(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                        const std::string& cTime, std::int32_t nonce, std::uint32_t ttlSec, const StatusCBPtr& cb);
    // A removal with a ready removal token (nonce -1); the annex says what
    // the removal is about (empty unless the caller names it).
    static int remove(const JdbHitCPtr& remover, const std::string& key, const std::string& token,
                      const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb,
                      const std::string& annex = std::string());
    // Removes my datum put with this value and nonce (the token covers them):
    // -1 (nothing sent) when no token can be made.
    static int removeMyDatum(const MyHIPtr& me, const std::string& key, const std::string& value, std::int32_t nonce,
                             const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb,
                             const std::string& annex = std::string());
    // Raw datums for the datum cache: stored-datum strings in, and out.
    static int dtmLoad(const JdbHitCPtr& subject, const std::string& key, const std::shared_ptr<JdbDtmLoadCB>& cb);
    static int dtmSave(const std::string& datumTlv, const std::string& hostIdTlv, const StatusCBPtr& cb);
    // Hands an own identity to the store tasks, in-process (the identity
    // object, never its key as text): -1 without an identity.
    static int addMyHI(const MyHIPtr& me, const StatusCBPtr& cb);
    // Removes every datum of key that my identity put; one report: 1, 22
    // nothing to remove, 9 no answer to the get, or the smallest failure.
    // -1 empty HIT, -2 not an own identity (no callback in either case).
    // Every removal carries annex.
    static int removeAllGotBySelf(const JdbHitCPtr& myHit, const std::string& key, const StrCPtr& cTime,
                                  std::int32_t ttlSec, const StatusCBPtr& cb, const std::string& annex = std::string());

    // ---- topics, subscriptions, observation, access lists --------------------

    static std::string topic2PutKeyStr(const std::string& topic) { return kJdbKeyPrefixPub + topic; }
    static std::string topic2SubKeyStr(const std::string& topic) { return kJdbKeyPrefixSub + topic; }
    static std::string topic2AclKeyStr(const std::string& topic) { return kJdbKeyPrefixAcl + topic; }
    static std::string title2ObzvDtmKeyStr(const std::string& title) { return kJdbKeyPrefixObserve + title; }
    static std::string title2FolwDtmKeyStr(const std::string& title) { return kJdbKeyPrefixFollow + title; }

    // The publisher's 16 bytes, then each HIT of the set in ascending order.
    static std::string get_SUB_Datum_Value(const JdbHitCPtr& publisher, const JdbHitSet& hits);
    // Counts, allowed HITs, denied HITs; 128 or more in a list is a broken invariant.
    static std::string get_ACL_Datum_Value(const JdbHitSet& rSubHitQsAllowed, const JdbHitSet& rSubHitQsDenied);
    // The writer's 16 bytes, then the observer's when one is given.
    static std::string getObzvDtmValStr(const JdbHitCPtr& writer, const JdbHitCPtr& observer);

    static int post2Pub(const JdbHitCPtr& putter, const std::string& topic, const std::string& value,
                        const std::string& cTime, std::uint32_t nonce, std::uint32_t ttlSec, const StatusCBPtr& cb);
    static int post2Unpub(const MyHIPtr& me, const std::string& topic, const std::string& value, std::uint32_t nonce,
                          const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb);
    static int post2Unpub4Peer(const JdbHitCPtr& remover, const std::string& topic, const std::string& token,
                               const std::string& cTime, std::uint32_t ttlSec, const StatusCBPtr& cb);

    static int post2Sub(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                        std::uint32_t ttlSec, const JdbHitSet& hits, const std::shared_ptr<JdbNotifyCB>& notifyCb,
                        const StatusCBPtr& cb);
    static int post2Sub(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                        std::int32_t ttlSec, const JdbHitCPtr& hit, const std::shared_ptr<JdbNotifyCB>& notifyCb,
                        const StatusCBPtr& cb);
    static int post2Unsub(const MyHIPtr& me, const JdbHitCPtr& publisher, const std::string& topic,
                          const JdbHitSet& hits, std::uint32_t ttlSec, const StatusCBPtr& cb);
    static int post2Unsub(const MyHIPtr& me, const JdbHitCPtr& publisher, const std::string& topic,
                          const JdbHitCPtr& hit, std::uint32_t ttlSec, const StatusCBPtr& cb);
    static int regCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic,
                               const std::shared_ptr<JdbNotifyCB>& notifyCb);
    static int deregCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& topic);

    static int post2Observe(const JdbHitCPtr& follower, const std::string& title, const JdbHitCPtr& writer,
                            const JdbHitCPtr& observer, std::uint32_t ttlSec, const StatusCBPtr& cb,
                            const std::shared_ptr<JdbObserveCB>& wtCb);
    static int post2Unobserve(const MyHIPtr& me, const std::string& title, const JdbHitCPtr& writer,
                              const JdbHitCPtr& observer, std::uint32_t ttlSec, const StatusCBPtr& cb);
    static int registerObserver(const JdbHitCPtr& hit, const JdbHitCPtr& writer, const std::string& title,
                                const std::shared_ptr<JdbObserveCB>& wtCb);
    static int deregisterObserver(const JdbHitCPtr& hit, const JdbHitCPtr& writer, const std::string& title);
    static int post2AddFollower(const JdbHitCPtr& putter, const std::string& title, const JdbHitCPtr& follower,
                                std::uint32_t ttlSec, const StatusCBPtr& cb);

    static int post2AddSubACL(const JdbHitCPtr& putter, const std::string& topic, const JdbHitSet& allowed,
                              const JdbHitSet& denied, const StatusCBPtr& cb);
    static int post2ACLAddSubberAllowed(const JdbHitCPtr& putter, const std::string& topic,
                                        const JdbHitCPtr& subscriber, const StatusCBPtr& cb);
    static int post2DelSubACL(const MyHIPtr& me, const std::string& topic, const JdbHitSet& allowed,
                              const JdbHitSet& denied, const StatusCBPtr& cb);
    static int post2ACLDelSubberAllowed(const MyHIPtr& me, const std::string& topic, const JdbHitCPtr& subscriber,
                                        const StatusCBPtr& cb);
    // The allowed and denied subscribers of every ACL datum the publisher put
    // for the topic: -1 (no request) for an empty or all-zero publisher.
    static int post2ListACL(const JdbHitCPtr& publisher, const std::string& topic,
                            const std::shared_ptr<JdbAclListCB>& cb);

    // ---- blocking calls (never on the facade's own thread: 23) ----------------

    // The status of a put; 9 when none came within waitSec (or none can come),
    // a negative posting result at once when the put was not posted.
    static int waitedPut(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                         const std::string& annex, std::int32_t nonce, std::uint32_t ttlSec, int waitSec);
    static int waitedRemoveAllGotBySelf(const JdbHitCPtr& myHit, const std::string& key, const StrCPtr& cTime,
                                        std::int32_t ttlSec, int waitSec);
    static void done_Save(int status, const PipeTObj<int>::Ptr& pipe);

    // ---- completions on the facade's thread ------------------------------------

    // The removals of one removeAllGotBySelf share this record.
    struct OutstandingRemoveCalls {
        std::int32_t count = 0;
        std::set<std::int32_t> failures;
        bool reported = false;  // the caller's callback has had its one report
    };
    static void done_GotBySelf4Remove(const GDatumQs_info::ConstPtr& result, const std::string& key,
                                      const StrCPtr& cTime, std::int32_t ttlSec, const StatusCBPtr& cb,
                                      const std::string& annex = std::string());
    static void done_RemoveOne(int status, const std::shared_ptr<OutstandingRemoveCalls>& record,
                               const StatusCBPtr& cb);
    static int done_ListACL(const GDatumQs_info::ConstPtr& result, const JdbHitCPtr& publisher,
                            const std::shared_ptr<JdbAclListCB>& cb);

    const DispatcherPtr& refDispatcherPtr() const { return mqDispatcher; }

private:
    JfsDhtCmd(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel, const JasClock::Ptr& clock);
    static int sendCmd(const std::shared_ptr<JdbCmd>& cmd);
    static std::shared_ptr<JdbStatusCB> onFacadeThread(const std::function<void(int)>& f);

    JabChannel::Ptr mqChannel;
    DispatcherPtr mqDispatcher;
};

// Reads an ACL datum value into the two sets: the number of HITs read, or -1
// for a malformed value (logged; the sets keep what was added). An all-zero
// HIT is a wildcard: it is added and raises its list's flag. The flags are
// only ever set to true.
int parse_ACLValue(const std::string& value, JdbHitSet& allowed, JdbHitSet& denied, bool& allowedWildcard,
                   bool& deniedWildcard);

}  // namespace jelvan
