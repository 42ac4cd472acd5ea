#include "JfsSESSION.h"

#include "JprConfig.h"
#include "QbxUtils.h"

namespace jelvan {

namespace {
using AppBus = QbxConfig::AppBus;
}  // namespace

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
    mConfig->getFrontends().post2notify(kEventCatAlert, text);
}

void JfsSESSION::publishAmigoList() {
    // The buddy list comes with the user, which joins with the overlay.
}

void JfsSESSION::removeSelf() {
    // Ends the facade from its own thread: the destructor reaches 12.
    shut_MeDown0();
}

int JfsSESSION::fallback() {
    // The app services and the user join with the overlay; the interface is
    // closed through the network object.
    if (mNetwork) mNetwork->closeVIF();
    return enterState(failTarget(QBX_ST_NETWORK_UP));
}

int JfsSESSION::enterState(QubrixStateType newState) {
    const QubrixStateType oldState = current();
    switch (oldState) {
        case QBX_ST_LEAVING_FOR_EXIT:
            JLOG_ERROR("warning: wrong exit command: %d/%d", static_cast<int>(oldState), static_cast<int>(newState));
            break;
        case QBX_ST_EXITED:
            JLOG_ERROR("internal error: leaving EXITED state (%d)", static_cast<int>(newState));
            break;
        case QBX_ST_NONE:
            JLOG_ERROR("unexpected state: %d (%d)", static_cast<int>(oldState), static_cast<int>(newState));
            break;
        default: break;
    }
    if (newState == QBX_ST_EXITED) {
        JLOG_ERROR("internal error: unexpected call to EXITED state");
        return -1;
    }
    if (update_MyState(newState) < 0) {
        // The time limit of the old state keeps running: a refused move
        // never leaves the session waiting for ever.
        JLOG_WARNING("state transfer error: %d, %d", static_cast<int>(oldState), static_cast<int>(newState));
        return -1;
    }
    // Only an accepted move ends the old state's time limit.
    cancelTimer();

    switch (newState) {
        case QBX_ST_IDLE:
            mNetwork.reset();
            return 0;
        case QBX_ST_LEAVING:
            if (mNetwork) mNetwork->detach();
            armTimer(kLeavingLimitMs);
            return 0;
        case QBX_ST_JOINING:
            mNetwork = QbxNetwork::create(mConfig, makeDriverCB());
            if (!mNetwork) return enterState(failTarget(QBX_ST_IDLE));
            armTimer(kJoiningLimitMs);
            return 0;
        case QBX_ST_NETWORK_UP:
            if (mNetwork) mNetwork->closeVIF();
            return 0;
        case QBX_ST_LOGGING_IN:
            // The user's log-in runs against account records in the DHT,
            // which joins with the overlay.
            JLOG_RETURN_ERROR("error creating user object");
            return fallback();
        case QBX_ST_OPENING_VIF:
            if (!mNetwork || mNetwork->openVIF() < 0) return fallback();
            armTimer(kOpeningVifLimitMs);
            return 0;
        case QBX_ST_PAIRING:
            JLOG_WARNING("error starting Plugin framework");
            return fallback();
        case QBX_ST_ONLINE: {
            mConfig->getFrontends().post2setSessInfo(mConfig->getDomain(), mConfig->getUserName(),
                                                     mConfig->getPassword(), mConfig->getLocation());
            return 0;
        }
        case QBX_ST_LOGGING_OUT:
            JLOG_WARNING("logout error: %d", -1);
            return fallback();
        case QBX_ST_EXITING:
            // No user is logged in: nothing to wait for.
            return enterState(QBX_ST_LEAVING_FOR_EXIT);
        case QBX_ST_LEAVING_FOR_EXIT:
            if (!mNetwork || mNetwork->detach() < 0) {
                removeSelf();
                return 0;
            }
            armTimer(kLeavingForExitLimitMs);
            return 0;
        default:
            return 0;
    }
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
    switch (session->current()) {
        case QBX_ST_LEAVING:
            session->enterState(QBX_ST_JOINING);
            break;
        case QBX_ST_JOINING:
            session->reportToFrontends("Timeout waiting for connecting to network");
            session->enterState(session->failTarget(QBX_ST_IDLE));
            break;
        case QBX_ST_LOGGING_IN:
            session->reportToFrontends("Timeout waiting for login to finish");
            session->enterState(session->failTarget(QBX_ST_NETWORK_UP));
            break;
        case QBX_ST_OPENING_VIF:
            session->reportToFrontends("Timeout waiting for opening virtual interface");
            session->enterState(session->failTarget(QBX_ST_NETWORK_UP));
            break;
        case QBX_ST_PAIRING:
            session->reportToFrontends("Timeout waiting for connecting with buddies");
            session->enterState(session->failTarget(QBX_ST_NETWORK_UP));
            break;
        case QBX_ST_LOGGING_OUT:
            session->enterState(QBX_ST_NETWORK_UP);
            break;
        case QBX_ST_EXITING:
            session->enterState(QBX_ST_LEAVING_FOR_EXIT);
            break;
        case QBX_ST_LEAVING_FOR_EXIT: {
            std::shared_ptr<JfsSESSION> ref = std::move(session);
            shut_MeDown1(ref);
            break;
        }
        default:
            JLOG_ERROR("timer shoudl be turned off at state %d", static_cast<int>(session->current()));
            break;
    }
}

int JfsSESSION::onDriverCode(const WPtr& self, SessionDriverCode code) {
    Ptr session = self.lock();
    if (!session) {
        JLOG_DEBUG("Session object is freed");
        return -1;
    }
    const QubrixStateType state = session->current();
    switch (code) {
        case SDC_NETWORK_UP:
            return state == QBX_ST_JOINING ? session->enterState(QBX_ST_LOGGING_IN) : 0;
        case SDC_NETWORK_DETACHED:
        case SDC_NETWORK_ERROR:
            switch (state) {
                case QBX_ST_IDLE:
                case QBX_ST_ONLINE:
                    return 0;
                case QBX_ST_LEAVING:
                    return session->enterState(code == SDC_NETWORK_DETACHED ? QBX_ST_JOINING : QBX_ST_IDLE);
                case QBX_ST_JOINING:
                    return session->enterState(session->failTarget(QBX_ST_IDLE));
                case QBX_ST_LOGGING_IN:
                case QBX_ST_OPENING_VIF:
                case QBX_ST_PAIRING:
                    if (session->mDaemonMode) return session->enterState(QBX_ST_EXITING);
                    // The network is gone: fall back to 4 as a failure does,
                    // then leave it for good (5, 6 and 7 cannot move to 1).
                    if (session->fallback() < 0) return -1;
                    return session->enterState(QBX_ST_IDLE);
                case QBX_ST_NETWORK_UP:
                case QBX_ST_LOGGING_OUT:
                    return session->enterState(QBX_ST_IDLE);
                case QBX_ST_EXITING:
                case QBX_ST_LEAVING_FOR_EXIT: {
                    std::shared_ptr<JfsSESSION> ref = std::move(session);
                    shut_MeDown1(ref);
                    return 0;
                }
                case QBX_ST_EXITED:
                    JLOG_ERROR("unreachable state: %d (%d)", static_cast<int>(state), static_cast<int>(code));
                    return -1;
                default:
                    JLOG_ERROR("unknown state: %d (%d)", static_cast<int>(state), static_cast<int>(code));
                    return -1;
            }
        case SDC_LOGIN_FINISHED:
            if (state == QBX_ST_LOGGING_IN) return session->enterState(QBX_ST_OPENING_VIF);
            if (state == QBX_ST_ONLINE) session->publishAmigoList();
            return 0;
        case SDC_VIF_OPENED:
            return state == QBX_ST_OPENING_VIF ? session->enterState(QBX_ST_PAIRING) : 0;
        case SDC_VIF_CLOSED:
            return state == QBX_ST_OPENING_VIF ? session->enterState(session->failTarget(QBX_ST_NETWORK_UP)) : 0;
        case SDC_BUDDIES_PAIRED:
            session->publishAmigoList();
            return state == QBX_ST_PAIRING ? session->enterState(QBX_ST_ONLINE) : 0;
        case SDC_LOGOUT_FINISHED:
            switch (state) {
                case QBX_ST_PAIRING: return session->enterState(session->failTarget(QBX_ST_NETWORK_UP));
                case QBX_ST_LOGGING_OUT: return session->enterState(QBX_ST_NETWORK_UP);
                case QBX_ST_EXITING: return session->enterState(QBX_ST_LEAVING_FOR_EXIT);
                default: return 0;
            }
        case SDC_PAIRING_ERROR:
            return state == QBX_ST_PAIRING ? session->enterState(session->failTarget(QBX_ST_NETWORK_UP)) : 0;
        default:
            JLOG_WARNING("unknown state code : %d(%d)", static_cast<int>(code), static_cast<int>(state));
            return -1;
    }
}

// ---- orders ---------------------------------------------------------------

int JfsSESSION::post2attach(const std::string& domainPath, const std::string& domain, const std::string& location,
                            bool daemonMode, const std::string& userName, const std::string& password) {
    return post2run([=](const Ptr& s) { s->attach(domainPath, domain, location, daemonMode, userName, password); });
}

int JfsSESSION::post2detach() {
    return post2run([](const Ptr& s) { s->detach(); });
}

int JfsSESSION::post2logout(bool exitAfterLogout) {
    return post2run([exitAfterLogout](const Ptr& s) { s->logout(exitAfterLogout); });
}

namespace {
bool onlineOrRefuse() {
    const QubrixStateType st = JfsSESSION::getCurrState();
    if (st != QBX_ST_ONLINE) {
        JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(st));
        return false;
    }
    return true;
}
}  // namespace

// Payloads are immutable once received: the queued call shares them.
int JfsSESSION::post2doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& request) {
    if (!onlineOrRefuse()) return -1;
    return post2run([request](const Ptr& s) { s->doCARIS(request); });
}

int JfsSESSION::post2runApp(const std::shared_ptr<const JcsF2BrunApp>& request) {
    if (!onlineOrRefuse()) return -1;
    return post2run([request](const Ptr& s) { s->runApp(request); });
}

int JfsSESSION::post2updateAclList(const std::shared_ptr<const JcsAclList>& list) {
    if (!onlineOrRefuse()) return -1;
    return post2run([list](const Ptr& s) { s->updateAclList(list); });
}

int JfsSESSION::attach(const std::string& domainPath, const std::string& domain, const std::string& location,
                       bool daemonMode, const std::string& userName, const std::string& password) {
    const bool sameDomain = mConfig->getDomain().empty() || mConfig->getDomain() == domain;
    const QubrixStateType state = current();
    bool move = false;
    QubrixStateType target = state;
    switch (state) {
        case QBX_ST_IDLE:
            mConfig->setInfo(domainPath, domain, location, userName, password);
            move = true;
            target = QBX_ST_JOINING;
            break;
        case QBX_ST_NETWORK_UP:
            mConfig->setInfo(domainPath, domain, location, userName, password);
            move = true;
            target = sameDomain ? QBX_ST_LOGGING_IN : QBX_ST_LEAVING;
            break;
        case QBX_ST_ONLINE: {
            std::list<boost::asio::ip::address_v4> vips;
            if (JprConfig::isInitialized()) vips = JprConfig::getMyVIPs();
            mConfig->getFrontends().post2updateStatus(QBX_ST_ONLINE, QbxUtils::ipAddrs2Str(vips));
            publishAmigoList();
            break;
        }
        case QBX_ST_LOGGING_OUT:
            mConfig->getFrontends().post2updateStatus(QBX_ST_LOGGING_OUT, "login: wait for Qubrix to re-login");
            break;
        case QBX_ST_LEAVING:
        case QBX_ST_JOINING:
        case QBX_ST_LOGGING_IN:
        case QBX_ST_OPENING_VIF:
        case QBX_ST_PAIRING:
            mConfig->getFrontends().post2updateStatus(state, "login: wait for Qubrix to initialize");
            break;
        case QBX_ST_EXITED:
            JLOG_ERROR("unreachable state after dtor");
            [[fallthrough]];
        case QBX_ST_EXITING:
        case QBX_ST_LEAVING_FOR_EXIT:
            mConfig->getFrontends().post2notify(kEventCatAlert, "cannot attach: Qubrix is shutting down");
            break;
        default:
            JLOG_NOTICE("unknown state %s", static_cast<int>(state));
            break;
    }
    if (state != QBX_ST_IDLE && state != QBX_ST_NETWORK_UP) {
        struct Field {
            const char* line;
            const std::string& stored;
            const std::string& given;
        } fields[] = {
            {"mismatched Username ignored: %s (%s,%d-%d)", mConfig->getUserName(), userName},
            {"mismatched Location ignored: %s (%s,%d-%d)", mConfig->getLocation(), location},
            {"mismatched Domain ignored: %s (%s,%d-%d)", mConfig->getDomain(), domain},
            {"mismatched DomainPath ignored: %s (%s,%d-%d)", mConfig->getDomainPath(), domainPath},
        };
        for (const Field& f : fields) {
            if (!f.given.empty() && f.given != f.stored)
                JLOG_ERROR(f.line, f.stored, f.given, static_cast<int>(state), 0);
        }
    }
    if (daemonMode && !mDaemonMode) mDaemonMode = true;
    return move ? enterState(target) : 0;
}

int JfsSESSION::logout(bool exitAfterLogout) {
    const QubrixStateType state = current();
    if (state == QBX_ST_EXITING || state == QBX_ST_LEAVING_FOR_EXIT || state == QBX_ST_EXITED) {
        if (state == QBX_ST_EXITED) JLOG_ERROR("unreachable state?");
        mConfig->getFrontends().post2notify(kEventCatProgress, "logout: in progress");
        return 1;
    }
    if (exitAfterLogout) return enterState(QBX_ST_EXITING);
    switch (state) {
        case QBX_ST_IDLE:
        case QBX_ST_NETWORK_UP:
            mConfig->getFrontends().post2notify(kEventCatLogoff, "logoff: not logged in");
            return 0;
        case QBX_ST_LEAVING:
        case QBX_ST_JOINING:
            return enterState(QBX_ST_IDLE);
        case QBX_ST_LOGGING_IN:
        case QBX_ST_OPENING_VIF:
        case QBX_ST_PAIRING:
            return enterState(QBX_ST_NETWORK_UP);
        case QBX_ST_ONLINE:
            return enterState(QBX_ST_LOGGING_OUT);
        case QBX_ST_LOGGING_OUT:
            mConfig->getFrontends().post2notify(kEventCatLogoff, "logoff: in progress...");
            return 0;
        default:
            JLOG_ERROR("unknown state: %d", static_cast<int>(state));
            return 0;
    }
}

int JfsSESSION::detach() {
    JLOG_INFO("frontend is detached (%d)", mDaemonMode ? 1 : 0);
    if (!mDaemonMode) logout(true);
    return 0;
}

int JfsSESSION::doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>&) {
    const QubrixStateType state = current();
    JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(state));
    return -1;
}

int JfsSESSION::runApp(const std::shared_ptr<const JcsF2BrunApp>&) {
    JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(current()));
    return -1;
}

int JfsSESSION::updateAclList(const std::shared_ptr<const JcsAclList>&) {
    JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(current()));
    return -1;
}

}  // namespace jelvan
