// The session facade: creation, the table of its states and the three
// entry points that read it (enterState, onDriverCode, onStateTimeout),
// and each state's entry action. The orders are in JfsSESSION_orders.cpp.
#include "JfsSESSION.h"

#include <atomic>

#include "JfsPLUGIN.h"

namespace jelvan {

namespace {
using AppBus = QbxConfig::AppBus;

// Set once at the daemon's start, read by each move into the joining state.
std::atomic<unsigned int> gJoiningLimitMs{kJoiningLimitMs};
}  // namespace

void JfsSESSION::setJoiningLimitMs(unsigned int ms) {
    gJoiningLimitMs.store(ms > 0 && ms < kJoiningLimitMs ? ms : kJoiningLimitMs);
}

const std::string& JfsSESSION::srefNameStr() {
    static const std::string lsStrName = "SESSION facade";
    return lsStrName;
}

JfsSESSION::Ptr JfsSESSION::create(const std::shared_ptr<JpsThread>& thread, const QbxFrontends::Ptr& frontends,
                                   std::uint16_t busPort) {
    std::shared_ptr<AppBus> channel;
    try {
        channel = busPort != 0 ? AppBus::createMaster("App.Msg.Bus", thread, busPort, "127.0.0.1")
                               : AppBus::createSolo("App.Msg.Bus");
    } catch (const std::exception&) {
        channel.reset();
    }
    QbxConfig::Ptr config = QbxConfig::create(channel, thread, frontends);
    if (!config) {
        JLOG_RETURN_ERROR("error configuring session");
        return Ptr();
    }
    if (!config->getChannel()) {
        JLOG_RETURN_ERROR("error creating App.Msg.Bus");
        return Ptr();
    }
    Ptr session(new JfsSESSION(thread, config));
    if (!session) {
        JLOG_RETURN_ERROR("error creating session");
        return Ptr();
    }
    session->mSelf = session;
    WPtr weak = session;
    auto cb = JasTimer::Callback::create(thread, [weak](boost::system::error_code ec) { onStateTimeout(weak, 0, ec); });
    session->mTimer = cb ? JasTimer::create(cb) : JasTimer::Ptr();
    if (!session->mTimer) {
        JLOG_RETURN_ERROR("error launching session timer");
        return Ptr();
    }
    return session;
}

JfsSESSION::JfsSESSION(const std::shared_ptr<JpsThread>& thread, const QbxConfig::Ptr& config)
    : JfsFacade(thread, QBX_ST_IDLE, QbxUtils::createQbxStFlowRules()), mConfig(config) {}

JfsSESSION::~JfsSESSION() {
    mTimer.reset();
    stopAppServices();
    // The state-change callbacks learn that the session has exited.
    update_MyState(QBX_ST_EXITED);
    mNetwork.reset();
}

void JfsSESSION::armTimer(unsigned int milliseconds) {
    const std::uint64_t seq = ++mTimerSeq;
    WPtr weak = mSelf;
    auto cb = JasTimer::Callback::create(mqWorkThrd, [weak, seq](boost::system::error_code ec) {
        onStateTimeout(weak, seq, ec);
    });
    mTimer = JasTimer::create(cb);
    mTimer->set(milliseconds, false);
}

void JfsSESSION::cancelTimer() {
    ++mTimerSeq;
    if (mTimer) mTimer->clear();
}

QbxNetwork::DriverCB JfsSESSION::makeDriverCB() {
    WPtr weak = mSelf;
    return JprAsFunc1<SessionDriverCode>::create(mqWorkThrd,
                                                  [weak](SessionDriverCode code) { onDriverCode(weak, code); });
}

void JfsSESSION::reportToFrontends(const std::string& text) {
    JLOG_WARNING("posting error to frontend: %s", text);
    frontends().post2notify(kEventCatAlert, text);
}

void JfsSESSION::publishAmigoList() {
    if (!mUser) return;
    const std::shared_ptr<JcsAmigoList> list = mUser->getMyAmigoListPtr();
    if (!list) return;
    frontends().post2publishAmigoList(list);
    if (!JfsPLUGIN::isStarted()) return;
    JfsPLUGIN::post2refreshAmigoList(list->refAmigos());
    // The front ends' access dialogs need the access list and the offered
    // apps, going online and on each attach while online; the buddies may
    // have changed which cells count.
    JfsPLUGIN::post2displayAclTable();
}

void JfsSESSION::removeSelf() {
    // Ends the facade from its own thread: the destructor reaches 12.
    shut_MeDown0();
}

void JfsSESSION::stopAppServices() {
    // Waits for the facade's end: its process manager kills the servers
    // the buddies' sessions started, before the user and the VIF go.
    if (JfsPLUGIN::isStarted()) JfsPLUGIN::shutdown(true);
}

int JfsSESSION::fallback() {
    // The app services join with the buddies; the interface is closed
    // through the network object.
    stopAppServices();
    mUser.reset();
    if (mNetwork) mNetwork->closeVIF();
    return enterState(failTarget(QBX_ST_NETWORK_UP));
}

// ---- the session, one row per state -------------------------------------

namespace {
const char* const kWaitForInit = "login: wait for Qubrix to initialize";
const char* const kWaitForRelogin = "login: wait for Qubrix to re-login";
}  // namespace

// Columns: state, entry action, time limit, time-out (report, step), the
// steps of driver codes 1 to 9 (1 network up, 2 network detached, 3 network
// error, 4 login finished, 5 interface opened, 6 interface closed, 7 buddies
// paired, 8 logout finished, 9 pairing error), attach, logout, leaving.
const JfsSESSION::Row JfsSESSION::kRows[13] = {
    {QBX_ST_NONE, &JfsSESSION::enterNone, 0, noTimer(),
     {stay(), unknown(), unknown(), stay(), stay(), stay(), amigos(), stay(), stay()},
     answer(Reply::Unknown), bye(Bye::Unknown), Leave::Unexpected},
    {QBX_ST_IDLE, &JfsSESSION::enterIdle, 0, noTimer(),
     {stay(), stay(), stay(), stay(), stay(), stay(), amigos(), stay(), stay()},
     takeLogin(QBX_ST_JOINING, QBX_ST_JOINING), bye(Bye::NotLoggedIn), Leave::Quietly},
    // Code 2: the old network is gone, join with the latest log-in.
    {QBX_ST_LEAVING, &JfsSESSION::enterLeaving, kLeavingLimitMs, {nullptr, moveTo(QBX_ST_JOINING)},
     {stay(), moveTo(QBX_ST_JOINING), moveTo(QBX_ST_IDLE), stay(), stay(), stay(), amigos(), stay(), stay()},
     answer(Reply::Status, kWaitForInit), byeTo(QBX_ST_IDLE), Leave::Quietly},
    {QBX_ST_JOINING, &JfsSESSION::enterJoining, kJoiningLimitMs,
     {"Timeout waiting for connecting to network", failTo(QBX_ST_IDLE)},
     {moveTo(QBX_ST_LOGGING_IN), failTo(QBX_ST_IDLE), failTo(QBX_ST_IDLE), stay(), stay(), stay(), amigos(), stay(),
      stay()},
     answer(Reply::Status, kWaitForInit), byeTo(QBX_ST_IDLE), Leave::Quietly},
    // An attach for another domain leaves the network and joins again.
    {QBX_ST_NETWORK_UP, &JfsSESSION::enterNetworkUp, 0, noTimer(),
     {stay(), moveTo(QBX_ST_IDLE), moveTo(QBX_ST_IDLE), stay(), stay(), stay(), amigos(), stay(), stay()},
     takeLogin(QBX_ST_LOGGING_IN, QBX_ST_LEAVING), bye(Bye::NotLoggedIn), Leave::Quietly},
    {QBX_ST_LOGGING_IN, &JfsSESSION::enterLoggingIn, kLoggingInLimitMs,
     {"Timeout waiting for login to finish", failTo(QBX_ST_NETWORK_UP)},
     {stay(), networkLost(), networkLost(), moveTo(QBX_ST_OPENING_VIF), stay(), stay(), amigos(), stay(), stay()},
     answer(Reply::Status, kWaitForInit), byeTo(QBX_ST_NETWORK_UP), Leave::Quietly},
    {QBX_ST_OPENING_VIF, &JfsSESSION::enterOpeningVif, kOpeningVifLimitMs,
     {"Timeout waiting for opening virtual interface", failTo(QBX_ST_NETWORK_UP)},
     {stay(), networkLost(), networkLost(), stay(), moveTo(QBX_ST_PAIRING), failTo(QBX_ST_NETWORK_UP), amigos(),
      stay(), stay()},
     answer(Reply::Status, kWaitForInit), byeTo(QBX_ST_NETWORK_UP), Leave::Quietly},
    {QBX_ST_PAIRING, &JfsSESSION::enterPairing, kPairingLimitMs,
     {"Timeout waiting for connecting with buddies", failTo(QBX_ST_NETWORK_UP)},
     {stay(), networkLost(), networkLost(), stay(), stay(), stay(), amigosThen(QBX_ST_ONLINE),
      failTo(QBX_ST_NETWORK_UP), failTo(QBX_ST_NETWORK_UP)},
     answer(Reply::Status, kWaitForInit), byeTo(QBX_ST_NETWORK_UP), Leave::Quietly},
    {QBX_ST_ONLINE, &JfsSESSION::enterOnline, 0, noTimer(),
     {stay(), stay(), stay(), amigos(), stay(), stay(), amigos(), stay(), stay()},
     answer(Reply::Online), byeTo(QBX_ST_LOGGING_OUT), Leave::Quietly},
    {QBX_ST_LOGGING_OUT, &JfsSESSION::enterLoggingOut, kLoggingOutLimitMs, {nullptr, moveTo(QBX_ST_NETWORK_UP)},
     {stay(), moveTo(QBX_ST_IDLE), moveTo(QBX_ST_IDLE), stay(), stay(), stay(), amigos(), moveTo(QBX_ST_NETWORK_UP),
      stay()},
     answer(Reply::Status, kWaitForRelogin), bye(Bye::InProgress), Leave::Quietly},
    {QBX_ST_EXITING, &JfsSESSION::enterExiting, kExitingLimitMs, {nullptr, moveTo(QBX_ST_LEAVING_FOR_EXIT)},
     {stay(), endFacade(), endFacade(), stay(), stay(), stay(), amigos(), moveTo(QBX_ST_LEAVING_FOR_EXIT), stay()},
     answer(Reply::ShuttingDown), bye(Bye::Exiting), Leave::Quietly},
    {QBX_ST_LEAVING_FOR_EXIT, &JfsSESSION::enterLeavingForExit, kLeavingForExitLimitMs, {nullptr, endFacade()},
     {stay(), endFacade(), endFacade(), stay(), stay(), stay(), amigos(), stay(), stay()},
     answer(Reply::ShuttingDown), bye(Bye::Exiting), Leave::WrongExit},
    // Reached only by the destructor.
    {QBX_ST_EXITED, nullptr, 0, noTimer(),
     {stay(), unreachable(), unreachable(), stay(), stay(), stay(), amigos(), stay(), stay()},
     answer(Reply::Unreachable), bye(Bye::Unreachable), Leave::FromExited},
};

const JfsSESSION::Row* JfsSESSION::rowOf(QubrixStateType state) {
    const int i = static_cast<int>(state);
    if (i < 0 || i >= static_cast<int>(sizeof kRows / sizeof kRows[0])) return nullptr;
    // A row out of place would answer for the wrong state.
    JPR_FA(kRows[i].state == state, "session row %d holds state %d", i, static_cast<int>(kRows[i].state));
    return &kRows[i];
}

// ---- moves ---------------------------------------------------------------

void JfsSESSION::noteLeaving(QubrixStateType oldState, QubrixStateType newState) const {
    const Row* row = rowOf(oldState);
    switch (row ? row->leave : Leave::Unexpected) {
        case Leave::Quietly:
            break;
        case Leave::WrongExit:
            JLOG_ERROR("warning: wrong exit command: %d/%d", static_cast<int>(oldState), static_cast<int>(newState));
            break;
        case Leave::FromExited:
            JLOG_ERROR("internal error: leaving EXITED state (%d)", static_cast<int>(newState));
            break;
        case Leave::Unexpected:
            JLOG_ERROR("unexpected state: %d (%d)", static_cast<int>(oldState), static_cast<int>(newState));
            break;
    }
}

int JfsSESSION::enterState(QubrixStateType newState) {
    const QubrixStateType oldState = current();
    noteLeaving(oldState, newState);
    const Row* row = rowOf(newState);
    if (row && !row->enter) {
        JLOG_ERROR("internal error: unexpected call to EXITED state");
        return -1;
    }
    if (!row || update_MyState(newState) < 0) {
        // The time limit of the old state keeps running: a refused move
        // never leaves the session waiting for ever.
        JLOG_WARNING("state transfer error: %d, %d", static_cast<int>(oldState), static_cast<int>(newState));
        return -1;
    }
    JLOG_DEBUG("session: %s (%d -> %d)", QbxUtils::stateName(newState), static_cast<int>(oldState),
               static_cast<int>(newState));
    // Only an accepted move ends the old state's time limit.
    cancelTimer();
    const unsigned int limitMs = newState == QBX_ST_JOINING ? gJoiningLimitMs.load() : row->limitMs;
    // The entry action may end the facade: nothing of the session is
    // touched after it unless it stays in the state.
    const Entered entered = (this->*(row->enter))();
    if (entered.waits && limitMs > 0) armTimer(limitMs);
    return entered.result;
}

int JfsSESSION::take(Ptr& session, const Step& step, int code) {
    if (step.amigos) session->publishAmigoList();
    const QubrixStateType state = session->current();
    switch (step.go) {
        case Go::Stay:
            return 0;
        case Go::To:
            return session->enterState(step.to);
        case Go::ToOrExit:
            return session->enterState(session->failTarget(step.to));
        case Go::NetworkLost:
            if (session->mDaemonMode) return session->enterState(QBX_ST_EXITING);
            // The network is gone: fall back to 4 as a failure does, then
            // leave it for good (5, 6 and 7 cannot move to 1).
            if (session->fallback() < 0) return -1;
            return session->enterState(step.to);
        case Go::End: {
            std::shared_ptr<JfsSESSION> ref = std::move(session);
            shut_MeDown1(ref);
            return 0;
        }
        case Go::Unreachable:
            JLOG_ERROR("unreachable state: %d (%d)", static_cast<int>(state), code);
            return -1;
        case Go::Unknown:
            JLOG_ERROR("unknown state: %d (%d)", static_cast<int>(state), code);
            return -1;
        case Go::NoTimer:
            JLOG_ERROR("timer shoudl be turned off at state %d", static_cast<int>(state));
            return 0;
    }
    return 0;
}

void JfsSESSION::onStateTimeout(const WPtr& self, std::uint64_t armSeq, const boost::system::error_code& ec) {
    Ptr session = self.lock();
    if (!session) {
        JLOG_DEBUG("session object is freed");
        return;
    }
    if (ec) return;  // a cancelled wait
    // An expiry of an earlier arming (already queued when the state moved on).
    if (armSeq != session->mTimerSeq) return;
    const Row* row = rowOf(session->current());
    if (!row) return;
    if (row->timeout.report) session->reportToFrontends(row->timeout.report);
    take(session, row->timeout.step, 0);
}

int JfsSESSION::onDriverCode(const WPtr& self, SessionDriverCode code) {
    Ptr session = self.lock();
    if (!session) {
        JLOG_DEBUG("Session object is freed");
        return -1;
    }
    const QubrixStateType state = session->current();
    const Row* row = rowOf(state);
    const int column = static_cast<int>(code) - 1;
    if (!row || column < 0 || column >= static_cast<int>(sizeof row->onCode / sizeof row->onCode[0])) {
        JLOG_WARNING("unknown state code : %d(%d)", static_cast<int>(code), static_cast<int>(state));
        return -1;
    }
    return take(session, row->onCode[column], static_cast<int>(code));
}

// ---- entry actions --------------------------------------------------------

JfsSESSION::Entered JfsSESSION::enterNone() { return waitHere(); }

JfsSESSION::Entered JfsSESSION::enterIdle() {
    mNetwork.reset();
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterLeaving() {
    if (mNetwork) mNetwork->detach();
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterJoining() {
    mNetwork = QbxNetwork::create(mConfig, makeDriverCB());
    if (!mNetwork) return movedOn(enterState(failTarget(QBX_ST_IDLE)));
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterNetworkUp() {
    stopAppServices();
    mUser.reset();
    if (mNetwork) mNetwork->closeVIF();
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterLoggingIn() {
    // Making the user is the log-in against the account record in the DHT.
    mUser = QbxUser::create(mConfig, makeDriverCB());
    if (!mUser) return movedOn(fallback());
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterOpeningVif() {
    if (!mNetwork || mNetwork->openVIF() < 0) return movedOn(fallback());
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterPairing() {
    // The app services first, so the buddy manager's first list and the
    // apps it announces find them. A login does not fail for want of them.
    if (mUser && mUser->refMachineID() && mUser->refAccountID()) {
        const int r = JfsPLUGIN::startup(std::shared_ptr<JpsThread>(), mConfig->getDomain(), mConfig->getUserName(),
                                         mUser->refMachineID()->refHITPtr(), mUser->refAccountID()->refHITPtr(),
                                         JfsPLUGIN::Options());
        if (r != 0) {
            JLOG_WARNING("app services not started (%d); pairing without them", r);
        } else {
            JLOG_NOTICE("app services started (PLUGIN facade)");
        }
    }
    // The buddies that the domain's configuration names keep their links
    // beside those of the buddy manager: test networks rely on them.
    if (mUser && mNetwork) {
        const JipHIT::ConstPtr mine = mUser->refMachineID() ? mUser->refMachineID()->refHITPtr() : JipHIT::ConstPtr();
        for (const auto& buddy : mNetwork->configuredBuddyVIPs()) {
            QbxUser::sendBuddyRefresh(mUser, buddy.first, buddy.second, mine);
        }
    }
    // Paired once the buddy manager reports its presence (code 7).
    if (!mUser || QbxUser::startPairing(mUser) < 0) {
        JLOG_WARNING("error pairing up");
        return movedOn(fallback());
    }
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterOnline() {
    frontends().post2setSessInfo(mConfig->getDomain(), mConfig->getUserName(), mConfig->getPassword(),
                                 mConfig->getLocation());
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterLoggingOut() {
    stopAppServices();
    const int r = mUser ? mUser->logout() : -1;
    if (r < 0) {
        JLOG_WARNING("logout error: %d", r);
        return movedOn(fallback());
    }
    // The user stays until its presence is withdrawn (code 8) or the
    // state's time runs out: its buddy manager hears the DHT's answers.
    if (mNetwork) mNetwork->closeVIF();
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterExiting() {
    stopAppServices();
    // No user to log out: nothing to wait for.
    if (!mUser || mUser->logout() < 0) return movedOn(enterState(QBX_ST_LEAVING_FOR_EXIT));
    // As in 9: the user goes with code 8 or the time limit.
    if (mNetwork) mNetwork->closeVIF();
    return waitHere();
}

JfsSESSION::Entered JfsSESSION::enterLeavingForExit() {
    mUser.reset();
    if (!mNetwork || mNetwork->detach() < 0) {
        removeSelf();
        return movedOn(0);
    }
    return waitHere();
}

}  // namespace jelvan
