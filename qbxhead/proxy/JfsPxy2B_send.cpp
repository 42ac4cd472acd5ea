// The owner's requests: built on the caller's thread, sent on the proxy
// thread with the session cookie stamped in.
#include "JfsPxy2B.h"

#include "JzfUtils.h"

namespace jelvan {

// Returns 0 once the bus takes the message, -1 for a null message or a failed send, and -2 while
// there is no publisher. The requests below reach it through queueSend, whose lambda drops this
// result, so there a failed send shows only in the log.
template <class T>
int JfsPxy2B::publish_msg(const std::shared_ptr<T>& msg) {
    const std::string& typeName = jich::JchMsgUTraits<T>::srefTopicNAME();
    if (!msg) {
        JLOG_RETURN_ERROR("null msg (of type '%s')", typeName);
        return -1;
    }
    if (!mqPubber) {
        JLOG_RETURN_ERROR("SBus is not ready yet");
        return -2;
    }
    // Whatever the caller put there, the request carries our cookie.
    msg->setCookie(mCookie);
    // The cookie was written into the shared message itself, not a copy, so whoever else holds the
    // pointer sees it too.
    const jich::JchStatus r = mqPubber->sendMsg<T>(msg, jich::SCOPE_GLOBAL);
    if (r == jich::JERR_OK) return 0;
    JLOG_WARNING("cannot publish topic '%s' : %d", typeName, static_cast<int>(r));
    return -1;
}

// The template's body is in this source file, so a message type published from another one needs
// its own line here to link.
template int JfsPxy2B::publish_msg<JcsF2Battach>(const std::shared_ptr<JcsF2Battach>&);
template int JfsPxy2B::publish_msg<JcsF2Blogout>(const std::shared_ptr<JcsF2Blogout>&);
template int JfsPxy2B::publish_msg<JcsF2BdoCARIS>(const std::shared_ptr<JcsF2BdoCARIS>&);
template int JfsPxy2B::publish_msg<JcsF2BrunApp>(const std::shared_ptr<JcsF2BrunApp>&);
template int JfsPxy2B::publish_msg<JcsF2BdoneEvent>(const std::shared_ptr<JcsF2BdoneEvent>&);
template int JfsPxy2B::publish_msg<JcsAclList>(const std::shared_ptr<JcsAclList>&);

namespace {
// The lambda holds its own shared pointer, which keeps the message alive until it runs. The result
// is that of post2run: it tells about the queueing, not the sending.
template <class T>
int queueSend(const std::shared_ptr<T>& msg) {
    return JfsPxy2B::post2run([msg](const JfsPxy2B::Ptr& proxy) { proxy->publish_msg<T>(msg); });
}
}  // namespace

// The message takes its fields in another order than this method does: daemonMode sits between
// domain and user, and location comes last. Most are strings, so a swapped pair would still
// compile.
int JfsPxy2B::post2attach(const std::string& domain, const std::string& user, const std::string& password,
                          const std::string& location, bool daemonMode) {
    return queueSend(JcsF2Battach::create(JzfUtils::srefDomainListPath(), domain, daemonMode, user, password, location));
}

int JfsPxy2B::post2logout(bool exitAfterLogout) { return queueSend(JcsF2Blogout::create(exitAfterLogout)); }

int JfsPxy2B::post2invitePeer(const std::string& user) {
    return queueSend(JcsF2BdoCARIS::create(JcsF2BdoCARIS::OP_INVITE, user));
}

int JfsPxy2B::post2acceptPeer(const std::string& user) {
    return queueSend(JcsF2BdoCARIS::create(JcsF2BdoCARIS::OP_ACCEPT, user));
}

int JfsPxy2B::post2rejectPeer(const std::string& user) {
    return queueSend(JcsF2BdoCARIS::create(JcsF2BdoCARIS::OP_REJECT, user));
}

// Goes out as the same message type as invite, accept and reject; only the operation code differs.
int JfsPxy2B::post2sunderPal(const std::string& user) {
    return queueSend(JcsF2BdoCARIS::create(JcsF2BdoCARIS::OP_REMOVE, user));
}

int JfsPxy2B::post2runApp(const JcsHitPtr& appTypeId, const JcsHitPtr& userHIT, const JcsHitPtr& machineHIT) {
    return queueSend(JcsF2BrunApp::create(appTypeId, userHIT, machineHIT));
}

// The queued request holds the caller's own list, so a change made to it before the proxy thread
// runs would be sent as well.
int JfsPxy2B::post2updateAclList(const std::shared_ptr<JcsAclList>& list) {
    storeAclList(list);
    return queueSend(list);
}

int JfsPxy2B::post2doneEvent(EventAnswerCode answer, std::int32_t eventId) {
    // Id 0 means that no event waits for an answer, as in the orders JuiOrder makes without an
    // event, so nothing is queued.
    if (eventId == 0) return 0;
    return queueSend(JcsF2BdoneEvent::create(answer, eventId));
}

}  // namespace jelvan
