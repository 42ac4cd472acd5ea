#pragma once
// A local subscriber: one handler per topic, each run on the subscriber's
// thread, never on the routing thread and never under the router's lock.
//
// The handler table has a lock of its own, because the router reads it on
// the routing thread while the owner changes it. Changes of one subscriber
// (subTopic, unsubTopic, unsubAll) are serialised by a second lock that is
// held across the router call, so two of them never interleave. The handler
// of a topic is removed before the router forgets the subscription: a
// message routed in between finds no handler and is dropped quietly.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "JchMsg.h"
#include "JchSubber.h"
#include "JpsThread.h"
#include "JprLog.h"

namespace jich {

template <class ChanT>
class JchSubFunctor : public JchSubber<ChanT, 0> {
public:
    using IdType = typename ChanT::IdType;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdType>>;
    using Handler = std::function<void(const MsgPtr&)>;
    using Ptr = std::shared_ptr<JchSubFunctor>;
    using HandlerPtr = std::shared_ptr<const Handler>;

    // Empty after a log line when the subscriber cannot be made; a subscriber
    // needs its handler thread.
    static Ptr create(const std::shared_ptr<ChanT>& channel, const std::shared_ptr<jelvan::JpsThread>& thread) {
        if (!channel || !thread) {
            JLOG_RETURN_ERROR("no channel or no handler thread for a subscriber");
            return Ptr();
        }
        Ptr subber(new (std::nothrow) JchSubFunctor(channel, thread));
        if (!subber) {
            JLOG_RETURN_ERROR("out of memory");
            return Ptr();
        }
        subber->mSelf = subber;
        return subber;
    }

    ~JchSubFunctor() override = default;

    template <class T>
    JchStatus subTopic(PubSubScope scope, Handler handler) {
        const IdType topic = JchMsgUTraits<T>::template srefTopicOBJ<IdType>();
        std::lock_guard<std::mutex> change(mChangeLock);
        {
            std::lock_guard<std::mutex> lock(mLock);
            // In place before the router can deliver anything.
            if (!mFunctors.emplace(topic, std::make_shared<const Handler>(std::move(handler))).second) {
                JPR_FA(0, "MsgType of '%s' is already subscribed; unsubscribe before subscribe it again.\n",
                       JchMsgUTraits<T>::srefTopicNAME());
            }
        }
        return mChannel->subscribeMsg(topic, scope, self());
    }

    template <class T>
    JchStatus unsubTopic() {
        const IdType topic = JchMsgUTraits<T>::template srefTopicOBJ<IdType>();
        std::lock_guard<std::mutex> change(mChangeLock);
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (mFunctors.erase(topic) == 0) {
                JPR_FA(0, "MsgType of '%s' is not subscribed.\n", JchMsgUTraits<T>::srefTopicNAME());
            }
        }
        return mChannel->unsubscribeMsg(topic, self());
    }

    JchStatus unsubAll() {
        std::lock_guard<std::mutex> change(mChangeLock);
        std::map<IdType, HandlerPtr> gone;
        {
            std::lock_guard<std::mutex> lock(mLock);
            gone.swap(mFunctors);
        }
        for (const auto& entry : gone) mChannel->unsubscribeMsg(entry.first, self());
        return JERR_OK;
    }

    // Called by the router under its lock: queues the handler on our thread.
    JchStatus postMsg(const MsgPtr& msg) const override {
        HandlerPtr handler;  // shared, not copied, per message
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mFunctors.find(msg->refTopic());
            if (it == mFunctors.end()) {
                // Only a topic being withdrawn at this moment misses its handler.
                JLOG_DEBUG("no handler for topic %d: message dropped", msg->refTopic());
                return JERR_OK;
            }
            handler = it->second;
        }
        // A stopped thread refuses the post (and logs it); the message is lost
        // for this subscriber only.
        mThread->post([handler = std::move(handler), msg] { (*handler)(msg); });
        return JERR_OK;
    }

    MemberType getMemberTypeAsSubber() const override { return MEMBER_LOCAL; }

    const std::shared_ptr<jelvan::JpsThread>& getThread() const { return mThread; }

private:
    JchSubFunctor(const std::shared_ptr<ChanT>& channel, const std::shared_ptr<jelvan::JpsThread>& thread)
        : mThread(thread), mChannel(channel) {}

    std::shared_ptr<JchSubber<ChanT, 0>> self() const { return mSelf.lock(); }

    std::shared_ptr<jelvan::JpsThread> mThread;
    std::shared_ptr<ChanT> mChannel;
    mutable std::mutex mLock;  // guards mFunctors against the routing thread
    std::map<IdType, HandlerPtr> mFunctors;
    std::weak_ptr<JchSubFunctor> mSelf;
    std::mutex mChangeLock;  // one change of the subscriptions at a time
};

}  // namespace jich
