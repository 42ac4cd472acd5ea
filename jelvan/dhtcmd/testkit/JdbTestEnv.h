#pragma once
// Test kit: what the tests of the DHT command client and of the datum cache
// share. Small own identities (made once per program), a clock that tests
// step, collectors of callback results on a thread of their own, and a
// fixture that runs the real facade on an in-process application bus with
// the test responder on the other end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JdbTestResponder.h"
#include "JfsDhtCmd.h"
#include "JipTestKit.h"
#include "JprCrypto.h"
#include "JprManualClock.h"
#include "JprWaitFor.h"
#include "PipeTObj.h"

namespace dhtcmdtest {

// Own identities: small RSA keys so that making them is quick.
struct Ids {
    Ids() {
        JprCrypto::setupOpenSSL();
        alice = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "alice.dhtcmd.test");
        bob = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "bob.dhtcmd.test");
        carol = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "carol.dhtcmd.test");
    }
    JipMyHostID::ConstPtr alice, bob, carol;
};
inline Ids& ids() {
    static Ids* const i = new Ids();
    return *i;
}

using hiptest::filledHit;
inline std::string bytesOf(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), 16); }

using jelvan::testsupport::waitFor;

// Runs f on thread and waits until it has run (and everything queued before it).
inline bool runOn(const JpsThread::Ptr& thread, const std::function<void()>& f) {
    auto pipe = PipeTObj<int>::create(-1);
    if (thread->post([f, pipe] {
            f();
            pipe->write(0);
        }) != 0)
        return false;
    return pipe->read(30) == 0;
}

// Every value a callback delivered, in order, on the collector's own thread.
template <class T>
class Collector {
public:
    Collector() : mThread(JpsThread::create("test callbacks")) {}
    ~Collector() { mThread->join(); }

    std::shared_ptr<JprAsFunc1<T>> cb() {
        return JprAsFunc1<T>::create(mThread, [this](const T& v) {
            std::lock_guard<std::mutex> g(mLock);
            mValues.push_back(v);
        });
    }
    void add(const T& v) {
        std::lock_guard<std::mutex> g(mLock);
        mValues.push_back(v);
    }
    bool waitCount(std::size_t n) {
        return waitFor([this, n] { return count() >= n; }, std::chrono::seconds(30));
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> g(mLock);
        return mValues.size();
    }
    std::vector<T> values() const {
        std::lock_guard<std::mutex> g(mLock);
        return mValues;
    }
    T at(std::size_t i) const {
        std::lock_guard<std::mutex> g(mLock);
        return mValues.at(i);
    }
    // Everything posted to the collector so far has run.
    bool flush() {
        return runOn(mThread, [] {});
    }
    const JpsThread::Ptr& thread() const { return mThread; }

private:
    JpsThread::Ptr mThread;
    mutable std::mutex mLock;
    std::vector<T> mValues;
};

// The facade's thread has run everything posted to it so far.
inline bool flushFacade() {
    auto pipe = PipeTObj<int>::create(-1);
    if (JfsDhtCmd::post2run_4Dispatcher([pipe](const JfsDhtCmd::DispatcherPtr&) { pipe->write(0); }) != 0)
        return false;
    return pipe->read(30) == 0;
}

// A value computed on the facade's thread with the dispatcher.
template <class T>
T onDispatcher(const std::function<T(const JfsDhtCmd::DispatcherPtr&)>& f, const T& dflt) {
    auto pipe = PipeTObj<T>::create(dflt);
    if (JfsDhtCmd::post2run_4Dispatcher([f, pipe](const JfsDhtCmd::DispatcherPtr& d) { pipe->write(f(d)); }) != 0)
        return dflt;
    return pipe->read(30);
}

// The real facade on an in-process "App.Msg.Bus" with the responder on it.
class DhtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ids();
        bus = Channel::createSolo("App.Msg.Bus");
        responder = std::make_unique<JdbTestResponder>(bus);
        ASSERT_EQ(JfsDhtCmd::startup(nullptr, bus, clock), 0);
    }
    void TearDown() override {
        if (JfsDhtCmd::isStarted()) JfsDhtCmd::shutdown(true);
        responder.reset();
    }
    // The responder, the facade and the collector have each run what was
    // posted to them, in the order in which results travel.
    template <class T>
    bool settle(Collector<T>& c) {
        return flushFacade() && responder->flush() && flushFacade() && c.flush();
    }

    Channel::Ptr bus;
    std::unique_ptr<JdbTestResponder> responder;
    // The dispatcher's clock, stepped by the test.
    jelvan::testsupport::ManualClock::Ptr clock = jelvan::testsupport::ManualClock::create(0, 1000000000);
};

}  // namespace dhtcmdtest
