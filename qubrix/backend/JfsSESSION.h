#pragma once
// The back end's conductor: a facade on "SESSION facade" that runs the
// thirteen-state session machine (join the overlay, log in, open the virtual
// interface, start the app services, pair, online, log out, leave, exit).
//
// The whole machine is one table, kRows, with a row per state: its entry
// action (one member function each), its time limit and what its time-out
// does, where each driver code leads, how an attach and a logout are
// answered. enterState, onStateTimeout, onDriverCode, attach and logout only
// read that table. Which moves are allowed at all is the shared transition
// table of QbxStFlow.h, which the front ends follow too.
//
// Progress comes as driver codes from the network object and the user. The
// front-end agent reaches the session only through the post2 operations,
// which queue work on the session thread; the session reaches the front
// ends only through the QbxFrontends it was created with.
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
#include "QbxUser.h"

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

    // Shortens the joining state's time limit for every session of the
    // process (a test setting; 0 or more than the built-in limit keeps it).
    static void setJoiningLimitMs(unsigned int ms);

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
    // ---- the table ------------------------------------------------------

    // What an entry action leads to: the session waits in the new state
    // (whose time limit then runs, if it has one), or it moved on at once
    // and `result` is that move's.
    struct Entered {
        bool waits;
        int result;
    };
    using Entry = Entered (JfsSESSION::*)();

    // What a driver code or a time-out does in a state.
    enum class Go : std::uint8_t {
        Stay,         // nothing changes
        To,           // move to `to`
        ToOrExit,     // a failure: 10 in daemon mode, else `to`
        NetworkLost,  // 10 in daemon mode; else clean up as a failure does (to 4), then 1
        End,          // remove the facade: its destructor reaches 12
        Unreachable,  // only the destructor reaches this state: logged
        Unknown,      // a state the session never enters: logged
        NoTimer,      // a time-out where no time limit runs: logged
    };
    struct Step {
        Go go;
        QubrixStateType to;
        bool amigos;  // publish the buddy list first
    };
    static constexpr Step stay() { return {Go::Stay, QBX_ST_NONE, false}; }
    static constexpr Step moveTo(QubrixStateType s) { return {Go::To, s, false}; }
    static constexpr Step failTo(QubrixStateType s) { return {Go::ToOrExit, s, false}; }
    static constexpr Step networkLost() { return {Go::NetworkLost, QBX_ST_IDLE, false}; }
    static constexpr Step endFacade() { return {Go::End, QBX_ST_EXITED, false}; }
    static constexpr Step amigos() { return {Go::Stay, QBX_ST_NONE, true}; }
    static constexpr Step amigosThen(QubrixStateType s) { return {Go::To, s, true}; }
    static constexpr Step unreachable() { return {Go::Unreachable, QBX_ST_NONE, false}; }
    static constexpr Step unknown() { return {Go::Unknown, QBX_ST_NONE, false}; }
    struct OnTimeout {
        const char* report;  // told to the front ends before the step; nullptr: nothing
        Step step;
    };
    static constexpr OnTimeout noTimer() { return {nullptr, {Go::NoTimer, QBX_ST_NONE, false}}; }
    // How an attach is answered.
    enum class Reply : std::uint8_t {
        TakeLogin,     // store the log-in, move to `to` (`toOtherDomain` for another domain)
        Status,        // the state again, with `text`
        Online,        // the state again with the virtual addresses, and the buddy list
        ShuttingDown,  // "cannot attach: Qubrix is shutting down"
        Unreachable,   // logged, then as ShuttingDown
        Unknown,       // logged
    };
    struct OnAttach {
        Reply reply;
        const char* text;
        QubrixStateType to;
        QubrixStateType toOtherDomain;
    };
    static constexpr OnAttach takeLogin(QubrixStateType s, QubrixStateType otherDomain) {
        return {Reply::TakeLogin, nullptr, s, otherDomain};
    }
    static constexpr OnAttach answer(Reply reply, const char* text = nullptr) {
        return {reply, text, QBX_ST_NONE, QBX_ST_NONE};
    }
    // How a logout without exit is answered (one with exit moves to 10,
    // unless the session is exiting already).
    enum class Bye : std::uint8_t {
        To,           // move to `to`
        NotLoggedIn,  // "logoff: not logged in"
        InProgress,   // "logoff: in progress..."
        Exiting,      // "logout: in progress"; also with exit
        Unreachable,  // logged, then as Exiting
        Unknown,      // logged
    };
    struct OnLogout {
        Bye bye;
        QubrixStateType to;
    };
    static constexpr OnLogout byeTo(QubrixStateType s) { return {Bye::To, s}; }
    static constexpr OnLogout bye(Bye how) { return {how, QBX_ST_NONE}; }
    // What leaving a state says in the log.
    enum class Leave : std::uint8_t { Quietly, WrongExit, FromExited, Unexpected };

    struct Row {
        QubrixStateType state;
        Entry enter;           // nullptr: no move enters it (the destructor does)
        unsigned int limitMs;  // 0: no time limit
        OnTimeout timeout;
        Step onCode[9];        // driver codes 1 to 9
        OnAttach attach;
        OnLogout logout;
        Leave leave;
    };
    static const Row kRows[13];
    // The row of a state; nullptr outside 0 to 12.
    static const Row* rowOf(QubrixStateType state);

    // Runs a driver code's or a time-out's step. session is the caller's
    // own reference, given up when the step ends the facade.
    static int take(Ptr& session, const Step& step, int code);
    void noteLeaving(QubrixStateType oldState, QubrixStateType newState) const;

    // ---- entry actions, one per state -----------------------------------
    static constexpr Entered waitHere() { return Entered{true, 0}; }
    static constexpr Entered movedOn(int result) { return Entered{false, result}; }
    Entered enterNone();
    Entered enterIdle();
    Entered enterLeaving();
    Entered enterJoining();
    Entered enterNetworkUp();
    Entered enterLoggingIn();
    Entered enterOpeningVif();
    Entered enterPairing();
    Entered enterOnline();
    Entered enterLoggingOut();
    Entered enterExiting();
    Entered enterLeavingForExit();

    JfsSESSION(const std::shared_ptr<JpsThread>& thread, const QbxConfig::Ptr& config);

    QubrixStateType current() { return get_MyState(); }
    QbxFrontends& frontends() const { return mConfig->getFrontends(); }
    // Arms the state's time limit; each arming has its own sequence number,
    // so an expiry queued for an earlier arming is recognised and ignored.
    void armTimer(unsigned int milliseconds);
    void cancelTimer();
    QbxNetwork::DriverCB makeDriverCB();
    // A failure of states 5, 6, 7 and 9: stop the app services, drop the
    // user, close the interface, then 10 in daemon mode or 4.
    int fallback();
    // Ends the app services' facade, if it runs, and waits for its end.
    void stopAppServices();
    QubrixStateType failTarget(QubrixStateType otherwise) const {
        return mDaemonMode ? QBX_ST_EXITING : otherwise;
    }
    void reportToFrontends(const std::string& text);
    void publishAmigoList();
    void removeSelf();

    QbxConfig::Ptr mConfig;
    QbxNetwork::Ptr mNetwork;
    QbxUser::Ptr mUser;
    JasTimer::Ptr mTimer;
    std::uint64_t mTimerSeq = 0;
    bool mDaemonMode = false;
    WPtr mSelf;
};

}  // namespace jelvan
