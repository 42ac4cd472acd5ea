#pragma once
// A front end of our own for the tests of the back end: a slave channel of
// the management bus on 127.0.0.1 that sends the orders a front end sends
// and keeps what the back end answers and publishes, each kind in order and
// all statuses and events together in the order they came.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JchChannel.h"
#include "JcsMsgs.h"
#include "JpsThread.h"
#include "PipeTObj.h"
#include "QbxTestHost.h"

namespace qbxtest {

using Chan = jich::JchChannel<std::uint64_t>;
using MsgPtr = Chan::MsgPtr;

// A front end of our own: a slave channel on the daemon's port with
// subscriptions to what the back end sends.
class Frontend {
public:
    Frontend()
        : mConn(jelvan::JpsThread::create("fe conn")), mHandlers(jelvan::JpsThread::create("fe handlers")) {}
    ~Frontend() { close(); }
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    // Connects (a few tries while the daemon starts listening) and waits
    // until the back end has subscribed to the attach topic.
    bool connect(std::uint16_t port) {
        // A socket handed down listens before the daemon runs; one that the
        // daemon binds itself may take a moment.
        waitFor(
            [&] {
                mChan = Chan::createSlave("Qubrix System Bus", mConn, "127.0.0.1", port);
                return mChan != nullptr;
            },
            std::chrono::seconds(30));
        if (!mChan) return false;
        mSub = Chan::createSubber(mChan, mHandlers);
        mPub = Chan::createPubber(mChan);
        using jich::SCOPE_GLOBAL;
        auto attaches = mAttaches;
        mSub->subTopic<jelvan::JcsB2FdoneAttach>(SCOPE_GLOBAL, [attaches](const MsgPtr& m) {
            attaches->write(jich::JchMsgUsr<std::uint64_t, jelvan::JcsB2FdoneAttach>::getPayloadPtr(m));
        });
        auto statuses = mStatuses;
        auto heard = mHeard;
        mSub->subTopic<jelvan::JcsB2FupdateStatus>(SCOPE_GLOBAL, [statuses, heard](const MsgPtr& m) {
            auto status = jich::JchMsgUsr<std::uint64_t, jelvan::JcsB2FupdateStatus>::getPayloadPtr(m);
            statuses->write(status);
            if (status) heard->write(describe(*status));
        });
        auto events = mEvents;
        mSub->subTopic<jelvan::JcsB2Fevent>(SCOPE_GLOBAL, [events, heard](const MsgPtr& m) {
            auto event = jich::JchMsgUsr<std::uint64_t, jelvan::JcsB2Fevent>::getPayloadPtr(m);
            events->write(event);
            if (event) heard->write(describe(*event));
        });
        // Orders go only to topics the back end has told us it wants: wait
        // for every one a test sends (attach, logout, buddy operation, run
        // app, done event, ACL list).
        return waitFor(
            [&] {
                for (std::uint64_t topic : {162, 164, 166, 168, 180, 174}) {
                    if (mChan->getNumRemoteSubbers(topic) == 0) return false;
                }
                return true;
            },
            std::chrono::seconds(30));
    }

    void attach(const std::string& domainPath, const std::string& domain, bool daemonMode, const std::string& user,
                const std::string& password, const std::string& location, const std::string& cookie) {
        auto req = jelvan::JcsF2Battach::create(domainPath, domain, daemonMode, user, password, location);
        req->setCookie(cookie);
        mPub->sendMsg<jelvan::JcsF2Battach>(req, jich::SCOPE_GLOBAL);
    }
    void logout(bool exitAfter, const std::string& cookie) {
        auto req = jelvan::JcsF2Blogout::create(exitAfter);
        req->setCookie(cookie);
        mPub->sendMsg<jelvan::JcsF2Blogout>(req, jich::SCOPE_GLOBAL);
    }
    template <class T>
    void send(const std::shared_ptr<T>& msg) {
        mPub->sendMsg<T>(msg, jich::SCOPE_GLOBAL);
    }

    // Anything else the back end publishes (buddy lists, access lists), each
    // payload handed to onMsg on the handlers' thread as it comes. After
    // connect; false when the subscription failed.
    template <class T>
    bool subscribe(const std::function<void(const std::shared_ptr<const T>&)>& onMsg) {
        if (!mSub) return false;
        return mSub->subTopic<T>(jich::SCOPE_GLOBAL, [onMsg](const MsgPtr& m) {
            if (auto payload = jich::JchMsgUsr<std::uint64_t, T>::getPayloadPtr(m)) onMsg(payload);
        }) == jich::JERR_OK;
    }

    std::shared_ptr<const jelvan::JcsB2FdoneAttach> nextAttach(int seconds = 20) {
        return mAttaches->read(seconds);
    }
    std::shared_ptr<const jelvan::JcsB2FupdateStatus> nextStatus(int seconds = 20) {
        return mStatuses->read(seconds);
    }
    std::shared_ptr<const jelvan::JcsB2Fevent> nextEvent(int seconds = 20) { return mEvents->read(seconds); }
    // Statuses and events in the order they came, as describe() writes
    // them, up to the status whose text is marker (not included). A
    // "<nothing more>" item ends the list when the marker did not come in time.
    std::vector<std::string> heardUntil(const std::string& marker, int seconds = 20) {
        std::vector<std::string> items;
        const std::string end = "status 0: " + marker;
        for (;;) {
            std::string item = mHeard->read(seconds);
            if (item == end) return items;
            if (item.empty()) {
                items.push_back("<nothing more>");
                return items;
            }
            items.push_back(item);
        }
    }
    // The next status or event as describe() writes it; empty when none
    // came within seconds.
    std::string nextHeard(int seconds) { return mHeard->read(seconds); }
    // "status 8" or "status 8: 10.1.2.3"; "event 5: first line | second line".
    static std::string describe(const jelvan::JcsB2FupdateStatus& s) {
        std::string text = "status " + std::to_string(s.getState());
        if (!s.refText().empty()) text += ": " + s.refText();
        return text;
    }
    static std::string describe(const jelvan::JcsB2Fevent& e) {
        std::string text = "event " + std::to_string(e.getCategory()) + ":";
        const char* sep = " ";
        for (const std::string& line : e.refLines()) {
            text += sep + line;
            sep = " | ";
        }
        return text;
    }

    // Waits for an update status of the state; false when none came in time.
    bool waitStatus(int state, int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto s = mStatuses->read(1);
            if (s && s->getState() == state) return true;
        }
        return false;
    }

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

private:
    jelvan::JpsThread::Ptr mConn;
    jelvan::JpsThread::Ptr mHandlers;
    Chan::Ptr mChan;
    std::shared_ptr<Chan::Subber> mSub;
    std::shared_ptr<Chan::Pubber> mPub;
    jelvan::PipeTObj<std::shared_ptr<const jelvan::JcsB2FdoneAttach>>::Ptr mAttaches =
        jelvan::PipeTObj<std::shared_ptr<const jelvan::JcsB2FdoneAttach>>::create(nullptr);
    jelvan::PipeTObj<std::shared_ptr<const jelvan::JcsB2FupdateStatus>>::Ptr mStatuses =
        jelvan::PipeTObj<std::shared_ptr<const jelvan::JcsB2FupdateStatus>>::create(nullptr);
    jelvan::PipeTObj<std::shared_ptr<const jelvan::JcsB2Fevent>>::Ptr mEvents =
        jelvan::PipeTObj<std::shared_ptr<const jelvan::JcsB2Fevent>>::create(nullptr);
    jelvan::PipeTObj<std::string>::Ptr mHeard = jelvan::PipeTObj<std::string>::create(std::string());
};

}  // namespace qbxtest
