#pragma once
// The router of a channel: per topic, the members that subscribed it with
// their scopes; every routed message goes to exactly the subscribers whose
// (member type, scope) the scope matching table allows for the sender's
// (member type, scope). A peer's message never reaches another peer.
//
// Announcements to peers follow one rule: a topic is announced while it has
// a local subscriber whose scope lets messages from peers in (not
// SCOPE_LOCAL). Each such new subscriber propagates the topic, the loss of the
// last one withdraws it, and the dump of a new connection lists exactly the
// announced topics. For SCOPE_GLOBAL subscribers, which are all the system
// makes, this is the plain "has a local subscriber" rule.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "JchMsg.h"
#include "JchSubber.h"
#include "JchTypes.h"
#include "JprLog.h"

namespace jich {

// Rows: source index (member type * 3 + publication scope); columns:
// subscription index (member type * 3 + subscription scope). 1 delivers.
inline constexpr std::int32_t lsScopeMatchingTable[36] = {
    1, 0, 1, 0, 0, 0,  // local, local
    0, 0, 0, 1, 0, 0,  // local, remote
    1, 0, 1, 1, 0, 0,  // local, global
    0, 1, 1, 0, 0, 0,  // bridge, local
    0, 0, 0, 0, 0, 0,  // bridge, remote
    0, 0, 0, 0, 0, 0,  // bridge, global
};

template <class ChanT, class IdT>
class JchRouter {
public:
    using Subber = JchSubber<ChanT, 0>;
    using SubberPtr = std::shared_ptr<Subber>;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;
    // Keyed by ownership, so any shared pointer to one object finds its entry.
    using SubberSet = std::map<SubberPtr, PubSubScope, std::owner_less<SubberPtr>>;
    using SubberSetPtr = std::shared_ptr<SubberSet>;

    JchRouter() = default;
    JchRouter(const JchRouter&) = delete;
    JchRouter& operator=(const JchRouter&) = delete;
    virtual ~JchRouter() = default;

    // Announce a topic to the peers (it gained a local subscriber that wants
    // messages from outside) or withdraw it (it lost its last local one).
    // Called under the router's lock: they must only post.
    virtual JchStatus propagateSubTopic(IdT topic) = 0;
    virtual JchStatus propagateUnsubTopic(IdT topic) = 0;

    JchStatus subscribeMsg(IdT topic, PubSubScope subScope, const SubberPtr& rqSubber) {
        JPR_FA((rqSubber->getMemberTypeAsSubber()==MEMBER_LOCAL || subScope==SCOPE_LOCAL),
               "For now, Remote Member can ONLY have LOCAL subscription.\n");
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mSubDict.find(topic);
        if (it != mSubDict.end()) {
            if (!it->second->emplace(rqSubber, subScope).second) return JERR_DUPLICATE;
        } else {
            SubberSetPtr set = std::make_shared<SubberSet>();
            if (!set->emplace(rqSubber, subScope).second) return JERR_REGISTRY;
            if (!mSubDict.emplace(topic, set).second) return JERR_REGISTRY;
        }
        if (rqSubber->getMemberTypeAsSubber() == MEMBER_LOCAL && subScope != SCOPE_LOCAL) {
            propagateSubTopic(topic);
        }
        return JERR_OK;
    }

    JchStatus unsubscribeMsg(IdT topic, const SubberPtr& rqSubber) {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mSubDict.find(topic);
        if (it == mSubDict.end()) JPR_FA(0, "not subscribed.\n");
        SubberSet& set = *it->second;
        auto entry = set.find(rqSubber);
        if (entry == set.end()) JPR_FA(0, "Subber not found.\n");
        const bool wasAnnouncing = isAnnouncing(*entry);
        set.erase(entry);
        if (wasAnnouncing && countAnnouncing(*it->second) == 0) {
            propagateUnsubTopic(topic);
        }
        if (set.empty()) mSubDict.erase(it);
        return JERR_OK;
    }

    JchStatus routeMsg(const MsgPtr& msg, MemberType srcType, PubSubScope pubScope) {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mSubDict.find(msg->refTopic());
        if (it == mSubDict.end()) return JERR_NOT_FOUND;
        if (it->second->empty()) JPR_FA(0, "empty Sub.Topic Registry should have been removed.\n");
        const int srcIndex = static_cast<int>(srcType) * 3 + static_cast<int>(pubScope);
        for (const auto& [subber, scope] : *it->second) {
            const int subIndex = static_cast<int>(subber->getMemberTypeAsSubber()) * 3 + static_cast<int>(scope);
            if (is_legit_path(srcIndex, subIndex)) subber->postMsg(msg);
        }
        return JERR_OK;
    }

    // Appends every announced topic (see the top), ascending; out is not
    // cleared first.
    JchStatus dumpLocalSubTopics(std::vector<IdT>& out) {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& [topic, set] : mSubDict) {
            if (countAnnouncing(*set) > 0) out.push_back(topic);
        }
        return JERR_OK;
    }

    // Bridges subscribed to the topic, or to all topics together for topic 0.
    // Taken under the lock: other threads subscribe while a front end asks.
    int getNumRemoteSubbers(IdT topic) const {
        std::lock_guard<std::mutex> lock(mLock);
        if (topic == 0) {
            int n = 0;
            for (const auto& entry : mSubDict) n += get_SubberCount(entry.second, MEMBER_REMOTE);
            return n;
        }
        auto it = mSubDict.find(topic);
        return it == mSubDict.end() ? 0 : get_SubberCount(it->second, MEMBER_REMOTE);
    }

    static int get_SubberCount(const SubberSetPtr& set, MemberType type) {
        if (!set) return 0;
        int n = 0;
        for (const auto& entry : *set)
            if (entry.first->getMemberTypeAsSubber() == type) ++n;
        return n;
    }

    static bool is_legit_path(int srcIndex, int subIndex) {
        if (srcIndex < 0 || srcIndex > 5 || subIndex < 0 || subIndex > 5) return false;
        return lsScopeMatchingTable[srcIndex * 6 + subIndex] == 1;
    }

private:
    static bool isAnnouncing(const typename SubberSet::value_type& entry) {
        return entry.first->getMemberTypeAsSubber() == MEMBER_LOCAL && entry.second != SCOPE_LOCAL;
    }
    static int countAnnouncing(const SubberSet& set) {
        int n = 0;
        for (const auto& entry : set)
            if (isAnnouncing(entry)) ++n;
        return n;
    }

    mutable std::mutex mLock;
    std::map<IdT, SubberSetPtr> mSubDict;
};

}  // namespace jich
