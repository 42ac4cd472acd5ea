// The front ends' orders on the session: queued by the agent, answered on
// the session thread by the state's row (attach and logout) or only while
// online (buddy operations, run app, ACL list).
#include "JcsAmigo.h"
#include "JfsSESSION.h"

#include "JfsPLUGIN.h"

#include "JprConfig.h"

namespace jelvan {

// The lambda copies every string, because the caller's references may be gone by the time the
// session thread runs it. The result of attach is dropped there, so the poster learns the outcome
// only from what the session reports to the front ends.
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
// An early check on the poster's thread, so that an order outside the online state is refused with
// -1 before anything is queued. The state can still change while the call waits in the queue,
// which is why doCARIS, runApp and updateAclList test it again.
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

// Runs on the session thread. The reply comes from the state's row, and only TakeLogin stores the
// log-in and moves the machine; the other replies leave the state as it is and return 0.
int JfsSESSION::attach(const std::string& domainPath, const std::string& domain, const std::string& location,
                       bool daemonMode, const std::string& userName, const std::string& password) {
    // Compared before setInfo gets the new values. An empty stored domain counts as the same:
    // stored "" with given "a" leads to the row's `to`, stored "a" with given "b" to
    // `toOtherDomain`.
    const bool sameDomain = mConfig->getDomain().empty() || mConfig->getDomain() == domain;
    const QubrixStateType state = current();
    const Row* row = rowOf(state);
    // A state without a row becomes Unknown, so the cases below that read row can rely on it not
    // being null.
    const Reply reply = row ? row->attach.reply : Reply::Unknown;
    bool move = false;
    QubrixStateType target = state;
    switch (reply) {
        case Reply::TakeLogin:
            // Stored before enterState, so that the entry action of the target state finds the new
            // log-in.
            mConfig->setInfo(domainPath, domain, location, userName, password);
            move = true;
            target = sameDomain ? row->attach.to : row->attach.toOtherDomain;
            break;
        case Reply::Status:
            frontends().post2updateStatus(state, row->attach.text);
            break;
        case Reply::Online: {
            std::list<boost::asio::ip::address_v4> vips;
            // Without an initialised configuration the list stays empty and the status goes out
            // with no addresses.
            if (JprConfig::isInitialized()) vips = JprConfig::getMyVIPs();
            frontends().post2updateStatus(state, QbxUtils::ipAddrs2Str(vips));
            publishAmigoList();
            break;
        }
        case Reply::Unreachable:
            JLOG_ERROR("unreachable state after dtor");
            [[fallthrough]];
        case Reply::ShuttingDown:
            frontends().post2notify(kEventCatAlert, "cannot attach: Qubrix is shutting down");
            break;
        case Reply::Unknown:
            JLOG_NOTICE("unknown state %s", static_cast<int>(state));
            break;
    }
    if (reply != Reply::TakeLogin) {
        // A session under way keeps its log-in.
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
            // An empty field means the front end gave none, so it is no mismatch.
            if (!f.given.empty() && f.given != f.stored)
                JLOG_ERROR(f.line, f.stored, f.given, static_cast<int>(state), 0);
        }
    }
    // An attach can switch daemon mode on but not off, and does so even when its log-in was not
    // taken. It comes before the move because failures in the entry actions choose their target by
    // this flag.
    if (daemonMode && !mDaemonMode) mDaemonMode = true;
    return move ? enterState(target) : 0;
}

// Returns 1 when the session is exiting already, 0 when there is nothing to log out or it is under
// way, otherwise the result of the move.
int JfsSESSION::logout(bool exitAfterLogout) {
    const QubrixStateType state = current();
    const Row* row = rowOf(state);
    const Bye bye = row ? row->logout.bye : Bye::Unknown;
    // Tested before exitAfterLogout, so that a second order to exit does not try to enter state 10
    // again.
    switch (bye) {
        case Bye::Unreachable:
            JLOG_ERROR("unreachable state?");
            [[fallthrough]];
        case Bye::Exiting:
            frontends().post2notify(kEventCatProgress, "logout: in progress");
            return 1;
        default:
            break;
    }
    // Overrides the row's own answer: even a session that is not logged in, or is logging out,
    // goes to 10.
    if (exitAfterLogout) return enterState(QBX_ST_EXITING);
    switch (bye) {
        case Bye::To:
            return enterState(row->logout.to);
        case Bye::NotLoggedIn:
            frontends().post2notify(kEventCatLogoff, "logoff: not logged in");
            return 0;
        case Bye::InProgress:
            frontends().post2notify(kEventCatLogoff, "logoff: in progress...");
            return 0;
        case Bye::Unknown:
            JLOG_ERROR("unknown state: %d", static_cast<int>(state));
            return 0;
        default:
            return 0;
    }
}

int JfsSESSION::detach() {
    JLOG_INFO("frontend is detached (%d)", mDaemonMode ? 1 : 0);
    // Without daemon mode the session ends with its front end; in daemon mode it carries on. The
    // result of the logout is not passed on.
    if (!mDaemonMode) logout(true);
    return 0;
}

int JfsSESSION::doCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& request) {
    // A missing user object or a null request is refused with -1 too.
    if (current() == QBX_ST_ONLINE && mUser && request) return mUser->doCARIS(request);
    JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(current()));
    return -1;
}

int JfsSESSION::runApp(const std::shared_ptr<const JcsF2BrunApp>& request) {
    if (current() == QBX_ST_ONLINE && request)
        return JfsPLUGIN::post4UserClick(request->refAppTypeIdPtr(), request->refUserHITPtr(),
                                         request->refMachineHITPtr());
    JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(current()));
    return -1;
}

int JfsSESSION::updateAclList(const std::shared_ptr<const JcsAclList>& list) {
    if (current() == QBX_ST_ONLINE && list) return JfsPLUGIN::post2replaceAclTable(list);
    JLOG_WARNING("Backend Session is not online. (%d)", static_cast<int>(current()));
    return -1;
}

}  // namespace jelvan
