/*
 * Lets a test call code bound to a JpsThread and look at what comes back. runOn posts a function
 * to the thread and blocks on a pipe for its result; Answers builds callbacks whose codes land in
 * a locked list that the test thread polls. processAlive and readAll look at the processes and
 * files a test leaves behind.
 */
#pragma once
// Test helpers of the app services: a worker thread standing for the
// facade's, answers collected in order, and waits on conditions.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JprAsFunc.h"
#include "JpsThread.h"
#include "PipeTObj.h"
#include "QbxAsEvtMgr.h"
#include "QbxTestHost.h"

namespace plugintest {

using namespace jelvan;

using jelvan::testsupport::waitFor;

// Runs f on the thread and waits for it.
template <class T>
T runOn(const JpsThread::Ptr& thread, const std::function<T()>& f) {
    // The lambda keeps its own copy of the pipe pointer, as the function may finish after read has
    // given up. A null read gives T(), which for an int looks the same as a result of 0.
    auto pipe = PipeTObj<std::shared_ptr<T>>::create(nullptr);
    thread->post([f, pipe] { pipe->write(std::make_shared<T>(f())); });
    std::shared_ptr<T> v = pipe->read(30);
    return v ? *v : T();
}
inline void runOn(const JpsThread::Ptr& thread, const std::function<void()>& f) {
    runOn<int>(thread, [f] {
        f();
        return 0;
    });
}

// Answer codes as they arrive, in order.
class Answers {
public:
    explicit Answers(const JpsThread::Ptr& thread) : mThread(thread) {}
    QbxAsEvtMgr::AnswerCB make(const std::string& tag) {
        // The callback holds the state, not this object, so it may still be called after the
        // Answers is gone.
        auto self = mState;
        return JprAsFunc1<EventAnswerCode>::create(mThread, [self, tag](EventAnswerCode c) {
            std::lock_guard<std::mutex> g(self->lock);
            self->got.push_back({tag, c});
        });
    }
    std::vector<std::pair<std::string, EventAnswerCode>> got() const {
        std::lock_guard<std::mutex> g(mState->lock);
        return mState->got;
    }
    bool has(const std::string& tag, EventAnswerCode code) const {
        for (const auto& a : got())
            if (a.first == tag && a.second == code) return true;
        return false;
    }
    std::size_t countOf(const std::string& tag) const {
        std::size_t n = 0;
        for (const auto& a : got()) n += a.first == tag ? 1 : 0;
        return n;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::pair<std::string, EventAnswerCode>> got;
    };
    JpsThread::Ptr mThread;
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// Whether a process id names a live (not zombie) process.
inline bool processAlive(int pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return false;
    // The name in parentheses may itself hold spaces or ')', so the last one is sought: in "7 (a)
    // b) S 1" the state letter S stands two places after it.
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace plugintest
