/*
 * Runs the local message bus through which front ends steer the session and hear from it. Requests
 * come in by topic through recv_msg, which hands each to its handler on the live agent; the
 * handler checks the session cookie (an attach may show credentials instead), marks the connection
 * verified and posts the work to JfsSESSION. The way back goes through the static post2 methods,
 * which queue a job that publishes on the bus. The cookie, the credential digest, the set of
 * verified connections and the connection count are the state that ties both directions together.
 * JfsSESSION must be started before createBus is called.
 */
#include "JfsPxy2F.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/filesystem/path.hpp>

#include "JcsAmigo.h"
#include "JfsSESSION.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprText.h"
#include "JzfUtils.h"
#include "JzfSessInfo.h"
#include "QbxHostOS.h"

namespace jelvan {

using jich::JchOrigin;
using jich::JchTcpEndpoint;
using Origin = JchOrigin<std::uint64_t>;

namespace {

// Cookies are secrets: log lines name them without their bytes.
const char* const kHidden = "*";
// How often the end of the process looks again at the agent while it waits
// for the last word to go out (short: the process ends right after).
constexpr unsigned int kFlushPollMs = 5;

bool isLoopback(const JchTcpEndpoint& ep) {
    const auto addr = ep.address();
    return addr.is_v4() && (addr.to_v4().to_uint() >> 24) == 127;
}

// Forwards to the agent's entry points; holds nothing, so the session can
// keep it for as long as it likes.
class AgentFrontends final : public QbxFrontends {
public:
    int post2updateStatus(QubrixStateType state, const std::string& text) override {
        return JfsPxy2F::post2updateStatus(state, text);
    }
    int post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title,
                            EventAnswerCode code, const AnswerCB& answer) override {
        const int r = JfsPxy2F::post2sendEventLines(category, lines, title, code, answer);
        // An event that never reached the agent can never be answered.
        if (r < 0 && answer) answer->execute(EAC_EXPIRED);
        return r;
    }
    int post2setSessInfo(const std::string& domain, const std::string& userName, const std::string& password,
                         const std::string& location) override {
        return JfsPxy2F::post2setSessInfo(domain, userName, password, location);
    }
    int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>& list) override {
        return JfsPxy2F::post2publishAmigoList(list);
    }
    int post2publishAclList(const std::shared_ptr<const JcsAclList>& list) override {
        return JfsPxy2F::post2publishAclList(list);
    }
};

}  // namespace

// The one shared instance is built on the first call, which C++ makes thread-safe for a
// function-local static. Since it holds no state and forwards to static methods, it can be handed
// out before an agent exists or after it is gone.
QbxFrontends::Ptr JfsPxy2F::frontends() {
    static const QbxFrontends::Ptr agent = std::make_shared<AgentFrontends>();
    return agent;
}

const std::string& JfsPxy2F::srefNameStr() {
    static const std::string lsStrName = "Proxy-To-Frontend";
    return lsStrName;
}

const std::string& JfsPxy2F::srefSessInfoFPathStr() { return JzfUtils::srefSessInfoFPathStr(); }

JfsPxy2F::JfsPxy2F(const std::shared_ptr<JpsThread>& thread, std::uint16_t port, const std::shared_ptr<Bus>& channel)
    : JfsFacade(thread, QBX_ST_IDLE, QbxUtils::createQbxStFlowRules()),
      mqChannel(channel),
      mqSCPubber(Bus::createPubber(channel)),
      mqSCSubber(Bus::createSubber(channel, thread)),
      mBusPort(port),
      mqAsEvtMgr(QbxAsEvtMgr::create()) {
    JPR_FA(mqSCPubber!=0, "unable to create Pubber for Secession Channel");
    JPR_FA(mqSCSubber!=0, "unable to create Subber for Secession Channel");
    JPR_FA(mqAsEvtMgr!=0, "unable to create Async-Event Manager");
}

// Unsubscribing comes first, so that requests stop before the state moves to exited. The
// session-info file goes last, so it does not outlive the agent that it leads front ends to.
JfsPxy2F::~JfsPxy2F() {
    if (mqSCSubber) mqSCSubber->unsubAll();
    update_MyState(QBX_ST_EXITED);
    removeSessInfoFile();
}

// Decides from the owner of the peer's socket, and writes reason only on refusal. The order of the
// tests matters: a socket without a holder reports user 0 and would pass as root if the inode were
// not tested first. For a daemon with uid 1000 and an allowed list of 1001, the uids 0, 1000 and
// 1001 get in, while 1002 is refused with its uid in the reason.
bool JfsPxy2F::mayConnect(const jich::JchSocketOwner& owner, std::uint32_t daemonUid,
                          const std::vector<std::uint32_t>& allowedUids, std::string& reason) {
    if (!owner.found) {
        reason = "its socket cannot be found";
        return false;
    }
    // A socket that no process holds (yet, or any more) shows user 0.
    if (owner.inode == 0) {
        reason = "no process holds its socket";
        return false;
    }
    if (owner.uid == 0 || owner.uid == daemonUid) return true;
    for (const std::uint32_t uid : allowedUids) {
        if (owner.uid == uid) return true;
    }
    reason = "its socket belongs to uid " + std::to_string(owner.uid) + ", a user not allowed on this bus";
    return false;
}

// Gives a fully wired agent or null, never one that hears just some of its topics. The steps build
// on each other: the bus, the agent on top of it, the connection monitor, the topics, and last the
// session's state callback.
JfsPxy2F::Ptr JfsPxy2F::createBus(const std::shared_ptr<JpsThread>& thread, std::uint16_t port,
                                  const BusSettings& settings) {
    JLOG_DEBUG("creating master Session Channel Bus (%s)...", port);
    std::shared_ptr<Bus> channel;
    // Only root, our own user and the allowed users reach the session, and
    // a connection hears the session's publications only once it holds the
    // cookie.
    jich::JchMasterOptions options;
    options.listenFd = settings.listenFd;
    options.gatePublications = true;
    const std::uint32_t daemonUid = qbxEffectiveUid();
    const std::vector<std::uint32_t> allowed = settings.allowedUids;
    // The uid and the list are captured as copies, because connections arrive long after the
    // caller's settings may be gone. The endpoints are swapped in the lookup on purpose: the
    // socket wanted is the peer's, and what is remote to us is local to it.
    options.admitPeer = [daemonUid, allowed](const JchTcpEndpoint& local, const JchTcpEndpoint& remote,
                                             std::string& reason) {
        return mayConnect(jich::jchFindTcpSocket(remote, local), daemonUid, allowed, reason);
    };
    try {
        channel = Bus::createMaster("SCMsg Bus", thread, port, "127.0.0.1", options);
    } catch (const std::exception&) {
        // Never listen elsewhere: no bus, no agent, and the daemon ends.
        JLOG_RETURN_ERROR("cannot listen on the management port 127.0.0.1:%d", port);
        return Ptr();
    }
    Ptr agent(new JfsPxy2F(thread, port, channel));
    agent->mSelf = agent;
    WPtr weak = agent;

    // The callbacks given to the bus and to the session hold just a weak pointer. They do not keep
    // the agent alive, and one that fires after its end finds nothing to lock and returns.
    auto monitor = Bus::ConnectorI::Monitor::create(
        thread, [weak](jich::ConnMonitorOpType op, JchTcpEndpoint local, JchTcpEndpoint remote) {
            onConnMonitor(weak, op, local, remote);
        });
    if (!monitor || channel->regConnMonitor(monitor) < 0) {
        JLOG_RETURN_ERROR("error registering SCBus monitor");
        agent->mqSCSubber->unsubAll();
        return Ptr();
    }

    // Shared way out for a failed subscription: it logs the status, drops the topics subscribed so
    // far and gives the null pointer that createBus returns.
    auto fail = [&agent](const char* text, int status) {
        JLOG_RETURN_ERROR(text, status);
        agent->mqSCSubber->unsubAll();
        return Ptr();
    };
    using jich::SCOPE_GLOBAL;
    int r = agent->mqSCSubber->subTopic<JcsF2Battach>(
        SCOPE_GLOBAL, [weak](const MsgPtr& m) { recv_msg<JcsF2Battach>(weak, m); });
    if (r != jich::JERR_OK) return fail("unable to subscribe to JcsF2Battach message (%d).", r);
    r = agent->mqSCSubber->subTopic<JcsF2Blogout>(SCOPE_GLOBAL,
                                                   [weak](const MsgPtr& m) { recv_msg<JcsF2Blogout>(weak, m); });
    if (r != jich::JERR_OK) return fail("unable to subscribe to JcsF2Blogout message (%d).", r);
    r = agent->mqSCSubber->subTopic<JcsF2BdoCARIS>(SCOPE_GLOBAL,
                                                    [weak](const MsgPtr& m) { recv_msg<JcsF2BdoCARIS>(weak, m); });
    if (r != jich::JERR_OK) return fail("unable to subscribe to JcsF2BdoCARIS message (%d).", r);
    r = agent->mqSCSubber->subTopic<JcsF2BrunApp>(SCOPE_GLOBAL,
                                                   [weak](const MsgPtr& m) { recv_msg<JcsF2BrunApp>(weak, m); });
    if (r != jich::JERR_OK) return fail("unable to subscribe to JcsF2BrunApp message (%d).", r);
    r = agent->mqSCSubber->subTopic<JcsF2BdoneEvent>(
        SCOPE_GLOBAL, [weak](const MsgPtr& m) { recv_msg<JcsF2BdoneEvent>(weak, m); });
    if (r != jich::JERR_OK) return fail("unable to subscribe to JcsF2BdoneEvent message (%d).", r);

    agent->mqSCPubber->pubTopic<JcsAmigoList>(SCOPE_GLOBAL);
    agent->mqSCPubber->pubTopic<JcsAclList>(SCOPE_GLOBAL);
    agent->mqSCPubber->pubTopic<JcsB2Fevent>(SCOPE_GLOBAL);
    agent->mqSCPubber->pubTopic<JcsB2FdoneAttach>(SCOPE_GLOBAL);
    agent->mqSCPubber->pubTopic<JcsB2FupdateStatus>(SCOPE_GLOBAL);
    agent->mqSCPubber->pubTopic<JcsB2FdoneLogout>(SCOPE_GLOBAL);

    // This topic runs both ways: the agent publishes the list and front ends send their own
    // version under the same type. The agent therefore hears its own publications too, and
    // recv_AclList tells them apart by the empty cookie.
    r = agent->mqSCSubber->subTopic<JcsAclList>(SCOPE_GLOBAL,
                                                 [weak](const MsgPtr& m) { recv_msg<JcsAclList>(weak, m); });
    if (r != jich::JERR_OK) return fail("unable to subscribe to JcsAclList message (%d).", r);

    JPR_FA(JfsSESSION::isStarted(), "Session object must be created before Frontend Agnet");
    auto stateCB = JpcAsFunc2<QubrixStateType, QubrixStateType>::create(
        thread, [weak](QubrixStateType o, QubrixStateType n) { onSessionStateUpdate(weak, o, n); });
    // Registered last, when nothing can fail any more, so a createBus that gave up leaves no
    // callback behind in the session.
    JfsSESSION::post2regStateUpdateCB(stateCB);
    return agent;
}

// ---- entry points -----------------------------------------------------------

int JfsPxy2F::post2updateStatus(QubrixStateType state, const std::string& text) {
    // The arguments are captured by value, here and in the entry points below, because the job
    // runs later on the agent's thread, when the caller's references may no longer be valid. A
    // result of 0 or more therefore tells nothing about whether the publication itself worked.
    return post2run([state, text](const Ptr& a) {
        a->publish_Msg<JcsB2FupdateStatus>(JcsB2FupdateStatus::create(state, text));
    });
}

int JfsPxy2F::post2publishAclList(const std::shared_ptr<const JcsAclList>& list) {
    return post2run([list](const Ptr& a) { a->publish_Msg<JcsAclList>(list); });
}

int JfsPxy2F::post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>& list) {
    return post2run([list](const Ptr& a) { a->publish_Msg<JcsAmigoList>(list); });
}

int JfsPxy2F::post2sendEvent(GSUCategoryType category, const std::string& text, const std::string& title,
                             EventAnswerCode code, const AnswerCB& answer) {
    return post2sendEventLines(category, Lines{text}, title, code, answer);
}

int JfsPxy2F::post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title,
                                  EventAnswerCode code, const AnswerCB& answer) {
    return post2run([=](const Ptr& a) { a->sendEvent(category, lines, title, code, answer); });
}

int JfsPxy2F::post2setSessInfo(const std::string& domain, const std::string& userName, const std::string& password,
                               const std::string& location) {
    return post2run([=](const Ptr& a) { a->setSessInfo(domain, userName, password, location); });
}

// Works in three steps under one deadline: wait until the agent shows the state told, push two
// empty jobs through its queue, then poll until the bus has no bytes queued. QBX_ST_NONE skips the
// first wait, and with waitMs 0 both polling loops are skipped while the two passes still run.
// Call it from another thread than the agent's, since the sleeps would hold up the very jobs it
// waits for.
void JfsPxy2F::flushToFrontends(unsigned int waitMs, QubrixStateType told) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The agent moves its state and publishes it in one job: once it shows
    // the state, the passes below come after that publication.
    while (told != QBX_ST_NONE && getCurrState() != told && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kFlushPollMs));
    }
    // Twice through the agent's queue: what was posted to it is published,
    // and the writes that the publishing posted have started.
    for (int i = 0; i < 2; ++i) pipe2run<bool>([](const Ptr&) { return true; }, false, 1);
    while (std::chrono::steady_clock::now() < end) {
        const std::size_t left =
            pipe2run<std::size_t>([](const Ptr& a) { return a->mqChannel->queuedBytes(); }, 0, 1);
        if (left == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kFlushPollMs));
    }
}

// ---- on the agent's thread --------------------------------------------------

template <class T>
int JfsPxy2F::publish_Msg(const std::shared_ptr<const T>& msg) {
    const std::string& typeName = jich::JchMsgUTraits<T>::srefTopicNAME();
    if (!msg) {
        JLOG_RETURN_ERROR("null msg (of type '%s')", typeName);
        return -1;
    }
    const jich::JchStatus r = mqSCPubber->sendMsg<T>(msg, jich::SCOPE_GLOBAL);
    // JERR_NOT_FOUND is not treated as a failure: it gives 1, while 0 means sent and a negative
    // value means an error. sendEvent relies on this difference to expire a callback that nobody
    // can answer without reporting an error.
    if (r == jich::JERR_OK || r == jich::JERR_NOT_FOUND) return r == jich::JERR_OK ? 0 : 1;
    JLOG_RETURN_ERROR("cannot publish message of topic '%s' : %d", typeName, static_cast<int>(r));
    return -2;
}

// An event without an answer callback goes out with event id 0. With one, the callback is
// registered before publishing, since its id travels in the message and comes back in
// JcsF2BdoneEvent. If publish_Msg gives 1, the callback is run with EAC_EXPIRED and the result is
// 0; if it gives -2, the callback expires as well and -2 is returned.
int JfsPxy2F::sendEvent(GSUCategoryType category, const Lines& lines, const std::string& title,
                        EventAnswerCode code, const AnswerCB& answer) {
    std::uint32_t eventId = 0;
    // The connection count alone is not enough: a front end may be connected without having shown
    // the cookie, and then mFrontendCount is 1 while mVerified is still empty. Expiring at once
    // spares the asker a wait for an answer that cannot come.
    if (answer) {
        // Only a front end that holds the cookie hears the event and can answer.
        if (mFrontendCount <= 0 || mVerified.empty()) {
            JLOG_NOTICE("No Frontend is attached for two-way event: '%s'", to_string(lines));
            answer->execute(EAC_EXPIRED);
            return 0;
        }
        eventId = mqAsEvtMgr->registerAnsCB(answer, code);
    }
    auto event = JcsB2Fevent::create(getCurrState(), category, title, lines,
                                     JcsEvtCBInfo(static_cast<std::int32_t>(code), static_cast<std::int32_t>(eventId)));
    const int r = publish_Msg<JcsB2Fevent>(event);
    // An event that reached no front end can never be answered.
    if (answer && r != 0) mqAsEvtMgr->executeAnsCB(eventId, EAC_EXPIRED);
    return r < 0 ? r : 0;
}

int JfsPxy2F::setSessInfo(const std::string& domain, const std::string& userName, const std::string& password,
                          const std::string& location) {
    // Stored before the file is tried, so recv_F2Battach can check credentials against this log-in
    // even when saving fails.
    mCredDigest = createCookie(domain, userName, password, location);
    auto record = JzfSessInfo::create(mBusPort, userName, domain, location);
    if (!record) {
        JLOG_WARNING("cannot create Session File object");
        return -1;
    }
    const std::string& path = srefSessInfoFPathStr();
    std::string why;
    const int r = record->save2File(path, &why);
    // Read before the flag is cleared on the next line, so "online" is told at most once for each
    // move. The state is tested as well, because the session may have left online between its move
    // and this job; front ends must not hear an outdated "online" then.
    const bool tell = mOnlineUntold && getCurrState() == QBX_ST_ONLINE;
    mOnlineUntold = false;
    if (r < 0) {
        JLOG_WARNING("error saving Session Info to file '%s'", path);
        if (tell) {
            // Its front ends could neither use nor stop a session they
            // cannot find: it ends, and they hear why instead of "online",
            // as of a log-in that failed.
            const std::string text = "cannot save the session-info file '" + path + "' (" + why + "): logging out";
            // The alert is published before the logout is posted, so front ends hear the reason
            // ahead of the status changes that follow. Passing true asks for the same as a logout
            // request whose isExit() is set.
            sendEvent(kEventCatAlert, Lines{text}, kQbxEventTitle, EAC_NONE, AnswerCB());
            JfsSESSION::post2logout(true);
        }
    } else {
        JLOG_INFO("ok saving Session Info to file '%s'", path);
        if (tell) publish_Msg<JcsB2FupdateStatus>(JcsB2FupdateStatus::create(QBX_ST_ONLINE, vipText()));
    }
    return r;
}

// Despite its name this makes the digest of the log-in data kept in mCredDigest; the session
// cookie itself is drawn from random bytes in recv_F2Battach. It gives an empty string on failure,
// which callers must not take for a digest that can match.
std::string JfsPxy2F::createCookie(const std::string& a, const std::string& b, const std::string& c,
                                   const std::string& d) {
    const std::string joined = a + b + c + d;
    auto digest =
        JprCrypto::createSHA1MDStr(reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
    if (!digest) {
        JLOG_NOTICE("error creating cookie");
        return std::string();
    }
    return *digest;
}

// The result of the removal is ignored, so calling this when no file exists is harmless.
void JfsPxy2F::removeSessInfoFile() { std::remove(srefSessInfoFPathStr().c_str()); }

// Gives an empty text when the configuration is not initialized, so a status can still be
// published then.
std::string JfsPxy2F::vipText() const {
    if (!JprConfig::isInitialized()) return std::string();
    return QbxUtils::ipAddrs2Str(JprConfig::getMyVIPs());
}

// An empty mCookie matches nothing. Without that test, a request with an empty cookie would pass
// before the first attach has created one.
bool JfsPxy2F::cookieMatches(const std::string& given) const { return !mCookie.empty() && given == mCookie; }

// Does two things that belong together: the set decides who counts for answers and for the detach,
// and admitPeer opens the publications that createBus had gated. Handlers call it on each accepted
// request, so it has to bear being repeated for the same connection.
void JfsPxy2F::markVerified(const Origin& from) {
    mVerified.insert(from.remote);
    Bus::admitPeer(from);
}

template <class T>
void JfsPxy2F::sendTo(const Origin& to, const std::shared_ptr<const T>& msg) {
    mqSCPubber->template sendMsgTo<T>(to, msg);
}

void JfsPxy2F::reply(const Origin& to, const std::string& text) {
    sendTo<JcsB2FdoneAttach>(to, JcsB2FdoneAttach::create(text));
}

// Common entry for the subscribed topics. The agent stays locked through the local shared pointer
// until the handler returns, so it cannot be destroyed in the middle of a request.
template <class T>
void JfsPxy2F::recv_msg(const WPtr& self, const MsgPtr& msg) {
    Ptr agent = self.lock();
    if (!agent) {
        JLOG_DEBUG("FEND object is freed");
        return;
    }
    std::shared_ptr<const T> payload = jich::JchMsgUsr<std::uint64_t, T>::getPayloadPtr(msg);
    if (!payload) {
        JLOG_ERROR("invalid message received");
        return;
    }
    const Origin& from = msg->refOrigin();
    // The tests are settled at compile time, so each instantiation keeps just the call that fits
    // its T. With a plain if, the other calls would have to compile too, and their payload types
    // do not fit. A new topic needs its line here, or its messages are dropped without a word.
    if constexpr (std::is_same_v<T, JcsF2Battach>) agent->recv_F2Battach(payload, from);
    if constexpr (std::is_same_v<T, JcsF2Blogout>) agent->recv_F2Blogout(payload, from);
    if constexpr (std::is_same_v<T, JcsF2BdoCARIS>) agent->recv_F2BdoCARIS(payload, from);
    if constexpr (std::is_same_v<T, JcsF2BrunApp>) agent->recv_F2BrunApp(payload, from);
    if constexpr (std::is_same_v<T, JcsF2BdoneEvent>) agent->recv_F2BdoneEvent(payload, from);
    if constexpr (std::is_same_v<T, JcsAclList>) agent->recv_AclList(payload, from);
}

// Three cases. While no cookie exists, the first front end creates it and gets in without a check.
// One that shows the right cookie gets in too, unless it also sends credentials and a digest is
// known to test them against. One with a wrong or empty cookie must give the credentials of the
// current log-in, and then receives the cookie in the reply.
void JfsPxy2F::recv_F2Battach(const std::shared_ptr<const JcsF2Battach>& req, const Origin& from) {
    bool newSession = false;
    bool verify = false;
    if (mCookie.empty()) {
        // The first attach since start: a cookie of 20 random bytes. No
        // cookie without a working random source.
        unsigned char bytes[kCookieBytes];
        if (!JprCrypto::randomBytes(bytes, sizeof bytes)) {
            JPR_LOG_SSL(JLL_WARNING, "error creating cookie");
            reply(from, "Authentication Error:  cannot create a session cookie");
            return;
        }
        // The length is given because random bytes may include zeros, at which a plain C-string
        // assignment would stop.
        mCookie.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
        newSession = true;
    } else if (req->refCookie() == mCookie) {
        const bool noCredentials = req->refDomain().empty() && req->refUserName().empty() &&
                                   req->refPassword().empty() && req->refLocation().empty();
        // For example, the right cookie with four empty fields gives verify = false, while the
        // right cookie with a user name gives true once setSessInfo has stored a digest.
        verify = !(noCredentials || mCredDigest.empty());
    } else {
        verify = true;
    }
    if (verify) {
        const std::string digest =
            createCookie(req->refDomain(), req->refUserName(), req->refPassword(), req->refLocation());
        // The test for an empty digest must stay: createCookie gives an empty string on failure,
        // and that would equal an mCredDigest that was never set. Until setSessInfo has run, a
        // front end without the cookie is therefore refused.
        if (mCredDigest.empty() || digest != mCredDigest) {
            const std::string text = "Authentication Error:  Wrong User/Domain/Location or Password";
            reply(from, text);
            JLOG_WARNING("%s (%s.%s, at %s)", text, req->refUserName(), req->refDomain(), req->refLocation());
            return;
        }
    }
    // Comes before the session is told, so the publications that the attach sets off already reach
    // this connection. The cookie goes out below with sendTo, to this one connection, and is not
    // published.
    markVerified(from);
    JfsSESSION::post2attach(req->refDomainListPath(), req->refDomain(), req->refLocation(), req->isDaemonMode(),
                            req->refUserName(), req->refPassword());
    // Where the session stands is the session's answer to the attach (a
    // move, or its state again), which this front end hears as it is now
    // verified: the agent adds no status of its own.
    sendTo<JcsB2FdoneAttach>(from, JcsB2FdoneAttach::create(newSession, mCookie));
}

void JfsPxy2F::recv_F2Blogout(const std::shared_ptr<const JcsF2Blogout>& req, const Origin& from) {
    // Tested apart from the comparison below, which would also fail here, so that the front end
    // learns there is no session yet rather than that its cookie is wrong.
    if (mCookie.empty()) {
        JLOG_WARNING("No cookie found (%s:logout)", kHidden);
        reply(from, "No cookie found.\n");
        return;
    }
    if (!cookieMatches(req->refCookie())) {
        JLOG_WARNING("mismatched Session; wrong cookie(%s,%s:logout)", kHidden, kHidden);
        reply(from, "Mismatched Session: wrong cookie (I)");
        return;
    }
    markVerified(from);
    JfsSESSION::post2logout(req->isExit());
}

void JfsPxy2F::recv_F2BdoCARIS(const std::shared_ptr<const JcsF2BdoCARIS>& req, const Origin& from) {
    // Before the first attach this fails as well and gives the same reply as a wrong cookie;
    // recv_F2Blogout is the handler that tells the two apart.
    if (!cookieMatches(req->refCookie())) {
        JLOG_WARNING("mismatched Session; wrong cookie (%s,%s:caris)", kHidden, kHidden);
        reply(from, "Mismatched Session: wrong cookie (II)");
        return;
    }
    markVerified(from);
    JfsSESSION::post2doCARIS(req);
}

void JfsPxy2F::recv_F2BrunApp(const std::shared_ptr<const JcsF2BrunApp>& req, const Origin& from) {
    if (!cookieMatches(req->refCookie())) {
        JLOG_WARNING("mismatched Session; wrong cookie (%s,%s:runApp)", kHidden, kHidden);
        reply(from, "Mismatched Session: wrong cookie (II)");
        return;
    }
    markVerified(from);
    JfsSESSION::post2runApp(req);
}

void JfsPxy2F::recv_F2BdoneEvent(const std::shared_ptr<const JcsF2BdoneEvent>& req, const Origin& from) {
    if (!cookieMatches(req->refCookie())) {
        JLOG_WARNING("mismatched Session; wrong cookie (%s,%s:doneEvent)", kHidden, kHidden);
        reply(from, "Mismatched Session: wrong cookie (II)");
        return;
    }
    markVerified(from);
    const JcsEvtCBInfo& info = req->refCBInfo();
    // The id is the one that sendEvent put into the event. It travels as a signed number, and the
    // cast back restores the unsigned value: 0xFFFFFFFF is sent as -1 and becomes 0xFFFFFFFF
    // again.
    mqAsEvtMgr->executeAnsCB(static_cast<std::uint32_t>(info.getEventId()),
                             toEventAnswerCode(static_cast<std::uint32_t>(info.getCode())));
}

void JfsPxy2F::recv_AclList(const std::shared_ptr<const JcsAclList>& list, const Origin& from) {
    // Our own publications carry no cookie and come back here: drop them.
    if (list->refCookie().empty()) return;
    // Reached only by lists that carry a cookie. Without the return above, each of the agent's own
    // publications would fail here and draw a warning and a reply.
    if (!cookieMatches(list->refCookie())) {
        JLOG_WARNING("mismatched Session; wrong cookie for AclList (%s,%s)", kHidden, kHidden);
        reply(from, "Mismatched Session: wrong cookie (II)");
        return;
    }
    markVerified(from);
    JfsSESSION::post2updateAclList(list);
}

void JfsPxy2F::onConnMonitor(const WPtr& self, jich::ConnMonitorOpType op, const JchTcpEndpoint& local,
                             const JchTcpEndpoint& remote) {
    Ptr agent = self.lock();
    if (!agent) {
        JLOG_WARNING("Frontend Proxy is freed");
        return;
    }
    if (op == jich::CONN_OPENED) {
        // Counted even if the connection is refused just below, because the closing branch takes
        // one off for whichever connection ends. Moving the count behind the loopback test would
        // make it drift downwards.
        ++agent->mFrontendCount;
        JLOG_DEBUG("frontend connection opened (%s:%d; %d open)", remote.address().to_string(), remote.port(),
                   agent->mFrontendCount);
        if (!isLoopback(local) || !isLoopback(remote)) {
            // Only local front ends: close that connection, leave the session alone.
            JLOG_WARNING("non-local frontend is not supported");
            agent->mqChannel->closePeer(remote);
        }
        return;
    }
    --agent->mFrontendCount;
    // Erasing also ensures that a later connection from the same address and port starts
    // unverified. Take A verified and B not: when B closes, nothing more happens; when A closes,
    // mVerified becomes empty, so pending answers expire and the session is detached even though B
    // is still open.
    const bool wasVerified = agent->mVerified.erase(remote) != 0;
    JLOG_DEBUG("frontend connection closed (%s:%d; %d open, %d verified)", remote.address().to_string(), remote.port(),
               agent->mFrontendCount, agent->mVerified.size());
    // Only front ends that hold the cookie can answer events.
    if (agent->mFrontendCount <= 0 || (wasVerified && agent->mVerified.empty())) {
        JLOG_DEBUG("No frontend; expires all Answer-Callback");
        agent->mqAsEvtMgr->expireAllAnsCB();
    }
    // Only the last front end that proved the cookie ends the session's
    // attachment; a connection that never did changes nothing.
    if (wasVerified && agent->mVerified.empty()) JfsSESSION::post2detach();
}

// Mirrors a move of the session into the agent's own state and tells front ends. A move to online
// is not published here but marked in mOnlineUntold, and setSessInfo sends it. The other moves go
// out at once, with the VIP text.
int JfsPxy2F::onSessionStateUpdate(const WPtr& self, QubrixStateType oldState, QubrixStateType newState) {
    (void)oldState;
    Ptr agent = self.lock();
    if (!agent) {
        JLOG_RETURN_ERROR("FEND object is freed");
        return -1;
    }
    const QubrixStateType mine = agent->get_MyState();
    // Compared with the agent's own state and not with oldState, so a state reported twice is
    // neither published again nor able to set mOnlineUntold anew.
    if (mine == newState) return 0;
    // The state change and the publication below must stay in this one job: flushToFrontends takes
    // the new state as the sign that whatever it queues next runs after the publication.
    agent->update_MyState(newState);
    // The session-info file exists only while the session is online.
    if (mine == QBX_ST_ONLINE) agent->removeSessInfoFile();
    // The session posts its session-info right behind this move: "online"
    // goes out once that file is saved (setSessInfo).
    agent->mOnlineUntold = newState == QBX_ST_ONLINE;
    if (agent->mOnlineUntold) return 0;
    return agent->publish_Msg<JcsB2FupdateStatus>(JcsB2FupdateStatus::create(newState, agent->vipText()));
}

}  // namespace jelvan
