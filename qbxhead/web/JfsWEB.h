#pragma once
// The "WEB facade": sends the account service's three form posts (create an
// account, reset or change a password) over HTTPS, one at a time in posting
// order on its own thread, and hands each outcome, request and response
// together, to the caller's callback on that thread. The response is empty
// when the transfer failed (unreachable, refused certificate, time-out).
//
// Fields travel percent-encoded in an application/x-www-form-urlencoded
// POST body, never in the URL, and no field value is logged. A post names
// its network domain; the service's address and the authority it trusts
// come from that network's folder (JwsAccountService).
//
// State flow: 1 running -> 2 stopped -> 1; 0 is what getCurrState reports
// while no object exists.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JfsFacade.h"
#include "JwsAccountService.h"
#include "JwsHttpReq.h"

namespace jelvan {

enum WebStateType : int {
    WEB_NONE = 0,
    WEB_RUNNING = 1,
    WEB_STOPPED = 2,
    WEB_STATE_COUNT = 3,
};

class JfsWEB : public JfsFacade<JfsWEB, JpcSimpleFSM<WebStateType>> {
public:
    using Ptr = std::shared_ptr<JfsWEB>;
    using Base = JfsFacade<JfsWEB, JpcSimpleFSM<WebStateType>>;
    using Callback = std::function<void(const JwsHttpReq::Ptr&, const JwsHttpResp::Ptr&)>;

    static Ptr create(const std::shared_ptr<JpsThread>& thread);
    static const std::string& srefNameStr();
    static FSM::Table buildWebStateFlowTable();

    // The built-in service's host, for networks without a setting.
    static const std::string& sref_StrURIHost_4Registration();
    static const std::string& sref_StrURIHost_4AccountMgmt();
    static const std::string& sref_StrURIPath_4CreateUser();
    static const std::string& sref_StrURIPath_4ResetPasswd();
    static const std::string& sref_StrURIPath_4ChangePasswd();

    // The network list directory the posts read their network's folder
    // from; JzfUtils::srefDomainListPath() until set.
    static void setDomainListDir(const std::string& dir);
    static std::string getDomainListDir();

    // The account service of an installed network (or of the built-in one)
    // from its folder in the network list directory; false with a reason
    // for the user when the network is not installed or its setting is bad.
    static bool resolveService(const std::string& domain, JwsAccountService& out, std::string& reason);

    // 0 queued on the facade's thread; -1 not running, a network that
    // resolveService refuses, or a refused post (the callback is then never
    // called).
    static int post2createUser(const std::string& domain, const std::string& user, const std::string& password,
                               const std::string& email, const Callback& callback);
    static int post2resetPasswd(const std::string& domain, const std::string& user, const std::string& email,
                                const Callback& callback);
    static int post2changePasswd(const std::string& domain, const std::string& user, const std::string& oldPassword,
                                 const std::string& newPassword, const Callback& callback);
    // The form post of fields to path on the given service.
    static int post_HTTPS(const JwsAccountService& service, const std::string& path, const JwsHttpReq::StrMap& fields,
                          const Callback& callback);
    // The same on host's port 443, trusting the system store.
    static int post_HTTPS(const std::string& host, const std::string& path, const JwsHttpReq::StrMap& fields,
                          const Callback& callback);

    // The work item on the facade's thread: the requests (one per node of
    // the service) tried in order until a node answers.
    static void do_HTTPS(const std::vector<JwsHttpReq::Ptr>& reqs, const JwsTlsTrust& trust, const Callback& callback);

    ~JfsWEB();

private:
    explicit JfsWEB(const std::shared_ptr<JpsThread>& thread);

    static int postForDomain(const std::string& domain, const std::string& path, const JwsHttpReq::StrMap& fields,
                             const Callback& callback);
};

}  // namespace jelvan
