// The back end's messages, turned into orders for the owner. All on the
// proxy thread, one at a time, in arrival order.
#include "JfsPxy2B.h"

#include "JzfCookie.h"
#include "JzfUtils.h"
#include "LockedRef.h"

namespace jelvan {

namespace {

// The last buddy list and ACL list, for the owner to fetch; each slot has a
// lock of its own (LockedRef's per-type mutex).
struct AmigoSlot {
    std::shared_ptr<const JcsAmigoList> list;
};
struct AclSlot {
    std::shared_ptr<const JcsAclList> list;
};
AmigoSlot& amigoSlot() {
    static AmigoSlot* const slot = new AmigoSlot;
    return *slot;
}
AclSlot& aclSlot() {
    static AclSlot* const slot = new AclSlot;
    return *slot;
}

QubrixStateType toState(std::uint16_t value) {
    return value > QBX_ST_EXITED ? QBX_ST_NONE : static_cast<QubrixStateType>(value);
}

bool isLoginProgressState(QubrixStateType s) {
    return s == QBX_ST_JOINING || s == QBX_ST_LOGGING_IN || s == QBX_ST_OPENING_VIF || s == QBX_ST_PAIRING;
}

}  // namespace

template <class T>
void JfsPxy2B::dispatch_JcsMsg(const WPtr& self, const MsgPtr& msg) {
    Ptr proxy = self.lock();
    if (!proxy) {
        JLOG_WARNING("BEND object is freed");
        return;
    }
    // What arrives before the other end proved to be the back end could be
    // an impostor's.
    if (!proxy->mPeerVerified) {
        JLOG_DEBUG("message before the back end was known dropped (topic %d)", msg->refTopic());
        return;
    }
    const std::shared_ptr<const T> payload = jich::JchMsgUsr<std::uint64_t, T>::getPayloadPtr(msg);
    if (!payload) {
        JLOG_ERROR("invalid message received");
        return;
    }
    // A log-in that failed for want of its cookie waits only for the back
    // end's end.
    if (proxy->cookieLost() && !std::is_same_v<T, JcsB2FupdateStatus>) {
        JLOG_DEBUG("message while the back end ends dropped (topic %d)", msg->refTopic());
        return;
    }
    if constexpr (std::is_same_v<T, JcsB2Fevent>) proxy->recv_B2Fevent(*payload);
    if constexpr (std::is_same_v<T, JcsB2FdoneAttach>) proxy->recv_B2FdoneAttach(*payload);
    if constexpr (std::is_same_v<T, JcsB2FupdateStatus>) proxy->recv_B2FupdateStatus(*payload);
    if constexpr (std::is_same_v<T, JcsAmigoList>) proxy->recv_AmigoList(*payload);
    if constexpr (std::is_same_v<T, JcsAclList>) proxy->recv_AclList(*payload);
}

template void JfsPxy2B::dispatch_JcsMsg<JcsB2Fevent>(const WPtr&, const MsgPtr&);
template void JfsPxy2B::dispatch_JcsMsg<JcsB2FdoneAttach>(const WPtr&, const MsgPtr&);
template void JfsPxy2B::dispatch_JcsMsg<JcsB2FupdateStatus>(const WPtr&, const MsgPtr&);
template void JfsPxy2B::dispatch_JcsMsg<JcsAmigoList>(const WPtr&, const MsgPtr&);
template void JfsPxy2B::dispatch_JcsMsg<JcsAclList>(const WPtr&, const MsgPtr&);

int JfsPxy2B::recv_B2FdoneAttach(const JcsB2FdoneAttach& msg) {
    // The cookie is a byte string of its own length (zero bytes included);
    // it is compared and stored as such and never written to the log.
    const std::string& cookie = msg.refCookie();
    if (cookie.empty()) {
        notifyOwner(JuiOrder::create(JuiOrder::CMD_ATTACH_FAILED,
                                     "Cannot re-connect to current Qubrix session: \n\n" + msg.refErrText(), 0));
        return -1;
    }
    // Whether the cookie file already holds this cookie (it was read from it).
    const bool known = !mCookie.empty() && mCookie == cookie;
    if (mCookie.empty()) {
        mCookie = cookie;
        JLOG_DEBUG("new session is attached");
    } else if (known) {
        JLOG_DEBUG("existing session is attached");
    } else {
        JLOG_ERROR("stale cookie detected; overwrite it");
        mCookie = cookie;
        JLOG_DEBUG("existing session is attached");
    }
    const std::shared_ptr<JzfCookie> record = JzfCookie::create(mCookie);
    if (!record) {
        JLOG_ERROR("null UI-Cookie object detected");
        return -1;
    }
    const std::string& path = JzfUtils::srefCookieFPathStr();
    std::string why;
    if (record->save2File(path, &why) >= 0 || known) return 0;
    // Without the cookie on disk no later command of this user reaches the
    // session ("wrong cookie"): the log-in has failed, and says so.
    const std::string text = "Login failed: the session cookie cannot be saved to '" + path + "' (" + why + ")";
    if (!msg.isNewSession()) {
        notifyOwner(JuiOrder::create(JuiOrder::CMD_ATTACH_FAILED, text, 0));
        return -1;
    }
    // The session is the one our log-in just started: it goes too, and the
    // owner hears why once it has gone, so nothing runs on behind the failure.
    JLOG_WARNING("%s; the new session ends", text);
    mCookieLost = text;
    publish_msg<JcsF2Blogout>(JcsF2Blogout::create(true));
    return -1;
}

void JfsPxy2B::tellCookieLost() {
    if (mCookieLostTold) return;
    mCookieLostTold = true;
    notifyOwner(JuiOrder::create(JuiOrder::CMD_ATTACH_FAILED, mCookieLost, 0));
}

int JfsPxy2B::recv_B2FupdateStatus(const JcsB2FupdateStatus& msg) {
    const QubrixStateType reported = toState(msg.getState());
    if (cookieLost()) {
        if (reported == QBX_ST_EXITED) tellCookieLost();
        return 0;
    }
    const QubrixStateType before = get_MyState();
    const int moved = update_MyState(reported);
    if (moved < 0) {
        JLOG_NOTICE("backend new state skipped; UI is not notified: %d (%d)", static_cast<int>(reported),
                    static_cast<int>(before));
        return -1;
    }
    const std::string& text = msg.refText();
    switch (reported) {
        case QBX_ST_IDLE:
        case QBX_ST_NETWORK_UP:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_SESSION_FAILED, text, 0));
            break;
        case QBX_ST_JOINING:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_PROGRESS, text, 20));
            break;
        case QBX_ST_LOGGING_IN:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_PROGRESS, text, 40));
            break;
        case QBX_ST_OPENING_VIF:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_PROGRESS, text, 60));
            break;
        case QBX_ST_PAIRING:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_PROGRESS, text, 80));
            break;
        case QBX_ST_ONLINE:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_LOGGED_IN, text, 0));
            break;
        case QBX_ST_EXITED:
            notifyOwner(JuiOrder::create(JuiOrder::CMD_EXIT, text, 0));
            break;
        default:
            break;
    }
    return 0;
}

int JfsPxy2B::recv_B2Fevent(const JcsB2Fevent& msg) {
    const QubrixStateType eventState = toState(msg.getState());
    const QubrixStateType mine = get_MyState();
    const GSUCategoryType category = msg.getCategory() > 8 ? 0 : msg.getCategory();
    if (eventState != mine && (category < 4 || category > 8)) {
        JLOG_ERROR("receive event of mismatched state: %d vs %d", static_cast<int>(eventState),
                   static_cast<int>(mine));
        return -1;
    }
    const EventAnswerCode answer = toEventAnswerCode(static_cast<std::uint32_t>(msg.refCBInfo().getCode()));
    const std::int32_t eventId = msg.refCBInfo().getEventId();
    const std::string& first = msg.refMsgStr(0);
    switch (category) {
        case 1:
        case 2:
            if (isLoginProgressState(mine)) {
                notifyOwner(JuiOrder::create(JuiOrder::CMD_PROGRESS, first, 0));
            } else {
                JLOG_DEBUG("ignored info (%d): %s", static_cast<int>(category), first);
            }
            break;
        case 3:
        case 4:
            notifyOwner(JuiOrder::create(category, JuiOrder::CMD_USER_EVENT, msg.refTitle(), first, answer, eventId));
            break;
        case 5:
            notifyOwner(JuiOrder::create(category, JuiOrder::CMD_ERROR, msg.refTitle(), first, answer, eventId));
            break;
        case 6:
            notifyOwner(JuiOrder::create(category, JuiOrder::CMD_FATAL, msg.refTitle(), first, answer, eventId));
            break;
        case 7:
            if (mqProcMgr) mqProcMgr->handleProcJobEvt(msg.refTitle(), msg.refLines(), eventId);
            break;
        case 8:
            notifyOwner(
                JuiOrder::create(category, JuiOrder::CMD_APP_PROGRESS, msg.refTitle(), first, answer, eventId));
            break;
        default:
            break;
    }
    return 0;
}

int JfsPxy2B::recv_AmigoList(const JcsAmigoList& msg) {
    storeAmigoList(JcsAmigoList::create(msg));
    notifyOwner(JuiOrder::create(JuiOrder::CMD_BUDDY_LIST, std::string(), 0));
    return 0;
}

int JfsPxy2B::recv_AclList(const JcsAclList& msg) {
    // Our own request comes back to our own subscription (the back end's
    // lists carry no cookie): the slot keeps the list the owner gave.
    if (!msg.refCookie().empty()) return 0;
    storeAclList(JcsAclList::create(msg));
    return 0;
}

void JfsPxy2B::storeAmigoList(const std::shared_ptr<const JcsAmigoList>& list) {
    LockedRef<AmigoSlot> slot(amigoSlot());
    slot->list = list;
}

void JfsPxy2B::storeAclList(const std::shared_ptr<const JcsAclList>& list) {
    LockedRef<AclSlot> slot(aclSlot());
    slot->list = list;
}

std::shared_ptr<const JcsAmigoList> JfsPxy2B::getAmigoListPtr() {
    LockedRef<AmigoSlot> slot(amigoSlot());
    return slot->list;
}

std::shared_ptr<const JcsAclList> JfsPxy2B::getAclListPtr() {
    LockedRef<AclSlot> slot(aclSlot());
    return slot->list;
}

}  // namespace jelvan
