#pragma once
// A progress "window" without a window, for front ends without a GUI and for
// tests: it records what the dialog shows, and runs the answers queued for it
// on the waiting thread when the dialog lets events through (as soon as they
// arrive from the "WEB facade" thread, or after a given number of wait steps).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "JelvanProgressDialog.h"

namespace jelvan {
class JelvanQueueView : public JelvanProgressView {
public:
    struct Update {
        int percent;
        std::string message;
    };

    void update(int percent, const std::string& message) override { updates.push_back({percent, message}); }
    void fitAndCentre() override { ++fits; }
    void endModal(int code) override { endCodes.push_back(code); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool cancelled() const override { return cancel; }
    void dispatchFor(int ms) override {
        ++steps;
        std::function<void()> event;
        {
            std::unique_lock<std::mutex> lock(mLock);
            mCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ready(); });
            if (!ready()) return;
            event = std::move(mEvents.front().second);
            mEvents.pop_front();
        }
        event();
    }

    // Runs event in the dispatch of wait step afterStep (1 = the first), or
    // the first one after it arrives when afterStep is 0.
    void queue(std::function<void()> event, int afterStep = 0) {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mEvents.emplace_back(afterStep, std::move(event));
        }
        mCv.notify_all();
    }
    // The last text the window showed (wait steps keep the text shown).
    std::string shownText() const {
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (!it->message.empty()) return it->message;
        }
        return std::string();
    }
    bool pending() {
        std::lock_guard<std::mutex> lock(mLock);
        return !mEvents.empty();
    }

    std::vector<Update> updates;
    std::vector<std::string> messages;
    std::vector<int> endCodes;
    int fits = 0;
    int steps = 0;
    bool cancel = false;  // the user's Cancel, as the waiting thread sees it

private:
    bool ready() const { return !mEvents.empty() && mEvents.front().first <= steps; }

    std::mutex mLock;
    std::condition_variable mCv;
    std::deque<std::pair<int, std::function<void()>>> mEvents;
};

}  // namespace jelvan
