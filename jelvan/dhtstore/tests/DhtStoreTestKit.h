/*
 * Runs store tasks without a network or real time by filling a JdbStoreServices table with entries
 * that the test controls. A test starts work with publish() or feeds a packet through inbound();
 * the tasks send into a list and wait on timers that only fire() releases. Their answers travel
 * over the real bus to a second thread, which files them by kind. Each of these calls ends in
 * settle(), so a test reads the results after it returns.
 */
#pragma once
// The store tasks' test kit: a router's real task manager on its "PIF
// Facade" thread with the store task kinds, timers the test fires by hand,
// sends recorded (and optionally handed to a storing peer), the key's root
// a chosen HIT, and the bus responses collected on a reader thread.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "JabDhtMsgs.h"
#include "JdbStoreTasks.h"
#include "JdbUtils.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "PifTestKit.h"

namespace dhtstoretest {

using namespace jelvan;
using piftest::Bytes;
using piftest::RouterRig;
using piftest::drain;
using piftest::peerHIT;

// Writes the packet out and parses it again from a fresh buffer, so that a test sees what a
// receiver would and not the sender's object.
inline JipPacket::ConstPtr received(const JipPacket& p) {
    auto buf = std::make_shared<Bytes>(p.toBytes());
    return JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
}

struct StoreRig : RouterRig {
    // The tasks' timers, made without a thread: fired by hand on the PIF thread.
    const testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create();
    // Filled by the send service without a lock, unlike the response lists below, so read it once
    // settle() has returned.
    std::vector<JipPacket::ConstPtr> sends;
    // Sees every sent packet on the thread (a storing peer's side).
    std::function<void(const JipPacket::ConstPtr&)> onSend;
    std::set<std::string> holders;  // 16-byte HITs that answer for every key
    // Tags for coming tasks, used from the front. When none are left each draw gives the same
    // bytes 11 22 33 44, so a test that needs distinct tags must queue them, four bytes each.
    std::vector<std::string> tags;
    // The constructor copies these bytes into holders. Giving root another HIT later does not
    // change who is accepted; holders has to be changed too.
    JipHIT::ConstPtr root = peerHIT(40);
    std::shared_ptr<JdbStoreTasks> kinds;
    using Channel = jich::JchChannel<std::uint8_t>;
    std::shared_ptr<Channel::Subber> sub;
    JpsThread::Ptr subThread = JpsThread::create("test bus reader");
    std::mutex m;
    std::vector<std::pair<int, int>> statuses;  // (joid, status)
    std::vector<JabDhtLoadResp::Ptr> loads;
    std::vector<JabDhtDtmLoadResp::Ptr> dtmLoads;

    StoreRig() {
        holders.insert(std::string(reinterpret_cast<const char*>(root->data()), 16));
        JdbStoreServices s;
        s.send = [this](const JipPacket::ConstPtr& p) {
            // Recorded before onSend runs, so the handler already finds the packet at the end of
            // the list.
            sends.push_back(received(*p));
            if (onSend) onSend(sends.back());
            return 0;
        };
        s.makeTimer = [this](JasClock::Callback call) { return clock->makeTimer(nullptr, std::move(call)); };
        // A fixed time: firing timers does not move it, so datums do not age during a test.
        s.nowUs = [] { return std::int64_t(1700000000) * 1000000; };
        s.randomTag = [this] {
            std::string t = tags.empty() ? std::string("\x11\x22\x33\x44", 4) : tags.front();
            if (!tags.empty()) tags.erase(tags.begin());
            return t;
        };
        s.isKeyHolder = [this](JdbTaskMgr&, const JipHIT&, const JipHIT& sender) {
            return holders.count(std::string(reinterpret_cast<const char*>(sender.data()), 16)) != 0;
        };
        // Comes after the entries above are set and before the table is handed to JdbStoreTasks,
        // so a service added to s later would not reach the kinds.
        JdbStoreTasks::completeServices(s);
        kinds = std::make_shared<JdbStoreTasks>(s);
        run([&] {
            router->refTaskMgr()->setTaskKinds(kinds);
            return 0;
        });
        sub = Channel::createSubber(channel, subThread);
        // The tag pointer carries only the response type, from which T is taken. It is null and
        // must not be dereferenced.
        auto status = [this](const Channel::MsgPtr& msg, auto* tag) {
            using T = std::remove_pointer_t<decltype(tag)>;
            auto r = jich::JchMsgUsr<std::uint8_t, T>::getPayloadPtr(msg);
            // This runs on the reader thread, while the test thread may be copying the list.
            std::lock_guard<std::mutex> g(m);
            statuses.emplace_back(r->getJOID(), r->getStatus());
        };
        sub->subTopic<JabDhtSaveResp>(jich::SCOPE_GLOBAL, [status](const Channel::MsgPtr& msg) {
            status(msg, static_cast<JabDhtSaveResp*>(nullptr));
        });
        sub->subTopic<JabDhtDtmSaveResp>(jich::SCOPE_GLOBAL, [status](const Channel::MsgPtr& msg) {
            status(msg, static_cast<JabDhtDtmSaveResp*>(nullptr));
        });
        sub->subTopic<JabDhtLoadResp>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& msg) {
            auto r = jich::JchMsgUsr<std::uint8_t, JabDhtLoadResp>::getPayloadPtr(msg);
            std::lock_guard<std::mutex> g(m);
            loads.push_back(std::const_pointer_cast<JabDhtLoadResp>(r));
        });
        sub->subTopic<JabDhtDtmLoadResp>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& msg) {
            auto r = jich::JchMsgUsr<std::uint8_t, JabDhtDtmLoadResp>::getPayloadPtr(msg);
            std::lock_guard<std::mutex> g(m);
            dtmLoads.push_back(std::const_pointer_cast<JabDhtDtmLoadResp>(r));
        });
    }
    ~StoreRig() {
        // The callbacks point into this rig, so the subscriptions end and the reader thread is
        // joined before the members go away.
        sub->unsubAll();
        subThread->join();
    }
    template <class Req>
    void publish(const std::shared_ptr<Req>& req) {
        auto pub = Channel::createPubber(channel);
        pub->sendMsg<Req>(req, jich::SCOPE_GLOBAL);
        settle();
    }
    void settle() {
        // The order matters: work on the router's thread publishes answers that then queue for the
        // reader. Drained the other way round, those answers could still be waiting on return.
        drain(thread);
        drain(subThread);
    }
    // The tasks' live timers, oldest first.
    std::vector<JasClockTimer::Ptr> timers() { return clock->timers(); }
    // Fires the pending wait of the i-th live task timer.
    bool fire(std::size_t i = 0) {
        // The list is read on the router's thread, at the moment of firing. An index past its end
        // fires nothing and gives false, as fire(1) does with one live timer.
        const bool r = run([&] {
            const auto live = clock->timers();
            return i < live.size() && clock->fire(live[i]);
        });
        settle();
        return r;
    }
    void inbound(const JipPacket::Ptr& p) {
        const auto in = received(*p);
        run([&] {
            const int t = in->getPktType();
            // Types 73 and 74 have a handler of their own; the others go to the one for JDB
            // packets.
            if (t == 73 || t == 74) router->refTaskMgr()->handleInbHewPkt(in, me());
            else router->refTaskMgr()->handleInbJdbPkt(in, me());
            return 0;
        });
        settle();
    }
    std::vector<std::pair<int, int>> statusesCopy() {
        std::lock_guard<std::mutex> g(m);
        return statuses;
    }
    // For a save, fp is the fingerprint of its datum, and from must be among the holders or the
    // task drops the answer. For example, status 10 from root puts the save on hold.
    JipPacket::Ptr ack(const std::string& fp, int status, const JipHIT::ConstPtr& from) {
        auto p = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, from, me()->refHITPtr());
        p->appendParam(JtvVal_DHT_DATUM_ACK::create(status, fp));
        return p;
    }
};


}  // namespace dhtstoretest
