#pragma once
// The front-end agent: the back end's only contact with front ends. A facade
// on "Proxy-To-Frontend" that owns the master channel "SCMsg Bus" of the
// management bus on 127.0.0.1, checks the session cookie of every order,
// hands orders to the session, and publishes the session's states, events,
// buddy list and ACL list. Other components reach it only through the
// static post2 operations, which queue work on its thread.
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JcsAcl.h"
#include "JcsAmigo.h"
#include "JcsB2F.h"
#include "JcsF2B.h"
#include "JchChannel.h"
#include "JchSockOwner.h"
#include "JfsFacade.h"
#include "QbxAsEvtMgr.h"
#include "QbxFrontends.h"
#include "QbxSessionTypes.h"

namespace jelvan {

class JfsPxy2F : public JfsFacade<JfsPxy2F, QbxStateFSM> {
public:
    using Ptr = std::shared_ptr<JfsPxy2F>;
    using WPtr = std::weak_ptr<JfsPxy2F>;
    using Bus = jich::JchChannel<std::uint64_t>;
    using MsgPtr = Bus::MsgPtr;
    using AnswerCB = std::shared_ptr<JprAsFunc1<EventAnswerCode>>;
    using Lines = std::list<std::string>;

    static constexpr std::size_t kCookieBytes = 20;

    // Who may use the bus, and where it listens.
    struct BusSettings {
        // A listening socket on 127.0.0.1 and the port, handed down by the
        // front end that started the daemon; -1: bind the port.
        int listenFd = -1;
        // Users besides root and the daemon's own whose front ends may
        // connect (the desktop user of a boot-time daemon).
        std::vector<std::uint32_t> allowedUids;
    };

    // The facade's creator, run on the agent's thread.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, std::uint16_t port) {
        return createBus(thread, port, BusSettings());
    }
    static Ptr create(const std::shared_ptr<JpsThread>& thread, std::uint16_t port, const BusSettings& settings) {
        return createBus(thread, port, settings);
    }
    static Ptr createBus(const std::shared_ptr<JpsThread>& thread, std::uint16_t port, const BusSettings& settings);

    // Whether a peer socket with this owner may use the bus: held by a
    // process, and root's, the daemon's user's or an allowed user's. Else
    // false and the reason. Pure; the connector asks before it reads.
    static bool mayConnect(const jich::JchSocketOwner& owner, std::uint32_t daemonUid,
                           const std::vector<std::uint32_t>& allowedUids, std::string& reason);
    static const std::string& srefNameStr();
    // The daemon's user's session-info file (JzfUtils::srefSessInfoFPathStr).
    static const std::string& srefSessInfoFPathStr();

    ~JfsPxy2F();

    // The agent as what the back end tells its front ends: each operation
    // queues on the agent's thread through the entry points below, and is
    // refused (negative) while the agent does not run. The daemon's main
    // hands it to the session; it can be made before the agent starts.
    static QbxFrontends::Ptr frontends();

    // ---- entry points for the rest of the back end -------------------------
    static int post2updateStatus(QubrixStateType state, const std::string& text);
    static int post2publishAclList(const std::shared_ptr<const JcsAclList>& list);
    static int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>& list);
    static int post2sendEvent(GSUCategoryType category, const std::string& text, const std::string& title,
                              EventAnswerCode code, const AnswerCB& answer);
    static int post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title,
                                   EventAnswerCode code, const AnswerCB& answer);
    static int post2setSessInfo(const std::string& domain, const std::string& userName, const std::string& password,
                                const std::string& location);
    // Before the process ends: waits (at most waitMs) until everything
    // queued for the front ends has been written, so the last word (a
    // failure's reason, the state "exited") reaches them. With told, first
    // until the agent has taken that session state: main wakes from the
    // session's own thread before the agent's state callback is even
    // posted. Not on the agent's thread.
    static void flushToFrontends(unsigned int waitMs, QubrixStateType told = QBX_ST_NONE);

    // ---- on the agent's thread --------------------------------------------
    template <class T>
    int publish_Msg(const std::shared_ptr<const T>& msg);
    int sendEvent(GSUCategoryType category, const Lines& lines, const std::string& title, EventAnswerCode code,
                  const AnswerCB& answer);
    // Saves the session-info file, then tells the front ends the session is
    // online; a session whose file cannot be saved cannot be found again by
    // its front ends, so it logs out and the back end ends, telling why.
    int setSessInfo(const std::string& domain, const std::string& userName, const std::string& password,
                    const std::string& location);
    // The raw SHA-1 digest of the four strings joined; empty after "error creating cookie".
    static std::string createCookie(const std::string& a, const std::string& b, const std::string& c,
                                    const std::string& d);

    static void onConnMonitor(const WPtr& self, jich::ConnMonitorOpType op, const jich::JchTcpEndpoint& local,
                              const jich::JchTcpEndpoint& remote);
    static int onSessionStateUpdate(const WPtr& self, QubrixStateType oldState, QubrixStateType newState);

    std::int16_t getFrontendCount() const { return mFrontendCount; }
    // Connections that presented or were given the session's cookie.
    std::size_t getVerifiedCount() const { return mVerified.size(); }

private:
    JfsPxy2F(const std::shared_ptr<JpsThread>& thread, std::uint16_t port, const std::shared_ptr<Bus>& channel);

    template <class T>
    static void recv_msg(const WPtr& self, const MsgPtr& msg);
    void recv_F2Battach(const std::shared_ptr<const JcsF2Battach>& req, const jich::JchOrigin<std::uint64_t>& from);
    void recv_F2Blogout(const std::shared_ptr<const JcsF2Blogout>& req, const jich::JchOrigin<std::uint64_t>& from);
    void recv_F2BdoCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& req, const jich::JchOrigin<std::uint64_t>& from);
    void recv_F2BrunApp(const std::shared_ptr<const JcsF2BrunApp>& req, const jich::JchOrigin<std::uint64_t>& from);
    void recv_F2BdoneEvent(const std::shared_ptr<const JcsF2BdoneEvent>& req,
                           const jich::JchOrigin<std::uint64_t>& from);
    void recv_AclList(const std::shared_ptr<const JcsAclList>& list, const jich::JchOrigin<std::uint64_t>& from);

    bool cookieMatches(const std::string& given) const;
    // Accepts an order's cookie; a connection that ever presents a valid one
    // (or is given one) is a verified front end, and from then on it hears
    // the session's publications. Before, it hears only the answers to its
    // own orders.
    void markVerified(const jich::JchOrigin<std::uint64_t>& from);
    // A reply goes to the connection that sent the order, never to everyone.
    void reply(const jich::JchOrigin<std::uint64_t>& to, const std::string& text);
    template <class T>
    void sendTo(const jich::JchOrigin<std::uint64_t>& to, const std::shared_ptr<const T>& msg);
    void removeSessInfoFile();
    std::string vipText() const;

    std::shared_ptr<Bus> mqChannel;
    std::shared_ptr<Bus::Pubber> mqSCPubber;
    std::shared_ptr<Bus::Subber> mqSCSubber;
    std::uint16_t mBusPort;
    std::int16_t mFrontendCount = 0;
    QbxAsEvtMgr::Ptr mqAsEvtMgr;
    std::string mCredDigest;
    std::string mCookie;
    // Remote endpoints of the connections that presented a valid cookie.
    std::set<jich::JchTcpEndpoint> mVerified;
    // The session went online and the front ends have not been told: they
    // are once its session-info file is saved (setSessInfo).
    bool mOnlineUntold = false;
    WPtr mSelf;
};

}  // namespace jelvan
