#pragma once
// A publisher: wraps each payload in its carrier and routes it on the
// calling thread under the router's lock.
#include <memory>
#include <new>
#include <string>

#include "JchMsg.h"
#include "JchTypes.h"
#include "JprLog.h"

namespace jich {

template <class ChanT, int N = 0>
class JchPubber {
public:
    using IdType = typename ChanT::IdType;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdType>>;
    using Ptr = std::shared_ptr<JchPubber>;

    static Ptr create(const std::shared_ptr<ChanT>& channel) {
        Ptr pubber(new (std::nothrow) JchPubber(channel));
        if (!pubber) {
            JLOG_RETURN_ERROR("out of memory");
            return Ptr();
        }
        pubber->mSelf = pubber;
        return pubber;
    }

    JchPubber(const JchPubber&) = delete;
    JchPubber& operator=(const JchPubber&) = delete;
    virtual ~JchPubber() = default;

    // Declaring or withdrawing a publication records nothing and sends nothing.
    template <class T>
    JchStatus pubTopic(PubSubScope) {
        Ptr keep = mSelf.lock();
        return JERR_OK;
    }
    template <class T>
    JchStatus unpubTopic() {
        Ptr keep = mSelf.lock();
        return JERR_OK;
    }

    // JERR_OK when the topic had subscribers (matching or not), JERR_NOT_FOUND
    // when it had none, JERR_NO_MEMORY when no carrier could be made. An
    // empty payload could not be written to a peer: it is refused with
    // JERR_NOT_FOUND and routed nowhere.
    template <class T>
    JchStatus sendMsg(const std::shared_ptr<const T>& payload, PubSubScope scope) {
        if (!payload) {
            JLOG_WARNING("empty payload of '%s' is not sent", JchMsgUTraits<T>::srefTopicNAME());
            return JERR_NOT_FOUND;
        }
        MsgPtr carrier;
        try {
            carrier = std::make_shared<const JchMsgUsr<IdType, T>>(payload);
        } catch (const std::bad_alloc&) {
            return JERR_NO_MEMORY;
        }
        return mChannel->routeMsg(carrier, MEMBER_LOCAL, scope);
    }
    template <class T>
    JchStatus sendMsg(const std::shared_ptr<T>& payload, PubSubScope scope) {
        return sendMsg<T>(std::shared_ptr<const T>(payload), scope);
    }

    // The same for the one peer that a received message came from (an
    // answer that must not reach the other peers).
    template <class T>
    JchStatus sendMsgTo(const JchOrigin<IdType>& to, const std::shared_ptr<const T>& payload) {
        if (!payload) return JERR_NOT_FOUND;
        MsgPtr carrier;
        try {
            carrier = std::make_shared<const JchMsgUsr<IdType, T>>(payload);
        } catch (const std::bad_alloc&) {
            return JERR_NO_MEMORY;
        }
        return mChannel->sendToOrigin(to, carrier);
    }

private:
    explicit JchPubber(const std::shared_ptr<ChanT>& channel) : mChannel(channel) {}

    std::shared_ptr<ChanT> mChannel;
    std::weak_ptr<JchPubber> mSelf;
};

}  // namespace jich
