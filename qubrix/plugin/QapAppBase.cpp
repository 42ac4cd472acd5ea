/*
 * Keeps a plug-in's sessions in a map keyed by the socket's session id, and ties jobs and files to
 * them. A session's jobs are killed by the destructor of its ConnInfo, so ending a session means
 * letting go of the last pointer to it. Channel errors are turned into text, sent to the user, and
 * then end the session.
 */
#include "QapAppBase.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <sstream>

#include "JprLog.h"
#include "QasAppJobs.h"
#include "QbxPluginConstants.h"
#include "detail/QbxChildProc.h"

namespace jelvan {

// Accepts a null socket, so the log lines for a missing session can print whatever they were
// given.
std::string qapSockStr(const QaiSocket::Ptr& socket) {
    if (!socket) return "(no socket)";
    std::ostringstream os;
    socket->toStream(os);
    return os.str();
}

QapAppBase::ConnInfo::Ptr QapAppBase::ConnInfo::create(const QaiSocket::Ptr& socket) {
    if (!socket) return Ptr();
    // The constructor is private, which rules out make_shared.
    return Ptr(new ConnInfo(socket));
}

QapAppBase::ConnInfo::~ConnInfo() {
    // The answer callback is empty, since the session that would care is already going.
    for (std::uint32_t jobId : mJobIds) killJob(jobId, QasAnswerCB());
    for (const std::string& path : mFiles) qbxRemoveFile(path);
}

// Destroying the map releases the sessions still open, and with them their jobs.
QapAppBase::~QapAppBase() = default;

int QapAppBase::addSession(const QaiSocket::Ptr& socket) {
    ConnInfo::Ptr info = ConnInfo::create(socket);
    if (!info) {
        JLOG_ERROR("no socket for a new session");
        return 0;
    }
    // emplace leaves an existing entry alone, so the first session keeps its jobs. The rejected
    // ConnInfo has none yet, so its destructor kills nothing.
    if (!mSessions.emplace(info->refSockIdStr(), info).second) JLOG_ERROR("duplicated session: %s", qapSockStr(socket));
    return 0;
}

int QapAppBase::removeSession(const QaiSocket::Ptr& socket) {
    // A null socket is treated like an unknown one. A second removal, such as a close that follows
    // failSession, ends here too and returns 0.
    auto it = socket ? mSessions.find(socket->refSessIdStr()) : mSessions.end();
    if (it == mSessions.end()) {
        JLOG_NOTICE("orphaned socket: %s", qapSockStr(socket));
        return 0;
    }
    // Erased first, so the kills run with the table already consistent.
    ConnInfo::Ptr gone = it->second;
    mSessions.erase(it);
    gone.reset();
    return 1;
}

int QapAppBase::addJob2Session(std::uint32_t jobId, const QaiSocket::Ptr& socket) {
    auto it = socket ? mSessions.find(socket->refSessIdStr()) : mSessions.end();
    if (it == mSessions.end()) {
        JLOG_WARNING("Session not found:  Socket=%s, JobId=0x%08x", qapSockStr(socket), jobId);
        return 1;
    }
    // The set holds an id once: adding job 7 gives 1, adding it again gives 0.
    return it->second->addJob(jobId) ? 1 : 0;
}

bool QapAppBase::mayStartJob(const QaiSocket::Ptr& socket) const {
    ConnInfo::Ptr session = findSession(socket);
    if (!session) {
        JLOG_WARNING("no session for a job: %s", qapSockStr(socket));
        return false;
    }
    // Counts the ids recorded so far; none is taken out when a job ends, so the limit is for the
    // session's whole life.
    if (session->refJobIds().size() >= kMaxJobsPerSession) {
        JLOG_WARNING("session has its %d jobs already: %s", kMaxJobsPerSession, qapSockStr(socket));
        return false;
    }
    return true;
}

// The returned pointer shares ownership, so holding on to it delays the killing of the jobs after
// removeSession.
QapAppBase::ConnInfo::Ptr QapAppBase::findSession(const QaiSocket::Ptr& socket) const {
    auto it = socket ? mSessions.find(socket->refSessIdStr()) : mSessions.end();
    return it == mSessions.end() ? ConnInfo::Ptr() : it->second;
}

}  // namespace jelvan

#include "QaiNet.h"
#include "QasAppEvents.h"
#include "QasConstants.h"

namespace jelvan {

// The app's own codes are tested first; any other number is read as an operating system error.
std::string qapSockErrorText(int error) {
    if (error == kQasErrRefused) return "Service Request denied by Buddy";
    if (error == kQasErrNotAsked) {
        return "Service Request not answered: the Buddy could not be asked (no Qubrix window of the Buddy's was "
               "open to answer)";
    }
    return std::system_category().message(error);
}

// The socket must not be null here, unlike in removeSession.
int QapAppBase::failSession(const QaiSocket::Ptr& socket, int error) {
    report_Error2User(socket->refRemoteHITPtr(), qapSockErrorText(error));
    removeSession(socket);
    return 0;
}

// The name lookup can wait on the facade's pipe; if that runs out, the message says 'Unknown'.
int QapAppBase::report_Error2User(const JcsHitPtr& buddyHIT, const std::string& text) {
    const std::string message = "Qubrix App '" + refNameStr() + "' :\n" + "Error with Buddy '" +
                                QaiNet::getBuddyName(buddyHIT) + "' :\n\n\t" + text;
    sendAppEvent(message, refNameStr(), EAC_DONE, QbxFrontends::AnswerCB());
    return 0;
}

}  // namespace jelvan
