#pragma once
// Two back ends' app network managers, alice (the lower HIT) and bob, on two
// loopback addresses at port 5277, each with its own thread (or one shared
// thread) and a hand-filled name map of the other; one answering front end
// behind the process's front-end port; and recorders for channel callbacks.
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "AppnetTestKit.h"
#include "JcsAmigo.h"
#include "JprLoopPrefix.h"
#include "QasAppEvents.h"
#include "QasNetImpl.h"

namespace jelvan {
namespace appnettest {

// What a plug-in's callbacks saw, in order, as short texts. The callbacks
// hold the record weakly: they stay safe whichever of the test's objects
// goes first, and the ends kept here do not keep it (a cycle) alive.
class Calls {
    struct State {
        std::mutex lock;
        std::vector<std::string> calls;
        std::vector<QaiSocketPtr> accepted;
        void add(const std::string& s) {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(s);
        }
    };

public:
    void add(const std::string& s) { mState->add(s); }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> g(mState->lock);
        return mState->calls;
    }
    std::size_t count(const std::string& s) const {
        std::size_t n = 0;
        for (const auto& c : all()) n += c == s;
        return n;
    }
    bool has(const std::string& s) const { return count(s) > 0; }
    bool waitFor(const std::string& s, std::size_t times = 1) const {
        return appnettest::waitFor([&] { return count(s) >= times; }, std::chrono::seconds(20));
    }

    QaiConnectCB connectCB() {
        std::weak_ptr<State> st = mState;
        return std::make_shared<std::function<int(const QaiSocketPtr&)>>([st](const QaiSocketPtr&) {
            if (auto p = st.lock()) p->add("connect");
            return 0;
        });
    }
    QaiRecvCB recvCB() {
        std::weak_ptr<State> st = mState;
        return std::make_shared<std::function<int(const QaiSocketPtr&, const std::string&)>>(
            [st](const QaiSocketPtr&, const std::string& d) {
                if (auto p = st.lock()) p->add("recv:" + d);
                return 0;
            });
    }
    QaiCloseCB closeCB() {
        std::weak_ptr<State> st = mState;
        return std::make_shared<std::function<int(const QaiSocketPtr&)>>([st](const QaiSocketPtr&) {
            if (auto p = st.lock()) p->add("close");
            return 0;
        });
    }
    QaiErrorCB errorCB() {
        std::weak_ptr<State> st = mState;
        return std::make_shared<std::function<int(const QaiSocketPtr&, int)>>([st](const QaiSocketPtr&, int e) {
            if (auto p = st.lock()) p->add("error:" + std::to_string(e));
            return 0;
        });
    }
    QaiSentCB sentCB() {
        std::weak_ptr<State> st = mState;
        return std::make_shared<std::function<int(const QaiSocketPtr&, std::size_t)>>(
            [st](const QaiSocketPtr&, std::size_t n) {
                if (auto p = st.lock()) p->add("sent:" + std::to_string(n));
                return 0;
            });
    }
    // Accepted ends are kept so the test can use them.
    QaiAcceptCB acceptCB() {
        std::weak_ptr<State> st = mState;
        return [st](const QaiSocketPtr& s) {
            if (auto p = st.lock()) {
                {
                    std::lock_guard<std::mutex> g(p->lock);
                    p->accepted.push_back(s);
                }
                p->add("accept");
            }
            return 0;
        };
    }
    QaiSocketPtr accepted(std::size_t i) const {
        std::lock_guard<std::mutex> g(mState->lock);
        return i < mState->accepted.size() ? mState->accepted[i] : QaiSocketPtr();
    }

private:
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// Loopback addresses of this test program: 127.a.b.1, .2 and .3, a fresh
// prefix per call that no concurrent test program holds.
inline std::string loopbackPrefix() { return jelvan::testsupport::freeLoopPrefix(); }

inline std::uint32_t v4(const std::string& ip) { return boost::asio::ip::make_address_v4(ip).to_uint(); }

class TwoHosts {
public:
    // prefix: e.g. "127.0.0." for 127.0.0.1 and 127.0.0.2; empty picks one.
    explicit TwoHosts(bool sharedThread = false, std::string prefix = std::string()) {
        if (prefix.empty()) prefix = loopbackPrefix();
        ipA = prefix + "1";
        ipB = prefix + "2";
        ipStranger = prefix + "3";
        threadA = JpsThread::create("appnet alice");
        threadB = sharedThread ? threadA : JpsThread::create("appnet bob");
        frontends = std::make_shared<AnsweringFrontends>();
        QasFrontPort::set(frontends);
        aclA->setName(hitB, "bob");
        aclA->setName(atid, "Remote Desktop");
        aclB->setName(hitA, "alice");
        aclB->setName(atid, "Remote Desktop");
        netA = onThread(threadA, [&] {
            return QasNetImpl::create(aclA, hitA, threadA, boost::asio::ip::make_address(ipA));
        });
        netB = onThread(threadB, [&] {
            return QasNetImpl::create(aclB, hitB, threadB, boost::asio::ip::make_address(ipB));
        });
        if (!netA || !netB) return;
        fillMaps();
    }
    ~TwoHosts() {
        dropA();
        dropB();
        threadA->join();
        if (threadB != threadA) threadB->join();
        QasFrontPort::set(nullptr);
    }
    bool ok() const { return netA && netB; }

    // Each side knows the other's user (VIP 0) and machine.
    void fillMaps() {
        const auto userA = hitOf(0x30, 1), userB = hitOf(0x30, 2);
        const std::list<JcsAmigo> forA = {
            JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, userB, "bob", {}, 0),
            JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, true, hitB, "bob-mac", {}, v4(ipB))};
        const std::list<JcsAmigo> forB = {
            JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, userA, "alice", {}, 0),
            JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, true, hitA, "alice-mac", {}, v4(ipA))};
        onThread(threadA, [&] {
            netA->refreshJDNSMap(forA);
            return 0;
        });
        onThread(threadB, [&] {
            netB->refreshJDNSMap(forB);
            return 0;
        });
    }
    void dropA() {
        if (netA) onThread(threadA, [&] {
                netA.reset();
                return 0;
            });
    }
    void dropB() {
        if (netB) onThread(threadB, [&] {
                netB.reset();
                return 0;
            });
    }
    QaiListener::Ptr listenB(Calls& calls) {
        return onThread(threadB, [&] {
            return netB->createListener(atid, calls.acceptCB(), calls.recvCB(), calls.closeCB(), calls.errorCB());
        });
    }
    QaiSocket::Ptr connectA(Calls& calls, bool progress = true, JipHIT::ConstPtr to = nullptr) {
        return onThread(threadA, [&] {
            return netA->connectSocket(atid, to ? to : hitB, calls.connectCB(), calls.recvCB(), calls.closeCB(),
                                       calls.errorCB(), progress);
        });
    }
    // Bob allows and listens; alice opens a channel and waits until it is
    // accepted. Empty when it was not.
    QaiSocket::Ptr openChannel(Calls& a, Calls& b) {
        aclB->setDefault(QasAclView::kAllow);
        if (!listenB(b)) return nullptr;
        QaiSocket::Ptr s = connectA(a, false);
        return s && a.waitFor("connect") ? s : nullptr;
    }
    std::size_t socketsA() {
        return onThread(threadA, [&] { return netA ? netA->socketCount() : 0; });
    }
    std::size_t socketsB() {
        return onThread(threadB, [&] { return netB ? netB->socketCount() : 0; });
    }
    int sendOn(const JpsThread::Ptr& t, const QaiSocket::Ptr& s, const std::string& d, QaiSentCB sent = nullptr) {
        return onThread(t, [&] { return s->send(d, sent); });
    }
    int closeOn(const JpsThread::Ptr& t, const QaiSocket::Ptr& s) {
        return onThread(t, [&] { return s->close(); });
    }

    const JipHIT::ConstPtr hitA = hitOf(0x20, 0x0A);  // alice's machine: the lower HIT
    const JipHIT::ConstPtr hitB = hitOf(0x20, 0x0B);
    const JipHIT::ConstPtr atid = hitOf(0xA7, 1);
    std::string ipA, ipB, ipStranger;
    JpsThread::Ptr threadA, threadB;
    std::shared_ptr<AclTable> aclA = std::make_shared<AclTable>();
    std::shared_ptr<AclTable> aclB = std::make_shared<AclTable>();
    std::shared_ptr<AnsweringFrontends> frontends;
    QasNetImpl::Ptr netA, netB;
};

}  // namespace appnettest
}  // namespace jelvan
