#pragma once
// Which HITs a stored change is pushed to, and which subscriptions the
// access lists refuse. Keys carry a four-character tag before the topic or
// title: "%TP$" published datums, "%SB$" subscriptions, "%AC$" access
// lists, "%BZ$" observe datums, "%FW$" follow datums.
//
//   subscription (under "%SB$" + topic, put by subscriber S): value = the
//     publisher P (16 bytes, all zero: any publisher) and the HITs that
//     receive the events (16 bytes each; none: S itself). A datum saved
//     under "%TP$" + topic by P (or anyone, for the zero P) is pushed to
//     those HITs as JDB_EVENT (type 73).
//   observe datum (under "%BZ$" + title, put by follower F): value = the
//     writer W (zero: every writer), then optionally the observer O (else F).
//     A datum saved under the title by W is pushed to O as JDB_WRITETHRU
//     (type 74); so is a removal of a follow datum of the title.
//   follow datum (under "%FW$" + title, put by writer I): value = the
//     follower machine M. What I saves under the title is written through
//     to M as well.
//   access list (under "%AC$" + topic, put by the topic's publisher P):
//     value = count of allowed HITs, count of denied HITs, the allowed HITs,
//     the denied HITs (the zero HIT: everyone). A subscription of S to P's
//     topic is refused unless a live access list of P allows S and none
//     denies S; S's subscriptions to its own topics and to any publisher
//     are never refused. Observe, follow and publish datums are not
//     subject to access lists.
// Removed (hidden), expired and removal datums never make pushes or rules;
// a removal under a topic or title is pushed like a put (it withdraws one).
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "QopDatumStore.h"

namespace qbxop {

constexpr char kTagPublish[] = "%TP$";
constexpr char kTagSubscribe[] = "%SB$";
constexpr char kTagAcl[] = "%AC$";
constexpr char kTagObserve[] = "%BZ$";
constexpr char kTagFollow[] = "%FW$";

struct QopPushTarget {
    std::string hit;          // 16 bytes
    std::uint8_t packetType;  // 73 JDB_EVENT, 74 JDB_WRITETHRU
    bool operator<(const QopPushTarget& o) const {
        return packetType != o.packetType ? packetType < o.packetType : hit < o.hit;
    }
    bool operator==(const QopPushTarget& o) const { return packetType == o.packetType && hit == o.hit; }
};

// The keys whose rows pushTargets needs for a datum saved under key (none
// for keys that push nothing).
struct QopRuleKeys {
    std::string subscriptions;  // "%SB$" + topic, or empty
    std::string acl;            // "%AC$" + topic, or empty
    std::string observers;      // "%BZ$" + title, or empty
    std::string followers;      // "%FW$" + title, or empty
};
QopRuleKeys ruleKeysFor(const std::string& key, bool isRemoval);
// The tags of the keys ruleKeysFor names, and whether a key is under one:
// a row saved under such a key may be a rule of later rows.
const std::vector<std::string>& ruleKeyTags();
bool isRuleKey(const std::string& key);

// saved: the row just stored. The other rows: those of the rule keys.
std::set<QopPushTarget> pushTargets(const QopRow& saved, const std::vector<QopRow>& subscriptions,
                                    const std::vector<QopRow>& acl, const std::vector<QopRow>& observers,
                                    const std::vector<QopRow>& followers, const std::string& ownHit,
                                    std::int64_t nowUs);

// An access-list value; false (sets untouched) when malformed.
bool parseAclValue(const std::string& value, std::set<std::string>& allowed, std::set<std::string>& denied);

// Whether subscriber may subscribe to publisher's topic under these access lists.
bool subscriptionAllowed(const std::string& subscriber, const std::string& publisher, const std::vector<QopRow>& acl,
                         std::int64_t nowUs);

// Whether the access lists refuse this saved subscription row (false for
// any other row, and for removals: an unsubscription is never refused).
bool subscriptionDenied(const QopRow& row, const std::vector<QopRow>& acl, std::int64_t nowUs);

// The subscription value parts; false when malformed.
bool parseSubscription(const std::string& value, std::string& publisher, std::vector<std::string>& receivers);

}  // namespace qbxop
