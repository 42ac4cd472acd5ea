/*
 * Stands in for the access list and the front ends around an app network manager, so a test can
 * script policy, names and answers. AclTable turns a lookup into a map search that falls back to a
 * default. AnsweringFrontends logs posted events and holds each pending answer callback until a
 * test releases it or an automatic answer does. Both guard their state with a mutex, because a
 * test may change it while manager threads read it. Policies and automatic answers take effect on
 * later lookups and posts, so set them before triggering the traffic they should govern.
 */
#pragma once
// Test support of the app transport and channels: a table-driven access
// list, front ends that record events and answer questions as the test
// says, and runs on the managers' threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "JipHIT.h"
#include "JprOnThread.h"
#include "JprWaitFor.h"
#include "JpsThread.h"
#include "QasAclView.h"
#include "QbxFrontends.h"

namespace jelvan {
namespace appnettest {

// Only the outer two of the 16 bytes are set, the rest stay zero: hitOf(0x20, 0x0A) and
// hitOf(0x20, 0x0B) differ in the last byte alone.
inline JipHIT::ConstPtr hitOf(std::uint8_t first, std::uint8_t last) {
    std::uint8_t b[16] = {};
    b[0] = first;
    b[15] = last;
    return JipHIT::create(b);
}

// Policies by (ATID, requester) with a default; names by HIT.
class AclTable : public QasAclView {
public:
    int lookupPolicy(const JipHIT::ConstPtr& atid, const JipHIT::ConstPtr& requester) override {
        std::lock_guard<std::mutex> g(mLock);
        // The key joins the two texts with the ATID first; setPolicy must build it in the same
        // order or its entries are not found.
        const auto it = mPolicies.find(to_string(*atid) + to_string(*requester));
        return it == mPolicies.end() ? mDefault : it->second;
    }
    // App and buddy names share one map, so only the fallback text tells these two lookups apart.
    std::string getAppName(const JipHIT::ConstPtr& atid) override { return nameOf(atid, "App"); }
    std::string getBuddyName(const JipHIT::ConstPtr& hit) override { return nameOf(hit, "nobody"); }

    void setDefault(int policy) {
        std::lock_guard<std::mutex> g(mLock);
        mDefault = policy;
    }
    void setPolicy(const JipHIT::ConstPtr& atid, const JipHIT::ConstPtr& requester, int policy) {
        std::lock_guard<std::mutex> g(mLock);
        mPolicies[to_string(*atid) + to_string(*requester)] = policy;
    }
    void setName(const JipHIT::ConstPtr& hit, const std::string& name) {
        std::lock_guard<std::mutex> g(mLock);
        mNames[to_string(*hit)] = name;
    }

private:
    std::string nameOf(const JipHIT::ConstPtr& hit, const char* fallback) {
        std::lock_guard<std::mutex> g(mLock);
        const auto it = mNames.find(to_string(*hit));
        return it == mNames.end() ? fallback : it->second;
    }
    std::mutex mLock;
    int mDefault = QasAclView::kAsk;
    std::map<std::string, int> mPolicies;
    std::map<std::string, std::string> mNames;
};

// Keeps every event; a two-way event's callback waits until the test
// answers it (or is answered at once when an automatic answer is set for
// its category).
class AnsweringFrontends : public QbxFrontends {
public:
    // A non-null answer marks an event that still waits; it is null for a one-way event and once
    // the answer has been taken.
    struct Event {
        GSUCategoryType category;
        std::string text;
        std::string title;
        EventAnswerCode code;
        AnswerCB answer;
    };

    int post2updateStatus(QubrixStateType, const std::string&) override { return 0; }
    int post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title,
                            EventAnswerCode code, const AnswerCB& answer) override {
        std::string text;
        // The newline goes in only once text is non-empty: "a", "b" gives "a\nb", while leading
        // empty lines leave no trace.
        for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
        AnswerCB now;
        EventAnswerCode autoCode = EAC_NONE;
        {
            std::lock_guard<std::mutex> g(mLock);
            mEvents.push_back(Event{category, text, title, code, answer});
            const auto it = mAuto.find(category);
            if (answer && it != mAuto.end()) {
                now = answer;
                autoCode = it->second;
                // Clearing the stored callback under the same lock as the push keeps answer() from
                // running it a second time.
                mEvents.back().answer.reset();
            }
        }
        // Runs on the posting thread after the lock is released; a callback that posts another
        // event would otherwise block on the non-recursive mutex.
        if (now) now->execute(autoCode);
        return 0;
    }
    int post2setSessInfo(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
    int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>&) override { return 0; }
    int post2publishAclList(const std::shared_ptr<const JcsAclList>&) override { return 0; }

    void autoAnswer(GSUCategoryType category, EventAnswerCode code) {
        std::lock_guard<std::mutex> g(mLock);
        mAuto[category] = code;
    }
    // Returns copies, so a callback in a returned event stays set even after answer() has cleared
    // the stored one.
    std::vector<Event> eventsOf(GSUCategoryType category) const {
        std::lock_guard<std::mutex> g(mLock);
        std::vector<Event> out;
        for (const auto& e : mEvents) {
            if (e.category == category) out.push_back(e);
        }
        return out;
    }
    // Answers the first unanswered two-way event of the category; false when none.
    bool answer(GSUCategoryType category, EventAnswerCode code) {
        AnswerCB cb;
        {
            std::lock_guard<std::mutex> g(mLock);
            for (auto& e : mEvents) {
                if (e.category == category && e.answer) {
                    // Taking the callback out under the lock means two concurrent callers cannot
                    // both answer the same event.
                    cb = std::move(e.answer);
                    e.answer.reset();
                    break;
                }
            }
        }
        if (!cb) return false;
        cb->execute(code);
        return true;
    }

private:
    mutable std::mutex mLock;
    std::vector<Event> mEvents;
    std::map<GSUCategoryType, EventAnswerCode> mAuto;
};

using jelvan::testsupport::onThread;

using testsupport::waitFor;

}  // namespace appnettest
}  // namespace jelvan
