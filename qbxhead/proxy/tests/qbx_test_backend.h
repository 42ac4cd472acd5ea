#pragma once
// Test support for front-end tests: a stand-in back end (the master end of
// the management bus on 127.0.0.1, built on the channel library) that
// records the requests it receives and sends what a test tells it to. The
// private /run (so that the session-info file of one test is never
// another's) and the waiting come from qubrix/testkit (QbxTestHost.h).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JcsMsgs.h"
#include "JchChannel.h"
#include "JpcException.h"
#include "JpsThread.h"
#include "QbxTestHost.h"

namespace qbxtest {

using Chan = jich::JchChannel<std::uint64_t>;
using MsgPtr = Chan::MsgPtr;

// Thread-safe list of what arrived.
template <class T>
class Inbox {
public:
    void add(const T& v) {
        std::lock_guard<std::mutex> g(mLock);
        mItems.push_back(v);
        mCv.notify_all();
    }
    bool waitSize(std::size_t n, int seconds = 30) {
        std::unique_lock<std::mutex> g(mLock);
        return mCv.wait_for(g, std::chrono::seconds(seconds), [&] { return mItems.size() >= n; });
    }
    std::vector<T> items() const {
        std::lock_guard<std::mutex> g(mLock);
        return mItems;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> g(mLock);
        return mItems.size();
    }
    T at(std::size_t i) const {
        std::lock_guard<std::mutex> g(mLock);
        return mItems.at(i);
    }

private:
    mutable std::mutex mLock;
    std::condition_variable mCv;
    std::vector<T> mItems;
};

class TestBackend {
public:
    // subscribe false: a back end that listens but takes no requests until
    // subscribeRequests().
    explicit TestBackend(bool subscribe = true)
        : mConn(jelvan::JpsThread::create("test backend conn")),
          mHandlers(jelvan::JpsThread::create("test backend handlers")) {
        for (int i = 0; i < 20 && !mChan; ++i) {
            const std::uint16_t p = pickPort();
            try {
                mChan = Chan::createMaster("SCMsg Bus", mConn, p, "127.0.0.1");
                mPort = p;
            } catch (const jelvan::JpcException&) {
            }
        }
        if (!mChan) {
            ADD_FAILURE() << "test back end found no free port";
            return;
        }
        mPub = Chan::createPubber(mChan);
        mSub = Chan::createSubber(mChan, mHandlers);
        if (subscribe) subscribeRequests();
    }
    ~TestBackend() { close(); }
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    // Takes the front ends' requests (attach first), as a back end does once
    // its agent runs.
    void subscribeRequests() {
        ASSERT_TRUE(mSub);
        mSub->subTopic<jelvan::JcsF2Battach>(jich::SCOPE_GLOBAL, [this](const MsgPtr& m) { take(m, attaches); });
        mSub->subTopic<jelvan::JcsF2Blogout>(jich::SCOPE_GLOBAL, [this](const MsgPtr& m) { take(m, logouts); });
        mSub->subTopic<jelvan::JcsF2BdoCARIS>(jich::SCOPE_GLOBAL, [this](const MsgPtr& m) { take(m, buddyOps); });
        mSub->subTopic<jelvan::JcsF2BrunApp>(jich::SCOPE_GLOBAL, [this](const MsgPtr& m) { take(m, runApps); });
        mSub->subTopic<jelvan::JcsF2BdoneEvent>(jich::SCOPE_GLOBAL, [this](const MsgPtr& m) { take(m, doneEvents); });
        mSub->subTopic<jelvan::JcsAclList>(jich::SCOPE_GLOBAL, [this](const MsgPtr& m) { take(m, aclLists); });
    }

    std::uint16_t port() const { return mPort; }
    bool ok() const { return mChan != nullptr; }
    // Front ends connected (their subscriptions reached us).
    int remoteSubscribers() const { return mChan ? mChan->getNumRemoteSubbers(0) : 0; }

    template <class T>
    void send(const std::shared_ptr<T>& payload) {
        ASSERT_TRUE(mPub);
        mPub->sendMsg<T>(payload, jich::SCOPE_GLOBAL);
    }
    void status(jelvan::QubrixStateType state, const std::string& text = std::string()) {
        send(jelvan::JcsB2FupdateStatus::create(state, text));
    }
    void event(jelvan::QubrixStateType state, jelvan::GSUCategoryType cat, const std::string& title,
               const std::list<std::string>& lines, std::int32_t code = 0, std::int32_t eventId = 0) {
        send(jelvan::JcsB2Fevent::create(state, cat, title, lines, jelvan::JcsEvtCBInfo(code, eventId)));
    }
    // newSession: the cookie is that of a session this attach started.
    void doneAttach(const std::string& cookie, const std::string& error = std::string(), bool newSession = true) {
        send(cookie.empty() ? jelvan::JcsB2FdoneAttach::create(error)
                            : jelvan::JcsB2FdoneAttach::create(newSession, cookie));
    }

    // Ends the back end: every connection closes.
    void close() {
        if (mSub) mSub->unsubAll();
        mSub.reset();
        mPub.reset();
        mChan.reset();
        if (mConn) mConn->join();
        if (mHandlers) mHandlers->join();
        mConn.reset();
        mHandlers.reset();
    }

    Inbox<std::shared_ptr<const jelvan::JcsF2Battach>> attaches;
    Inbox<std::shared_ptr<const jelvan::JcsF2Blogout>> logouts;
    Inbox<std::shared_ptr<const jelvan::JcsF2BdoCARIS>> buddyOps;
    Inbox<std::shared_ptr<const jelvan::JcsF2BrunApp>> runApps;
    Inbox<std::shared_ptr<const jelvan::JcsF2BdoneEvent>> doneEvents;
    Inbox<std::shared_ptr<const jelvan::JcsAclList>> aclLists;

    // A port that was free a moment ago (bound on 127.0.0.1 port 0, released).
    static std::uint16_t pickPort() {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io);
        boost::system::error_code ec;
        a.open(boost::asio::ip::tcp::v4(), ec);
        a.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0}, ec);
        return ec ? 0 : a.local_endpoint(ec).port();
    }

private:
    template <class T>
    static void take(const MsgPtr& m, Inbox<std::shared_ptr<const T>>& box) {
        auto p = jich::JchMsgUsr<std::uint64_t, T>::getPayloadPtr(m);
        if (p) box.add(p);
    }

    std::shared_ptr<jelvan::JpsThread> mConn;
    std::shared_ptr<jelvan::JpsThread> mHandlers;
    Chan::Ptr mChan;
    std::shared_ptr<Chan::Pubber> mPub;
    std::shared_ptr<Chan::Subber> mSub;
    std::uint16_t mPort = 0;
};

}  // namespace qbxtest
