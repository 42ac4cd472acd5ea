#pragma once
// The base of every app plug-in: its sessions, one per app socket, each with
// the jobs started for it. A session that goes kills its jobs, so a server
// started for a buddy lives no longer than the buddy's channel.
//
// Everything runs on the "PLUGIN facade" thread.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "JcsAmigo.h"
#include "JpsThread.h"
#include "QaiSocket.h"

namespace jelvan {

class QapAppBase {
public:
    using Ptr = std::shared_ptr<QapAppBase>;

    class ConnInfo {
    public:
        using Ptr = std::shared_ptr<ConnInfo>;
        static Ptr create(const QaiSocket::Ptr& socket);
        ConnInfo(const ConnInfo&) = delete;
        ConnInfo& operator=(const ConnInfo&) = delete;
        // Kills every job recorded for the session.
        ~ConnInfo();

        const std::string& refSockIdStr() const { return mSocket->refSessIdStr(); }
        const QaiSocket::Ptr& refSocket() const { return mSocket; }
        const std::set<std::uint32_t>& refJobIds() const { return mJobIds; }
        // true when the id is new.
        bool addJob(std::uint32_t jobId) { return mJobIds.insert(jobId).second; }
        // A file made for the session (a one-time password): removed with it
        // when its program has not taken it away already.
        void addFile(const std::string& path) { mFiles.push_back(path); }

    private:
        explicit ConnInfo(const QaiSocket::Ptr& socket) : mSocket(socket) {}
        QaiSocket::Ptr mSocket;
        std::set<std::uint32_t> mJobIds;
        std::vector<std::string> mFiles;
    };

    QapAppBase(const QapAppBase&) = delete;
    QapAppBase& operator=(const QapAppBase&) = delete;
    virtual ~QapAppBase();

    // A user's click: head, a second HIT (unused), the buddy machine's HIT.
    // 0 done; any other value is the plug-in's failure.
    virtual int recvMsgByHead(const std::string& head, const JcsHitPtr& hit, const JcsHitPtr& buddyMachineHIT) = 0;
    virtual const JcsHitPtr& refATIDPtr() const = 0;
    virtual const std::string& refNameStr() const = 0;
    virtual void toStream(std::ostream&) const {}

    // 0; a second session for the same socket is logged and dropped.
    int addSession(const QaiSocket::Ptr& socket);
    // The number of sessions removed (0 or 1).
    int removeSession(const QaiSocket::Ptr& socket);
    // Whether the socket's session may start one more job (logged when not).
    bool mayStartJob(const QaiSocket::Ptr& socket) const;
    // 1 recorded (or no session), 0 already recorded.
    int addJob2Session(std::uint32_t jobId, const QaiSocket::Ptr& socket);
    // The message "Qubrix App '<app>' :\nError with Buddy '<name>' :\n\n\t<text>" to the user.
    int report_Error2User(const JcsHitPtr& buddyHIT, const std::string& text);
    // A channel's failure: the user hears why, and its session ends.
    int failSession(const QaiSocket::Ptr& socket, int error);

    std::size_t getNumSessions() const { return mSessions.size(); }
    // The session of a socket, or empty.
    ConnInfo::Ptr findSession(const QaiSocket::Ptr& socket) const;

protected:
    explicit QapAppBase(const std::shared_ptr<JpsThread>& thread) : mThread(thread) {}

    std::shared_ptr<JpsThread> mThread;
    std::map<std::string, ConnInfo::Ptr> mSessions;
};

// The four callbacks of one side of a plug-in (server or client), each a
// static member that takes the plug-in's weak reference first.
template <class P>
struct QapSide {
    using W = const std::weak_ptr<P>&;
    int (*onOpen)(W, const QaiSocket::Ptr&);  // accept (server) or connect (client)
    int (*onRecv)(W, const QaiSocket::Ptr&, const std::string&);
    int (*onClose)(W, const QaiSocket::Ptr&);
    int (*onError)(W, const QaiSocket::Ptr&, int);
};

// What every plug-in P adds to the base and runs alike: its listener and the
// weak reference to itself that every callback it hands out holds; making it
// and listening for its app type id; a client's connection with its session;
// and the callbacks that only touch sessions. P names the debug line of a
// callback that finds it gone (P::kFreedText) and befriends this class.
// Defined in detail/QapPattern.h, which the plug-ins' units include.
template <class P>
class QapPlugin : public QapAppBase {
public:
    using Ptr = std::shared_ptr<P>;
    using WPtr = std::weak_ptr<P>;

    // Server side: a session for the accepted socket.
    static int onServerAccept(const WPtr& self, const QaiSocket::Ptr& socket);
    // Either side: the socket's session ends, and with it its jobs.
    static int onSockClose(const WPtr& self, const QaiSocket::Ptr& socket);
    // Either side: the user hears why, and the session ends.
    static int onSockError(const WPtr& self, const QaiSocket::Ptr& socket, int error);

protected:
    explicit QapPlugin(const std::shared_ptr<JpsThread>& thread) : QapAppBase(thread) {}

    // The plug-in with its weak self, listening with the server side's
    // callbacks; empty (logged) when it cannot be made or cannot listen.
    static Ptr make(const std::shared_ptr<JpsThread>& thread, const QapSide<P>& server);
    // The plug-in behind a callback's weak reference, or empty (logged).
    static Ptr lock(const WPtr& self);
    // Connects to the buddy machine with the client side's callbacks and
    // adds a session for the socket: 0, or 3 when there is no socket.
    int connectSession(const JcsHitPtr& buddyMachineHIT, const QapSide<P>& client);
    // The front end's job ended: the socket closes and its session ends.
    int endSession(const QaiSocket::Ptr& socket);

private:
    QaiListener::Ptr mListener;
    WPtr mSelf;
};

// A socket's printed form, for log lines.
std::string qapSockStr(const QaiSocket::Ptr& socket);
// The text of a channel's error for the user: a refusal is the buddy's
// denial, unless the buddy could not be asked.
std::string qapSockErrorText(int error);

}  // namespace jelvan
