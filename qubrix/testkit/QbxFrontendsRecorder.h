/*
 * Stands in for a real front end by appending each status, event and published list to a vector of
 * its own kind and reporting success with 0. One mutex guards all the vectors, and the readers
 * return copies made under it, so a test can go through a result while the back end goes on
 * posting. Order is kept within a kind, not between kinds. An event that expects an answer gets
 * one at once, so nothing waits for a user.
 */
#pragma once
// Test support: front ends that keep what the back end tells them, in order,
// for a test to read from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "QbxFrontends.h"

namespace jelvan {
namespace testsupport {

class QbxFrontendsRecorder : public QbxFrontends {
public:
    struct Event {
        GSUCategoryType category;
        std::string text;  // the lines, joined by '\n'
        std::string title;
    };

    int post2updateStatus(QubrixStateType state, const std::string&) override {
        std::lock_guard<std::mutex> g(mLock);
        mStates.push_back(state);
        return 0;
    }
    int post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title, EventAnswerCode,
                            const AnswerCB& answer) override {
        std::string text;
        // The separator goes before a line once text has content, so {"a", "b"} becomes "a\nb"
        // with no newline at the end.
        for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
        {
            // The lock covers just the push and is released before the answer runs. std::mutex is
            // not recursive, so an answer that read the events, or led to another post, would
            // otherwise deadlock.
            std::lock_guard<std::mutex> g(mLock);
            mEvents.push_back(Event{category, text, title});
        }
        // The answer runs on the posting thread, before this call returns, and reports the
        // question as expired. The event is already recorded by then.
        if (answer) answer->execute(EAC_EXPIRED);
        return 0;
    }
    int post2setSessInfo(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
    int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>& list) override {
        std::lock_guard<std::mutex> g(mLock);
        // This shares ownership of the published list and does not copy it, so it stays alive as
        // long as the recorder or a reader holds it.
        mLists.push_back(list);
        return 0;
    }

    int post2publishAclList(const std::shared_ptr<const JcsAclList>& list) override {
        std::lock_guard<std::mutex> g(mLock);
        mAclLists.push_back(list);
        return 0;
    }

    std::vector<std::shared_ptr<const JcsAclList>> aclLists() const {
        std::lock_guard<std::mutex> g(mLock);
        return mAclLists;
    }
    std::vector<Event> events() const {
        std::lock_guard<std::mutex> g(mLock);
        return mEvents;
    }
    std::vector<std::shared_ptr<const JcsAmigoList>> amigoLists() const {
        std::lock_guard<std::mutex> g(mLock);
        return mLists;
    }
    std::vector<Event> eventsOf(GSUCategoryType category) const {
        std::vector<Event> out;
        // events() takes the lock and returns a copy, which the loop keeps alive. Locking mLock
        // here as well would deadlock.
        for (const Event& e : events()) {
            if (e.category == category) out.push_back(e);
        }
        return out;
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mLock;
    std::vector<Event> mEvents;
    std::vector<QubrixStateType> mStates;
    std::vector<std::shared_ptr<const JcsAmigoList>> mLists;
    std::vector<std::shared_ptr<const JcsAclList>> mAclLists;
};

}  // namespace testsupport
}  // namespace jelvan
