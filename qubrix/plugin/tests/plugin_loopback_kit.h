#pragma once
// What the loopback tests and the run-app benchmark share: front ends that
// hold every event with its answer callback, a buddy's access list that
// allows everything, the calls a bare network manager's callbacks saw, and
// loopback addresses of this program's own.
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "JprLoopPrefix.h"
#include "QasAclView.h"
#include "QbxFrontends.h"

namespace plugintest {

using namespace jelvan;

// Front ends that keep every event with its answer callback, for the test
// to answer when it chooses.
class HoldingFrontends : public QbxFrontends {
public:
    struct Event {
        GSUCategoryType category;
        std::vector<std::string> lines;
        std::string title;
        AnswerCB answer;
    };
    int post2updateStatus(QubrixStateType, const std::string&) override { return 0; }
    int post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title, EventAnswerCode,
                            const AnswerCB& answer) override {
        std::lock_guard<std::mutex> g(mLock);
        mEvents.push_back(Event{category, std::vector<std::string>(lines.begin(), lines.end()), title, answer});
        return 0;
    }
    int post2setSessInfo(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
    int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>&) override { return 0; }
    int post2publishAclList(const std::shared_ptr<const JcsAclList>& list) override {
        std::lock_guard<std::mutex> g(mLock);
        mAcls.push_back(list);
        return 0;
    }
    std::vector<Event> events(GSUCategoryType category) const {
        std::lock_guard<std::mutex> g(mLock);
        std::vector<Event> out;
        for (const Event& e : mEvents)
            if (e.category == category) out.push_back(e);
        return out;
    }
    bool hasText(GSUCategoryType category, const std::string& needle) const {
        for (const Event& e : events(category))
            for (const std::string& l : e.lines)
                if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::shared_ptr<const JcsAclList>> acls() const {
        std::lock_guard<std::mutex> g(mLock);
        return mAcls;
    }

private:
    mutable std::mutex mLock;
    std::vector<Event> mEvents;
    std::vector<std::shared_ptr<const JcsAclList>> mAcls;
};

// The buddy's access lists: everything allowed, names for the messages.
class AllowAll : public QasAclView {
public:
    int lookupPolicy(const JipHIT::ConstPtr&, const JipHIT::ConstPtr&) override { return kAllow; }
    std::string getAppName(const JipHIT::ConstPtr&) override { return "app"; }
    std::string getBuddyName(const JipHIT::ConstPtr&) override { return "me"; }
};

// Calls of the bare side's channel callbacks, as texts.
class Seen {
public:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> g(mLock);
        mAll.push_back(s);
    }
    bool has(const std::string& s) const {
        std::lock_guard<std::mutex> g(mLock);
        for (const auto& a : mAll)
            if (a == s) return true;
        return false;
    }
    std::string startingWith(const std::string& prefix) const {
        std::lock_guard<std::mutex> g(mLock);
        for (const auto& a : mAll)
            if (a.compare(0, prefix.size(), prefix) == 0) return a;
        return std::string();
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> g(mLock);
        return mAll;
    }

private:
    mutable std::mutex mLock;
    std::vector<std::string> mAll;
};

// A fresh loopback /24 per call that no concurrent test program holds.
inline std::string loopPrefix() { return jelvan::testsupport::freeLoopPrefix(); }

inline std::uint32_t v4(const std::string& ip) {
    return boost::asio::ip::make_address_v4(ip).to_uint();
}

}  // namespace plugintest
