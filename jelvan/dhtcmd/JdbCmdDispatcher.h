#pragma once
// The DHT command facade's partner on the application bus. It publishes the
// five request types, subscribes to the five response types and keeps each
// sent command filed under its operation id until its response arrives; then
// it completes the command, which hands the result to the caller's callback.
// Two tables of standing callbacks serve the responses nobody asked for:
// subscription notifications (id 0xFFFFFEED) and observed write-throughs
// (0xFFFFFEEE).
//
// No command waits for ever: a request that no store task takes completes at
// once with status 9, and a command with no response within kJdbCmdDeadlineMs
// completes with 9 and leaves the table. The deadline is kept on the
// dispatcher's clock (its monotonic time, injectable), and a one-shot timer
// of the process's clock only decides when to sweep.
//
// Everything here runs on the facade's thread ("DHT Cmd Dispatcher Facade"):
// the posted sends, the response handlers (the subscriber is bound to that
// thread), the registrations and the sweeps. No lock is taken.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "JabDhtMsgs.h"
#include "JasClock.h"
#include "JdbCmd.h"
#include "JdbConstants.h"
#include "JdbTypes.h"
#include "JpsThread.h"

namespace jelvan {

class JdbCmdDispatcher : public std::enable_shared_from_this<JdbCmdDispatcher> {
public:
    using Ptr = std::shared_ptr<JdbCmdDispatcher>;
    using CmdPtr = std::shared_ptr<JdbCmd>;
    using MsgPtr = JabChannel::MsgPtr;
    using StrCPtr = std::shared_ptr<const std::string>;

    // A standing callback: its digest, the local party (subscriber or
    // observer), the putter it accepts (publisher or writer; the all-zero
    // HIT accepts every putter) and the key it is filed under.
    class common_cb {
    public:
        common_cb(const JdbHitCPtr& first, const JdbHitCPtr& second, const std::string& key);
        common_cb(const common_cb&) = delete;
        common_cb& operator=(const common_cb&) = delete;
        virtual ~common_cb() = default;

        // SHA-1 of the key, the 16 bytes of a, the 16 bytes of b (an empty
        // HIT counts as all zero); the 20 raw bytes, or empty.
        static StrCPtr sgetMD4KSLHStrPtr(const std::string& key, const JdbHitCPtr& a, const JdbHitCPtr& b);
        // Whether a datum put by putter reaches this entry.
        bool accepts(const std::uint8_t* putter16) const;
        std::string toText() const;

        StrCPtr mqStrMD4KSLH;
        JdbHitCPtr mqFirstHIT;
        JdbHitCPtr mqSecondHIT;
        std::string mStrTopicKey;
    };
    class notify_cb final : public common_cb {
    public:
        notify_cb(const JdbHitCPtr& first, const JdbHitCPtr& second, const std::string& key,
                  const std::shared_ptr<JdbNotifyCB>& cb)
            : common_cb(first, second, key), mqCB(cb) {}
        static std::shared_ptr<notify_cb> create(const JdbHitCPtr& first, const JdbHitCPtr& second,
                                                 const std::string& key, const std::shared_ptr<JdbNotifyCB>& cb) {
            return std::make_shared<notify_cb>(first, second, key, cb);
        }
        std::shared_ptr<JdbNotifyCB> mqCB;
    };
    class observe_cb final : public common_cb {
    public:
        observe_cb(const JdbHitCPtr& first, const JdbHitCPtr& second, const std::string& key,
                   const std::shared_ptr<JdbObserveCB>& cb)
            : common_cb(first, second, key), mqCB(cb) {}
        static std::shared_ptr<observe_cb> create(const JdbHitCPtr& first, const JdbHitCPtr& second,
                                                  const std::string& key, const std::shared_ptr<JdbObserveCB>& cb) {
            return std::make_shared<observe_cb>(first, second, key, cb);
        }
        std::shared_ptr<JdbObserveCB> mqCB;
    };

    struct JOID {};
    struct DEADLINE {};
    struct KSLH {};
    struct TKEY {};

    // Keyed by the operation id (signed order) and by the deadline.
    using CmdTable = boost::multi_index::multi_index_container<
        CmdPtr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<JOID>,
                boost::multi_index::const_mem_fun<JdbCmd, std::int32_t, &JdbCmd::getJoid>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<DEADLINE>,
                boost::multi_index::member<JdbCmd, std::int64_t, &JdbCmd::mDeadlineMs>>>>;

    struct StrPtrLess {
        bool operator()(const StrCPtr& a, const StrCPtr& b) const {
            if (!a || !b) return !a && b;  // an empty pointer is smallest
            return *a < *b;
        }
    };
    using CallbackTable = boost::multi_index::multi_index_container<
        std::shared_ptr<common_cb>,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<KSLH>,
                boost::multi_index::member<common_cb, StrCPtr, &common_cb::mqStrMD4KSLH>, StrPtrLess>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<TKEY>,
                boost::multi_index::member<common_cb, std::string, &common_cb::mStrTopicKey>>>>;

    // Subscribes the responses and declares the requests on channel; handlers
    // and the sweep timer run on thread. clock (its monotonic time) defaults
    // to the process's.
    static Ptr create(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel,
                      JasClock::Ptr clock = JasClock::Ptr());
    JdbCmdDispatcher(const JdbCmdDispatcher&) = delete;
    JdbCmdDispatcher& operator=(const JdbCmdDispatcher&) = delete;
    // Withdraws the subscriptions and completes every pending command with
    // status 9: a caller waiting on a command learns that it failed.
    virtual ~JdbCmdDispatcher();

    // Files the command under its id (a second one with the same id is a
    // broken invariant) and publishes its request. The publisher's status;
    // when no store task took the request the command completes at once
    // with status 9 and leaves the table.
    int doSend(const CmdPtr& cmd);
    // How long a command waits for its response (kJdbCmdDeadlineMs; a test
    // program whose store tasks expire sooner shortens it alike). Commands
    // already sent keep theirs.
    void setCommandDeadlineMs(std::int64_t ms) { mCommandDeadlineMs = ms; }

    // Subscription handler of each response type (instantiated for the five).
    template <class Resp>
    void recv_resp(const MsgPtr& msg);

    // Standing callbacks: 0, or -1 when the table refused the entry.
    int doRegCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& key,
                          const std::shared_ptr<JdbNotifyCB>& cb);
    int doDeregCB4SubNotify(const JdbHitCPtr& subscriber, const JdbHitCPtr& publisher, const std::string& key);
    int doRegCB4Observe(const JdbHitCPtr& observer, const JdbHitCPtr& writer, const std::string& title,
                        const std::shared_ptr<JdbObserveCB>& cb);
    int doDeregCB4Observe(const JdbHitCPtr& observer, const JdbHitCPtr& writer, const std::string& title);

    // A stored-datum string split into its datum, its creator's HOST_ID, the
    // datum's key and its putter: 0, or the reader's negative result (logged
    // with the whole string in hexadecimal).
    static int parseObservedStr(const std::string& silo, JtvVal_DHT_DATUM::Ptr& datum, JtvVal_HOST_ID::Ptr& creator,
                                std::string& key, JdbHitCPtr& putter);

    // Completes every command whose deadline is at or before nowMs with
    // status 9; the number completed. Re-arms the sweep.
    int expireOverdue(std::int64_t nowMs);
    // The same at the dispatcher clock's now.
    int sweepNow() { return expireOverdue(nowMs()); }

    std::size_t getPendingCount() const { return mPending.size(); }
    std::size_t getNotifyCount() const { return mNotifyCBs.size(); }
    std::size_t getObserveCount() const { return mObserveCBs.size(); }
    std::int64_t nowMs() const { return mClock->monoUs() / 1000; }

private:
    JdbCmdDispatcher(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel, JasClock::Ptr clock);
    void subscribeAll();

    template <class Resp>
    void proc_stateless_resp(const std::shared_ptr<const Resp>& resp);
    void notifyGotums(const JabDhtLoadResp& resp);
    void deliverWriteThroughs(const JabDhtDtmLoadResp& resp);

    int doRegCB(CallbackTable& table, const std::shared_ptr<common_cb>& entry, bool isNotify);
    int doDeregCB(CallbackTable& table, const JdbHitCPtr& first, const JdbHitCPtr& second, const std::string& key);

    void armSweep(std::int64_t nowMs);

    CmdTable mPending;
    CallbackTable mNotifyCBs;
    CallbackTable mObserveCBs;
    JpsThread::Ptr mqThread;
    JabChannel::Ptr mqChannel;
    std::shared_ptr<JabPubber> mqPubber;
    std::shared_ptr<JabChannel::Subber> mqSubber;
    JasClock::Ptr mClock;
    std::int64_t mCommandDeadlineMs = kJdbCmdDeadlineMs;
    JasClockTimer::Ptr mqSweepTimer;
    std::int64_t mSweepDueMs = -1;  // when the armed sweep fires; -1 none
};

}  // namespace jelvan
