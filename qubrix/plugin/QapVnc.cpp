/*
 * Runs both ends of a remote desktop session over one channel. On "REQ" the serving side makes a
 * one-time password, writes it to a file, launches the VNC server and answers "RDY" with the
 * password; the requesting side writes its own file, launches the viewer and sends "ACK". Jobs and
 * password files are attached to the socket's session, and the viewer's exit ends that session on
 * the requesting side. Nothing goes further on either side unless the peer's VIP is known.
 */
#include "QapVnc.h"

#include <boost/filesystem/path.hpp>

#include "JprAsFunc.h"
#include "JprLog.h"
#include "JprProcess.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "QaiNet.h"
#include "QasAppJobs.h"
#include "QasSysMgr.h"
#include "QbxPluginConstants.h"
#include "detail/QapPattern.h"
#include "detail/QbxChildProc.h"

namespace jelvan {

namespace {

constexpr char kVncAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Subtracts the string's terminator, leaving 62. Counting it would let a NUL into passwords.
constexpr unsigned kVncAlphabetLen = sizeof kVncAlphabet - 1;

// Must accept exactly the characters of kVncAlphabet, because parseReady checks the peer's
// passwords with it. Changing one without the other makes clients refuse valid answers.
bool vncPasswordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Writes the password as one line and gives the file's path. Both callers treat an empty path as
// failure and launch nothing.
std::string vncSecretFile(const std::string& password) {
    return qbxWriteSecretFile(JpsUtils::getUserConfDirPath().string(), ".qbx-vncpass-", password + "\n");
}

}  // namespace

const std::string& QapVnc::sref_NameStr() {
    static const std::string* const name = new std::string("Remote Desktop");
    return *name;
}

const JcsHitPtr& QapVnc::sref_ATIDPtr() {
    static const JcsHitPtr* const atid = new JcsHitPtr(JipHIT::create("8081:248D:5EE9:1037:8A60:6C80:870C:888C"));
    return *atid;
}

std::string QapVnc::sget_MyAppPathStr(const std::string& name) {
    const auto inDir = JpsUtils::getExeDirPath() / name;
    if (JpsUtils::fsExists(inDir)) return inDir.string();
    return name;
}

std::string QapVnc::makeOneTimePassword() {
    std::string password;
    // Bytes above the largest multiple of the alphabet's size are skipped,
    // so every character is equally likely.
    const unsigned limit = 256 - 256 % kVncAlphabetLen;
    // With 62 characters the limit is 248: byte 100 gives index 38, which is 'm', while byte 250
    // is skipped. The rounds are bounded, so an unlucky run of bytes ends in the empty result
    // below and not in an endless loop or a short password.
    for (int round = 0; round < 16 && password.size() < kVncPasswordLen; ++round) {
        unsigned char bytes[32];
        if (!qbxRandomBytes(bytes, sizeof bytes)) return std::string();
        for (unsigned char b : bytes) {
            if (b >= limit) continue;
            password.push_back(kVncAlphabet[b % kVncAlphabetLen]);
            if (password.size() == kVncPasswordLen) break;
        }
    }
    return password.size() == kVncPasswordLen ? password : std::string();
}

// "RDY" succeeds with an empty password, "RDY Ab3" yields "Ab3", and "RDY " with nothing after it
// fails. The output is cleared first, so a failed parse leaves no earlier password behind. Text
// shorter than four characters simply compares unequal.
bool QapVnc::parseReady(const std::string& text, std::string& password) {
    password.clear();
    if (text == "RDY") return true;
    if (text.compare(0, 4, "RDY ") != 0) return false;
    const std::string rest = text.substr(4);
    if (rest.empty() || rest.size() > kVncPasswordLen) return false;
    for (char c : rest) {
        if (!vncPasswordChar(c)) return false;
    }
    password = rest;
    return true;
}

QapVnc::Ptr QapVnc::create(const std::shared_ptr<JpsThread>& thread) {
    return make(thread, {&QapVnc::onServerAccept, &QapVnc::onServerRecv, &QapVnc::onServerSockClose,
                         &QapVnc::onSockError});
}

QapVnc::~QapVnc() = default;

int QapVnc::recvMsgByHead(const std::string&, const JcsHitPtr&, const JcsHitPtr& buddyMachineHIT) {
    return connectSession(buddyMachineHIT, {&QapVnc::onClientConnect, &QapVnc::onClientRecv,
                                            &QapVnc::onClientSockClose, &QapVnc::onSockError});
}

int QapVnc::onServerRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text) {
    Ptr p = lock(self);
    if (!p) return 0;
    // The client's closing "ACK" also arrives here and is only logged; a server is started for
    // "REQ" alone.
    if (text != "REQ") {
        JLOG_DEBUG("onServerRecv: %s", text);
        return 0;
    }
    if (!p->mayStartJob(socket)) {
        socket->send("ERR", QaiSentCB());
        return 0;
    }
    // The server listens on this machine's VIP only and lets in the
    // requesting machine's VIP only; without either it does not start.
    const boost::asio::ip::address_v4 myVIP = QaiNet::getMyVIP();
    const QasVipPtr peerVIP = QaiNet::getVipByHIT(socket->refRemoteHITPtr());
    const std::string password = makeOneTimePassword();
    const std::string file = password.empty() ? std::string() : vncSecretFile(password);
    if (myVIP.is_unspecified() || !peerVIP || file.empty()) {
        JLOG_WARNING("VNC server not started for %s: %s", qapSockStr(socket),
                     myVIP.is_unspecified() ? "no own VIP"
                     : !peerVIP             ? "no VIP of the buddy's machine"
                                            : "no one-time password file");
        // The password file is written before the VIPs are checked, so it can exist although the
        // launch is refused. It belongs to no session yet and has to be removed here.
        if (!file.empty()) qbxRemoveFile(file);
        socket->send("ERR", QaiSentCB());
        return 0;
    }
    // The file is attached to the session before the server that reads it is launched. On the
    // command line only its path appears.
    if (ConnInfo::Ptr session = p->findSession(socket)) session->addFile(file);
    const QasArgList args{kVncPortArg,     "-interface", myVIP.to_string(), "-allow", peerVIP->to_string(),
                          "-passwordfile", file};
    const std::uint32_t jobId = launchBackendJob(sget_MyAppPathStr("vncserver"), args, false, false, QasAnswerCB());
    p->addJob2Session(jobId, socket);
    // The launch returns without waiting for the server, and the client starts its viewer on
    // "RDY", so the pause gives the server time to come up. It blocks the calling thread
    // meanwhile.
    jprSnooze(kVncSettleMs);
    // Logs the bare word on purpose: the message sent next carries the password.
    JLOG_DEBUG("doSend: RDY");
    socket->send("RDY " + password, QaiSentCB());
    return 0;
}

int QapVnc::onClientConnect(const WPtr& self, const QaiSocket::Ptr& socket) {
    Ptr p = lock(self);
    if (!p) return 0;
    JLOG_DEBUG("doSend: REQ");
    socket->send("REQ", QaiSentCB());
    return 0;
}

int QapVnc::onClientRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text) {
    Ptr p = lock(self);
    if (!p) return 0;
    std::string password;
    // The server's "ERR" fails to parse, so a refusal there reaches the user here as an error and
    // closes the channel.
    if (!parseReady(text, password)) {
        p->report_Error2User(socket->refRemoteHITPtr(), "Remote side error");
        socket->close();
        return -1;
    }
    jprSnooze(kVncSettleMs);
    const QasVipPtr vip = QaiNet::getVipByHIT(socket->refRemoteHITPtr());
    if (!vip) {
        JLOG_WARNING("Peer VIP not found: %s", qapSockStr(socket));
        p->report_Error2User(socket->refRemoteHITPtr(), "Peer VIP address not found");
        socket->close();
        return -1;
    }
    QasArgList args{vip->to_string()};
    // A plain "RDY" carries no password, and the viewer is then started with the VIP alone.
    // Otherwise the password goes into a file of this machine's own, since the server's file is
    // out of the viewer's reach.
    if (!password.empty()) {
        const std::string file = vncSecretFile(password);
        if (file.empty()) {
            p->report_Error2User(socket->refRemoteHITPtr(), "Cannot launch process");
            socket->close();
            return -1;
        }
        if (ConnInfo::Ptr session = p->findSession(socket)) session->addFile(file);
        args.push_back("-passwordfile");
        args.push_back(file);
    }
    // The weak reference lets the plug-in be freed while the viewer runs; the captured socket
    // tells onClientExited which session to end.
    const WPtr weak = self;
    QasAnswerCB exited = JprAsFunc1<EventAnswerCode>::create(
        p->mThread, [weak, socket](EventAnswerCode code) { onClientExited(weak, socket, code); });
    const std::uint32_t jobId = launchFrontendJob(sget_MyAppPathStr("vncviewer"), args, true, exited);
    p->addJob2Session(jobId, socket);
    JLOG_DEBUG("doSend: ACK");
    socket->send("ACK", QaiSentCB());
    return 0;
}

// The exit code is ignored, so a viewer that fails ends the session just as one the user closed,
// with no error message from here.
int QapVnc::onClientExited(const WPtr& self, const QaiSocket::Ptr& socket, EventAnswerCode) {
    Ptr p = lock(self);
    if (!p) return 0;
    return p->endSession(socket);
}

}  // namespace jelvan
