/*
 * Runs both ends of a browsing session over one channel. The serving side answers a request by
 * launching a SOCKS proxy and sending back its port; the requesting side parses that port, looks
 * up the peer's VIP and launches the browser job with both. Each side records its job with the
 * session of the socket, and the browser's exit ends the session on the requesting side. Ports
 * come from a process-wide counter under its own mutex, shared by all sessions.
 */
#include "QapPxyBrw.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <boost/filesystem/path.hpp>

#include "JprAsFunc.h"
#include "JprLog.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "QaiNet.h"
#include "QapVnc.h"
#include "QasAppJobs.h"
#include "QasSysMgr.h"
#include "QbxPluginConstants.h"
#include "QasAppEvents.h"
#include "detail/QapPattern.h"

namespace jelvan {

namespace {

// Log lines quote a buddy's text only this far.
constexpr std::size_t kPxyLogTextMax = 64;

// Guards pxyNextPort, which hands out a bare reference: take this lock before calling it. The
// mutex is allocated once and not deleted, so it stays usable while other statics are being
// destroyed at exit.
std::mutex& pxyPortLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}
std::uint16_t& pxyNextPort() {
    static std::uint16_t port = kSocksFirstPort;
    return port;
}

}  // namespace

const std::string& QapPxyBrw::sref_NameStr() {
    static const std::string* const name = new std::string("Proxy Browser");
    return *name;
}

// The id the plug-in reports through refATIDPtr. It differs from the remote desktop's id in the
// last group only, and the two must stay distinct because access cells are looked up by app id.
const JcsHitPtr& QapPxyBrw::sref_ATIDPtr() {
    static const JcsHitPtr* const atid = new JcsHitPtr(JipHIT::create("8081:248D:5EE9:1037:8A60:6C80:870C:888B"));
    return *atid;
}

std::string QapPxyBrw::sget_MyAppPathStr(const std::string& name) {
    return (JpsUtils::getExeDirPath() / name).string();
}

// Pads the port to five digits, so "1080" gives qubrix-proxy-socks_01080.log and the names sort in
// port order. Longer text is left as it is.
std::string QapPxyBrw::sget_SocksLogPathStr(const std::string& portText) {
    std::string padded = portText;
    if (padded.size() < 5) padded.insert(0, 5 - padded.size(), '0');
    return (JpsUtils::getUserConfDirPath() / ("qubrix-proxy-socks_" + padded + ".log")).string();
}

// Reading and advancing happen under one lock, so two sessions starting together get different
// ports. The step back to the first port is chosen before the addition, which keeps the counter
// inside its range.
std::uint16_t QapPxyBrw::getAvailPort4Proxy() {
    std::lock_guard<std::mutex> lock(pxyPortLock());
    const std::uint16_t port = pxyNextPort();
    pxyNextPort() = port >= kSocksLastPort ? kSocksFirstPort : static_cast<std::uint16_t>(port + 1);
    return port;
}

// A port outside the range restarts the counter at the first port instead of being clamped to the
// nearer end.
void QapPxyBrw::setNextPort4Test(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(pxyPortLock());
    pxyNextPort() = port < kSocksFirstPort || port > kSocksLastPort ? kSocksFirstPort : port;
}

// "port=1080" gives 1080, and so does "port=01080". "port=1080 " fails on the blank, "port=99999"
// on the range, and "ERR" has no "port=" at all; each of these gives 0, which works as the failure
// value because it is not an accepted port.
std::uint16_t QapPxyBrw::parsePortAnswer(const std::string& text) {
    const std::string::size_type at = text.find("port=");
    if (at == std::string::npos) return 0;
    const std::string digits = text.substr(at + 5);
    // Decimal digits only: no sign, blank or suffix, at most five of them.
    if (digits.empty() || digits.size() > 5) return 0;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        // Five digits reach 99999 at most, so the sum cannot overflow before the range check
        // below.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

std::string QapPxyBrw::sget_BrowserPathStr() {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    // The name is the outer loop, so firefox-esr in the last PATH directory is preferred to
    // firefox in the first.
    for (const char* name : {"firefox-esr", "firefox"}) {
        std::string::size_type from = 0;
        // The last entry has no colon after it: its end becomes the string's size and the next
        // start lies one past that, which ends the loop. An unset PATH is searched as one empty
        // entry, and empty entries are skipped, so the result is then empty.
        while (from <= dirs.size()) {
            std::string::size_type to = dirs.find(':', from);
            if (to == std::string::npos) to = dirs.size();
            const std::string dir = dirs.substr(from, to - from);
            if (!dir.empty()) {
                const auto candidate = JpsUtils::str2Path(dir) / name;
                if (JpsUtils::fsExists(candidate)) return candidate.string();
            }
            from = to + 1;
        }
    }
    return std::string();
}

QapPxyBrw::Ptr QapPxyBrw::create(const std::shared_ptr<JpsThread>& thread) {
    return make(thread, {&QapPxyBrw::onServerAccept, &QapPxyBrw::onServerRecv, &QapPxyBrw::onSockClose,
                         &QapPxyBrw::onSockError});
}

QapPxyBrw::~QapPxyBrw() = default;

// Looks for a browser before opening a channel, so the buddy's machine is not asked to start a
// proxy that this side could not use. Without one the user is told and the result is 1.
int QapPxyBrw::recvMsgByHead(const std::string&, const JcsHitPtr&, const JcsHitPtr& buddyMachineHIT) {
    if (sget_BrowserPathStr().empty()) {
        sendAppEvent("Please install Firefox before running " + sref_NameStr(), sref_NameStr(), EAC_DONE,
                     QbxFrontends::AnswerCB());
        return 1;
    }
    return connectSession(buddyMachineHIT, {&QapPxyBrw::onClientConnect, &QapPxyBrw::onClientRecv,
                                            &QapPxyBrw::onSockClose, &QapPxyBrw::onSockError});
}

// The request's text is not examined; mayStartJob decides whether a message may start a proxy. A
// refusal sends "ERR" and leaves the socket open: the client finds no port in that answer, reports
// the error and closes.
int QapPxyBrw::onServerRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string&) {
    Ptr p = lock(self);
    if (!p) return 0;
    if (!p->mayStartJob(socket)) {
        socket->send("ERR", QaiSentCB());
        return 0;
    }
    // The proxy listens on this machine's VIP and serves the requesting
    // machine's VIP only; without either it does not start.
    const boost::asio::ip::address_v4 myVIP = QaiNet::getMyVIP();
    const QasVipPtr peerVIP = QaiNet::getVipByHIT(socket->refRemoteHITPtr());
    if (myVIP.is_unspecified() || !peerVIP) {
        JLOG_WARNING("SOCKS server not started for %s: %s", qapSockStr(socket),
                     myVIP.is_unspecified() ? "no own VIP" : "no VIP of the buddy's machine");
        socket->send("ERR", QaiSentCB());
        return 0;
    }
    // One text serves the proxy's argument, its log name and the answer, so the three cannot
    // disagree about the port.
    const std::string portText = std::to_string(getAvailPort4Proxy());
    const QasArgList args{"-p" + portText, "-i" + myVIP.to_string(), "-l" + sget_SocksLogPathStr(portText),
                          "-a" + peerVIP->to_string()};
    const std::uint32_t jobId =
        launchBackendJob(sget_MyAppPathStr("qbxapp-proxy-socks"), args, false, false, QasAnswerCB());
    p->addJob2Session(jobId, socket);
    // Sent as soon as the job is posted: the launch neither waits nor has a callback, so the
    // answer says which port was assigned, not that the proxy is already listening.
    socket->send("port=" + portText, QaiSentCB());
    return 0;
}

int QapPxyBrw::onClientConnect(const WPtr& self, const QaiSocket::Ptr& socket) {
    Ptr p = lock(self);
    if (!p) return 0;
    socket->send("Please launch Socks Server and tell me port number", QaiSentCB());
    return 0;
}

// Failures are reported to the user before the socket is closed, and then give -1. The browser
// starts only after both the port and the peer's VIP are known.
int QapPxyBrw::onClientRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text) {
    Ptr p = lock(self);
    if (!p) return 0;
    const std::uint16_t port = parsePortAnswer(text);
    if (port == 0) {
        JLOG_WARNING("parse error: %s (from %s)", text.substr(0, kPxyLogTextMax), qapSockStr(socket));
        p->report_Error2User(socket->refRemoteHITPtr(), "bad remote port number");
        socket->close();
        return -1;
    }
    const QasVipPtr vip = QaiNet::getVipByHIT(socket->refRemoteHITPtr());
    if (!vip) {
        JLOG_WARNING("Peer VIP not found: %s", qapSockStr(socket));
        p->report_Error2User(socket->refRemoteHITPtr(), "Peer VIP address not found");
        socket->close();
        return -1;
    }
    // The callback keeps a weak reference to the plug-in, so a running browser does not keep it
    // alive, but it holds the socket itself, which onBrowserExited needs to find the session to
    // end.
    const WPtr weak = self;
    QasAnswerCB exited = JprAsFunc1<EventAnswerCode>::create(
        p->mThread, [weak, socket](EventAnswerCode code) { onBrowserExited(weak, socket, code); });
    const std::uint32_t jobId = launchFrontendJob(sget_MyAppPathStr("qbxapp-proxy-browser"),
                                                  QasArgList{vip->to_string(), std::to_string(port)}, true, exited);
    p->addJob2Session(jobId, socket);
    return 0;
}

// An exit code other than EAC_DONE is shown to the user first, but the session ends either way. If
// the plug-in is already gone, nothing is done.
int QapPxyBrw::onBrowserExited(const WPtr& self, const QaiSocket::Ptr& socket, EventAnswerCode code) {
    Ptr p = lock(self);
    if (!p) return 0;
    if (code != EAC_DONE) p->report_Error2User(socket->refRemoteHITPtr(), "My Browser exit with error");
    return p->endSession(socket);
}

}  // namespace jelvan
