#pragma once
// The front-end proxy: every front end's one contact with the back-end
// daemon. A facade on "Proxy-To-Backend" that launches a back end on a free
// local port or attaches to the running session, connects the management
// bus on 127.0.0.1 (slave channel "Qubrix System Bus"), turns the back end's
// messages into orders for its owner, and sends the owner's requests with
// the session cookie. The owner talks to it only through the static
// operations below; the notify function runs on the proxy thread.
//
// Map: JfsPxy2B.cpp start, bus and shutdown; JfsPxy2B_recv.cpp back-end
// messages to orders; JfsPxy2B_send.cpp requests; JuiProcMgr process jobs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JcsMsgs.h"
#include "JchChannel.h"
#include "JfsFacade.h"
#include "JuiOrder.h"
#include "JuiProcMgr.h"
#include "QbxStFlow.h"

namespace jelvan {

class JzfSessInfo;

class JfsPxy2B : public JfsFacade<JfsPxy2B, QbxStateFSM> {
public:
    using Ptr = std::shared_ptr<JfsPxy2B>;
    using WPtr = std::weak_ptr<JfsPxy2B>;
    using Bus = jich::JchChannel<std::uint64_t>;
    using MsgPtr = Bus::MsgPtr;
    using NotifyFunc = std::function<void(const JuiOrder::Ptr&)>;
    using NotifyCB = std::shared_ptr<JprAsFunc1<JuiOrder::Ptr>>;

    // ---- for the owner ------------------------------------------------------

    // attach false: launch a new back end; true: attach to the session in the
    // session-info file (the user's own, else root's: JzfUtils::sessInfoPlaces,
    // each trusted only as its owner's). 0 connected and subscribed; -1 no notify callback or
    // no subscription; -2 no session to attach to; kNotTheBackend the other
    // end of the connection is not the back end (failure says so: "the
    // process on port N is not the qubrix service"); kBackendNotUp no
    // connection to the back end, also when the one we launched never took
    // the connection; other negatives: the facade's start codes. Throws
    // JpcException when the back-end program is missing or cannot be
    // started (the owner reports it).
    static int create(const NotifyFunc& notify, bool attach);
    static int create(const NotifyFunc& notify, bool attach, std::string& failure);
    static constexpr int kNotTheBackend = -4;
    // No session-info file to attach through (a session writes it once online).
    static constexpr int kNoSession = -2;
    // The facade's code for a creator that failed: here, no connection.
    static constexpr int kBackendNotUp = -3;
    // shutdown(wait) is the facade's: the back end keeps running.

    // The back end this process launched (create with attach false): our
    // child's pid and its bus port; pid 0 when we attached or launched
    // none. It outlives the proxy: what becomes of the child at the front
    // end's end is the owner's decision.
    struct Launched {
        int pid = 0;
        std::uint16_t port = 0;
    };
    static Launched launchedBackend();

    static int post2attach(const std::string& domain, const std::string& user, const std::string& password,
                           const std::string& location, bool daemonMode);
    static int post2logout(bool exitAfterLogout);
    static int post2invitePeer(const std::string& user);
    static int post2acceptPeer(const std::string& user);
    static int post2rejectPeer(const std::string& user);
    static int post2sunderPal(const std::string& user);
    static int post2runApp(const JcsHitPtr& appTypeId, const JcsHitPtr& userHIT, const JcsHitPtr& machineHIT);
    static int post2updateAclList(const std::shared_ptr<JcsAclList>& list);
    // Event id 0 sends nothing and returns 0.
    static int post2doneEvent(EventAnswerCode answer, std::int32_t eventId);
    static std::shared_ptr<const JcsAmigoList> getAmigoListPtr();
    static std::shared_ptr<const JcsAclList> getAclListPtr();

    // The session this user's front ends attach to: the record of the first
    // of JzfUtils::sessInfoPlaces() that holds one, each read only as its
    // owner's file (path, when given: where it lay). Empty when none.
    static std::shared_ptr<JzfSessInfo> loadSessInfo(std::string* path = nullptr);

    static const std::string& srefNameStr();
    // <executable's directory>/qubrix; throws JpcException when it is not
    // there or cannot be run.
    static std::string locateBackend();

    // ---- the facade's creator, on the proxy thread -----------------------------
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const NotifyCB& notify, const std::string& cookie,
                      std::uint16_t port) {
        return connectBackend(thread, notify, cookie, port);
    }
    static Ptr connectBackend(const std::shared_ptr<JpsThread>& thread, const NotifyCB& notify,
                              const std::string& cookie, std::uint16_t port);

    ~JfsPxy2B();

    // ---- on the proxy thread ------------------------------------------------------
    int initBus(std::uint16_t port);
    bool isBackendSubscribed() const;
    // The start's look for the subscription, counted.
    bool lookForSubscription();
    int subscriptionLooks() const { return mSubscriptionLooks; }
    template <class T>
    int publish_msg(const std::shared_ptr<T>& msg);
    template <class T>
    static void dispatch_JcsMsg(const WPtr& self, const MsgPtr& msg);
    static void onConnMonitor(const WPtr& self, jich::ConnMonitorOpType op, const jich::JchTcpEndpoint& local,
                              const jich::JchTcpEndpoint& remote);

    int recv_B2FdoneAttach(const JcsB2FdoneAttach& msg);
    int recv_B2FupdateStatus(const JcsB2FupdateStatus& msg);
    int recv_B2Fevent(const JcsB2Fevent& msg);
    int recv_AmigoList(const JcsAmigoList& msg);
    int recv_AclList(const JcsAclList& msg);
    static void storeAmigoList(const std::shared_ptr<const JcsAmigoList>& list);
    static void storeAclList(const std::shared_ptr<const JcsAclList>& list);

    int notifyOwner(const JuiOrder::Ptr& order) const;
    // The cookie of the session our log-in started could not be saved: the
    // back end was told to log out and end; until it has, nothing else of it
    // reaches the owner.
    bool cookieLost() const { return !mCookieLost.empty(); }
    // Once the back end has ended (or its connection closed): the owner hears
    // why the log-in failed, once.
    void tellCookieLost();
    // The connection's ends (none before the bus is up).
    std::vector<jich::JchPeerEnds> busEnds() const;
    // The other end proved to be the back end: its messages count from now.
    void setPeerVerified() { mPeerVerified = true; }
    // For the owner's tests of what the proxy holds; on the proxy thread.
    const std::string& refCookie() const { return mCookie; }
    std::uint16_t getPort() const { return mPort; }
    const JuiProcMgr::Ptr& refProcMgr() const { return mqProcMgr; }

private:
    JfsPxy2B(const std::shared_ptr<JpsThread>& thread, const NotifyCB& notify, const std::string& cookie,
             std::uint16_t port);

    std::shared_ptr<Bus> mqChannel;
    std::shared_ptr<Bus::Pubber> mqPubber;
    std::shared_ptr<Bus::Subber> mqSubber;
    NotifyCB mqNotifyCB;
    // Until the other end of the connection proved to be the back end, what
    // it sends is dropped: an impostor must not write our cookie file or
    // start our process jobs.
    bool mPeerVerified = false;
    std::string mCookie;
    std::uint16_t mPort;
    int mSubscriptionLooks = 0;
    // Why the log-in failed for want of its cookie file; told once.
    std::string mCookieLost;
    bool mCookieLostTold = false;
    JuiProcMgr::Ptr mqProcMgr;
    WPtr mSelf;
};

// Who is at the other end of the front end's connection (ends: ours, none
// when it has closed): the back end (a socket held by a process of root or
// of our user, and by the launched back end's process when we launched it,
// launchedPid > 0); nobody, when no process took the connection within
// kBackendVerifyWaitMs (a launched back end that ended or let go of its
// socket has had that long, as one that never listens has the connection
// tries); or another process. The reason for anything but the back end.
enum class QbxPeerKind { Backend, Nobody, Other };
QbxPeerKind qbxBackendEndKind(const std::vector<jich::JchPeerEnds>& ends, int launchedPid, std::string& why);

}  // namespace jelvan
