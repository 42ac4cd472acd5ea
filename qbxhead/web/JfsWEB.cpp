/*
 * Turns account requests into HTTPS form posts and runs them on the facade's work thread. The
 * calling thread resolves the network to a service, checks the running state, encodes the form and
 * builds one request per node, so a refusal is known at once. A single work item then takes copies
 * of all this to do_HTTPS, which walks the nodes and hands the outcome to the callback. The
 * directory of the network list is shared between threads and has its own lock.
 */
#include "JfsWEB.h"

#include <mutex>

#include "JwsCurlOp.h"
#include "JzfUtils.h"
#include "QbxWebConstants.h"

namespace jelvan {

namespace {

// Allocated once and never deleted, so that the lock and the string it guards stay usable while
// other static objects are destroyed at exit.
std::mutex& listDirLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

// Empty means that no directory was set. Use the reference only while holding listDirLock().
std::string& listDirOverride() {
    static std::string* const dir = new std::string();
    return *dir;
}

JwsHttpReq::StrPtr str(const std::string& text) { return std::make_shared<const std::string>(text); }

}  // namespace

JfsWEB::JfsWEB(const std::shared_ptr<JpsThread>& thread) : Base(thread, WEB_RUNNING, buildWebStateFlowTable()) {}

JfsWEB::~JfsWEB() { update_MyState(WEB_STOPPED); }

JfsWEB::Ptr JfsWEB::create(const std::shared_ptr<JpsThread>& thread) { return Ptr(new JfsWEB(thread)); }

const std::string& JfsWEB::srefNameStr() {
    static const std::string name = "WEB facade";
    return name;
}

JfsWEB::FSM::Table JfsWEB::buildWebStateFlowTable() {
    return FSM::buildTable(WEB_STATE_COUNT, {{WEB_RUNNING, WEB_STOPPED}, {WEB_STOPPED, WEB_RUNNING}});
}

const std::string& JfsWEB::sref_StrURIHost_4Registration() {
    static const std::string host = [] {
        JwsAccountService service;
        std::string reason;
        JwsAccountService::parseUrl(web::kDefaultServiceUrl, service, reason);
        return service.host;
    }();
    return host;
}

const std::string& JfsWEB::sref_StrURIHost_4AccountMgmt() { return sref_StrURIHost_4Registration(); }

const std::string& JfsWEB::sref_StrURIPath_4CreateUser() {
    static const std::string path = "/users/create";
    return path;
}

const std::string& JfsWEB::sref_StrURIPath_4ResetPasswd() {
    static const std::string path = "/users/passreset";
    return path;
}

const std::string& JfsWEB::sref_StrURIPath_4ChangePasswd() {
    static const std::string path = "/users/passchange";
    return path;
}

void JfsWEB::setDomainListDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(listDirLock());
    // An empty dir brings back the default, since getDomainListDir reads empty as not set.
    listDirOverride() = dir;
}

// Returns a copy made under the lock; a reference could change under the reader when another
// thread sets the directory.
std::string JfsWEB::getDomainListDir() {
    std::lock_guard<std::mutex> lock(listDirLock());
    return listDirOverride().empty() ? JzfUtils::srefDomainListPath() : listDirOverride();
}

int JfsWEB::post2createUser(const std::string& domain, const std::string& user, const std::string& password,
                            const std::string& email, const Callback& callback) {
    // pass and pass2 both come from the one argument, so a comparison of two typed entries has to
    // happen before this call.
    const JwsHttpReq::StrMap fields = {
        {"domain", str(domain)}, {"email", str(email)}, {"pass", str(password)},
        {"pass2", str(password)}, {"user", str(user)},
    };
    return postForDomain(domain, sref_StrURIPath_4CreateUser(), fields, callback);
}

int JfsWEB::post2resetPasswd(const std::string& domain, const std::string& user, const std::string& email,
                             const Callback& callback) {
    const JwsHttpReq::StrMap fields = {{"domain", str(domain)}, {"email", str(email)}, {"user", str(user)}};
    return postForDomain(domain, sref_StrURIPath_4ResetPasswd(), fields, callback);
}

int JfsWEB::post2changePasswd(const std::string& domain, const std::string& user, const std::string& oldPassword,
                              const std::string& newPassword, const Callback& callback) {
    const JwsHttpReq::StrMap fields = {
        {"domain", str(domain)}, {"newpass", str(newPassword)}, {"oldpass", str(oldPassword)}, {"user", str(user)}};
    return postForDomain(domain, sref_StrURIPath_4ChangePasswd(), fields, callback);
}

bool JfsWEB::resolveService(const std::string& domain, JwsAccountService& out, std::string& reason) {
    return JwsAccountService::resolve(getDomainListDir(), domain, out, reason);
}

int JfsWEB::postForDomain(const std::string& domain, const std::string& path, const JwsHttpReq::StrMap& fields,
                          const Callback& callback) {
    JwsAccountService service;
    std::string reason;
    if (!resolveService(domain, service, reason)) {
        JLOG_WARNING("no account service for network '%s': %s", domain, reason);
        return -1;
    }
    return post_HTTPS(service, path, fields, callback);
}

int JfsWEB::post_HTTPS(const std::string& host, const std::string& path, const JwsHttpReq::StrMap& fields,
                       const Callback& callback) {
    JwsAccountService service;
    // Port, further nodes and trust keep their defaults: a single node on 443, checked against
    // libcurl's default store.
    service.host = host;
    return post_HTTPS(service, path, fields, callback);
}

int JfsWEB::post_HTTPS(const JwsAccountService& service, const std::string& path, const JwsHttpReq::StrMap& fields,
                       const Callback& callback) {
    // Checked when posting only; do_HTTPS does not look at the state again for an item already
    // queued.
    if (getCurrState() != WEB_RUNNING) {
        JLOG_WARNING("WEB subsystem is not running (%s,%s))", service.host, path);
        return -1;
    }
    const JwsHttpReq::StrMap headers = {
        {"Accept", str("*/*")},
        {"Content-Type", str("application/x-www-form-urlencoded")},
        {"Referer", str("Qubrix")},
        {"User-Agent", str("QubrixAgent")},
    };
    const JwsHttpReq::StrPtr body = str(jws_form_encode(fields));
    // The first node sits in the service itself and the others in more; two entries in more give
    // three requests, in the order they are tried.
    std::vector<JwsServiceNode> nodes{{service.host, service.port}};
    nodes.insert(nodes.end(), service.more.begin(), service.more.end());
    std::vector<JwsHttpReq::Ptr> reqs;
    for (const JwsServiceNode& node : nodes) {
        const JwsHttpReq::Ptr req =
            JwsHttpReq::create(node.host, JwsHttpReq::POST, true, path, JwsHttpReq::StrMap(), node.port, headers, body);
        // One node that cannot be made into a request refuses the whole post; nothing has been
        // queued yet.
        if (!req) {
            JLOG_WARNING("error creating HTTP Request %s (%s).", path, node.host);
            return -1;
        }
        reqs.push_back(req);
    }
    const std::shared_ptr<JpsThread> thread = sgetWorkThrdPtr();
    if (!thread) return -1;
    // The work item holds its own copies of the requests, trust and callback, because the service
    // and the caller's arguments may be gone when the thread gets to it.
    const JwsTlsTrust trust = service.trust;
    return thread->post([reqs, trust, callback] { do_HTTPS(reqs, trust, callback); }) < 0 ? -1 : 0;
}

// With nodes A and B, a kNoAnswer from A moves on to B, and a kNoAnswer from B, the last, is
// reported. A refused certificate or an error status from A ends the walk at A. The callback, if
// there is one, runs once for a non-empty list, with the request of the node that ended the walk.
void JfsWEB::do_HTTPS(const std::vector<JwsHttpReq::Ptr>& reqs, const JwsTlsTrust& trust, const Callback& callback) {
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        const JwsHttpReq::Ptr& req = reqs[i];
        JwsTransferFailure failure = JwsTransferFailure::kNone;
        const JwsHttpResp::Ptr resp =
            JwsCurlOp::perform(req, web::kTransferTimeoutSec, web::kDnsCacheTimeoutSec, trust, &failure);
        // Only a node that took no connection passes the request on: one
        // that answered, or may have read it, has the last word.
        if (!resp && failure == JwsTransferFailure::kNoAnswer && i + 1 < reqs.size()) {
            JLOG_NOTICE("account service %s:%d does not answer; trying %s:%d", req->getHost(), req->getPort(),
                        reqs[i + 1]->getHost(), reqs[i + 1]->getPort());
            continue;
        }
        if (!resp) {
            JLOG_WARNING("error sending HTTP Request %s (%s).", req->getHost(), req->getPath());
            // Stored before the callback runs, so the request it receives already carries the
            // reason for the empty response.
            req->setTransferFailure(failure);
        }
        if (callback) callback(req, resp);
        return;
    }
}

}  // namespace jelvan
