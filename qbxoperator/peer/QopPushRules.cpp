/*
 * Turns a saved row into the set of machines it is pushed to. The caller asks ruleKeysFor which
 * keys hold rules for the row, loads their rows and hands them to pushTargets, which parses each
 * rule's value and collects the targets. The access lists are applied both when a subscription is
 * saved and when a push is worked out. Nothing here touches the store: results depend on the rows
 * and time passed in.
 */
#include "QopPushRules.h"

#include "JtvVal_DHT_DATUM.h"

namespace qbxop {

using namespace jelvan;

namespace {

constexpr std::size_t kHit = 16;
constexpr std::size_t kTag = 4;
const std::string kPushZeroHit(kHit, '\0');

bool startsWith(const std::string& s, const char* tag) { return s.compare(0, kTag, tag) == 0 && s.size() >= kTag; }

// A row that expires exactly at nowUs is no longer usable, the same boundary as in checkSave.
bool usable(const QopRow& r, std::int64_t nowUs) { return !r.isRemoval() && !r.hidden && r.expiryUs > nowUs; }

// A datum that does not parse yields an empty value, which the readers of values below reject by
// its length.
std::string valueOf(const QopRow& r) {
    const auto d = JtvVal_DHT_DATUM::create(r.datum);
    return d ? d->getValue() : std::string();
}

}  // namespace

// "%TP$news" gives "%SB$news" and "%AC$news"; a plain "news" gives "%BZ$news" and "%FW$news". A
// key left empty is not loaded and counts as having no rows.
QopRuleKeys ruleKeysFor(const std::string& key, bool isRemoval) {
    QopRuleKeys k;
    if (startsWith(key, kTagObserve) || startsWith(key, kTagSubscribe) || startsWith(key, kTagAcl)) return k;
    if (startsWith(key, kTagPublish)) {
        const std::string topic = key.substr(kTag);
        k.subscriptions = kTagSubscribe + topic;
        k.acl = kTagAcl + topic;
        return k;
    }
    std::string title = key;
    if (startsWith(key, kTagFollow)) {
        if (!isRemoval) return k;  // follow puts are never written through
        // Removing "%FW$news" is judged as a change to "news", so the observers of that title are
        // told.
        title = key.substr(kTag);
    }
    k.observers = kTagObserve + title;
    k.followers = kTagFollow + title;
    return k;
}

const std::vector<std::string>& ruleKeyTags() {
    static const std::vector<std::string> tags{kTagSubscribe, kTagAcl, kTagObserve, kTagFollow};
    return tags;
}

bool isRuleKey(const std::string& key) {
    for (const std::string& tag : ruleKeyTags())
        if (startsWith(key, tag.c_str())) return true;
    return false;
}

bool parseAclValue(const std::string& value, std::set<std::string>& allowed, std::set<std::string>& denied) {
    if (value.size() < 2) return false;
    // Read as unsigned, since a plain char above 127 may be negative. One allowed and two denied
    // HITs need 2 + 16 * 3 = 50 bytes exactly.
    const std::size_t nA = static_cast<std::uint8_t>(value[0]);
    const std::size_t nD = static_cast<std::uint8_t>(value[1]);
    if (value.size() != 2 + kHit * (nA + nD)) return false;
    for (std::size_t i = 0; i < nA; ++i) allowed.insert(value.substr(2 + kHit * i, kHit));
    for (std::size_t i = 0; i < nD; ++i) denied.insert(value.substr(2 + kHit * (nA + i), kHit));
    return true;
}

bool parseSubscription(const std::string& value, std::string& publisher, std::vector<std::string>& receivers) {
    // 48 bytes are a publisher and two receivers; 16 bytes leave receivers empty, which
    // pushTargets reads as the putter itself.
    if (value.size() < kHit || value.size() % kHit != 0) return false;
    publisher = value.substr(0, kHit);
    for (std::size_t off = kHit; off < value.size(); off += kHit) receivers.push_back(value.substr(off, kHit));
    return true;
}

bool subscriptionAllowed(const std::string& subscriber, const std::string& publisher, const std::vector<QopRow>& acl,
                         std::int64_t nowUs) {
    if (publisher == kPushZeroHit || subscriber == publisher) return true;
    bool allowed = false;
    for (const QopRow& r : acl) {
        if (!usable(r, nowUs) || r.putter != publisher) continue;
        std::set<std::string> a, d;
        if (!parseAclValue(valueOf(r), a, d)) continue;  // a malformed list grants nothing
        // A denial ends the search, while an allowance is only noted because a later list of the
        // same publisher may still deny. The order of the rows therefore does not matter.
        if (d.count(subscriber) || d.count(kPushZeroHit)) return false;
        if (a.count(subscriber) || a.count(kPushZeroHit)) allowed = true;
    }
    return allowed;
}

bool subscriptionDenied(const QopRow& row, const std::vector<QopRow>& acl, std::int64_t nowUs) {
    if (row.isRemoval() || !startsWith(row.key, kTagSubscribe)) return false;
    std::string publisher;
    std::vector<std::string> receivers;
    if (!parseSubscription(valueOf(row), publisher, receivers)) return false;
    return !subscriptionAllowed(row.putter, publisher, acl, nowUs);
}

std::set<QopPushTarget> pushTargets(const QopRow& saved, const std::vector<QopRow>& subscriptions,
                                    const std::vector<QopRow>& acl, const std::vector<QopRow>& observers,
                                    const std::vector<QopRow>& followers, const std::string& ownHit,
                                    std::int64_t nowUs) {
    std::set<QopPushTarget> out;
    if (saved.hidden) return out;  // withdrawn already: nobody needs it
    auto add = [&](const std::string& hit, std::uint8_t type) {
        // The set merges repeats: a machine named by two subscriptions gets one push of type 73,
        // but a push of type 74 to it stays separate.
        if (hit.size() == kHit && hit != kPushZeroHit && hit != ownHit) out.insert(QopPushTarget{hit, type});
    };
    for (const QopRow& s : subscriptions) {
        if (!usable(s, nowUs)) continue;
        std::string publisher;
        std::vector<std::string> receivers;
        if (!parseSubscription(valueOf(s), publisher, receivers)) continue;
        if (publisher != kPushZeroHit && publisher != saved.putter) continue;
        // Judged again for each saved row, since the lists may have changed after the subscription
        // was stored.
        if (!subscriptionAllowed(s.putter, publisher, acl, nowUs)) continue;
        if (receivers.empty()) receivers.push_back(s.putter);
        for (const std::string& h : receivers) add(h, 73);
    }
    for (const QopRow& o : observers) {
        if (!usable(o, nowUs)) continue;
        const std::string v = valueOf(o);
        if (v.size() != kHit && v.size() != 2 * kHit) continue;
        const std::string writer = v.substr(0, kHit);
        if (writer != kPushZeroHit && writer != saved.putter) continue;
        add(v.size() == 2 * kHit ? v.substr(kHit) : o.putter, 74);
    }
    for (const QopRow& f : followers) {
        if (!usable(f, nowUs) || f.putter != saved.putter) continue;
        const std::string v = valueOf(f);
        if (v.size() == kHit) add(v, 74);
    }
    return out;
}

}  // namespace qbxop
