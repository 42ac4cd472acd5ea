#pragma once
// The back end's conductor: a facade on "SESSION facade" that runs the
// thirteen-state session machine (join the overlay, log in, open the virtual
// interface, start the app services, pair, online, log out, leave, exit).
// Progress comes as driver codes from the network object and the user, and
// every state has a time limit where it waits. The front-end agent reaches it
// only through the post2 operations, which queue work on the session thread.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "JasTimer.h"
#include "JcsAcl.h"
#include "JcsF2B.h"
#include "JfsFacade.h"
#include "QbxConfig.h"
#include "QbxFrontends.h"
#include "QbxNetwork.h"
#include "QbxSessionTypes.h"

namespace jelvan {

class JfsSESSION : public JfsFacade<JfsSESSION, QbxStateFSM> {
public:
    using Ptr = std::shared_ptr<JfsSESSION>;
    using WPtr = std::weak_ptr<JfsSESSION>;

    // The facade's creator, run on the new session thread. What the session
    // and the objects it makes report goes to frontends (nobody without).
    // A port other than 0 puts the in-process application bus on a TCP master.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const QbxFrontends::Ptr& frontends,
                      std::uint16_t busPort = 0);
    static Ptr create(const std::shared_ptr<JpsThread>& thread, std::uint16_t busPort = 0) {
        return create(thread, QbxFrontends::none(), busPort);
    }
    static Ptr createSession(const std::shared_ptr<JpsThread>& thread, std::uint16_t busPort) {
        return create(thread, busPort);
    }
    static const std::string& srefNameStr();

    // Moves the machine to 12 (the callbacks see it), then lets go of the rest.
    ~JfsSESSION();

    // Moves to the state and runs its entry action: 0 (or the result of a
    // following move), -1 when the move is refused.
    int enterState(QubrixStateType newState);
    static int onDriverCode(const WPtr& self, SessionDriverCode code);
    static void onStateTimeout(const WPtr& self, std::uint64_t armSeq, const boost::system::error_code& ec);

    // ---- orders from the front ends (queued on the session thread) ------
    static int post2attach(const std::string& domainPath, const std::string& domain, const std::string& location,
                           bool daemonMode, const std::string& userName, const std::string& password);
    static int post2detach();
    static int post2logout(bool exitAfterLogout);
    static int post2doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& request);
    static int post2runApp(const std::shared_ptr<const JcsF2BrunApp>& request);
    static int post2updateAclList(const std::shared_ptr<const JcsAclList>& list);

    int attach(const std::string& domainPath, const std::string& domain, const std::string& location,
               bool daemonMode, const std::string& userName, const std::string& password);
    int logout(bool exitAfterLogout);
    int detach();
    int doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& request);
    int runApp(const std::shared_ptr<const JcsF2BrunApp>& request);
    int updateAclList(const std::shared_ptr<const JcsAclList>& list);

    bool isDaemonMode() const { return mDaemonMode; }
    // The sequence number of the latest arming (or cancelling) of the timer.
    std::uint64_t getTimerSeq() const { return mTimerSeq; }
    const QbxConfig::Ptr& getConfig() const { return mConfig; }

private:
    JfsSESSION(const std::shared_ptr<JpsThread>& thread, const QbxConfig::Ptr& config);

    QubrixStateType current() { return get_MyState(); }
    // Arms the state's time limit; each arming has its own sequence number,
    // so an expiry queued for an earlier arming is recognised and ignored.
    void armTimer(unsigned int milliseconds);
    void cancelTimer();
    QbxNetwork::DriverCB makeDriverCB();
    // A failure of states 5, 6, 7 and 9: stop the app services, drop the
    // user, close the interface, then 10 in daemon mode or 4.
    int fallback();
    QubrixStateType failTarget(QubrixStateType otherwise) const {
        return mDaemonMode ? QBX_ST_EXITING : otherwise;
    }
    void reportToFrontends(const std::string& text);
    void publishAmigoList();
    void removeSelf();

    QbxConfig::Ptr mConfig;
    QbxNetwork::Ptr mNetwork;
    JasTimer::Ptr mTimer;
    std::uint64_t mTimerSeq = 0;
    bool mDaemonMode = false;
    WPtr mSelf;
};

}  // namespace jelvan
