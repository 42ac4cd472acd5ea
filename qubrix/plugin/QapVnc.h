#pragma once
// The remote desktop plug-in: a buddy sees and controls this machine's
// desktop through a VNC server, or this user a buddy's through a viewer.
//
//   client (user clicked)                 server (buddy's machine)
//   connect ------------- channel ------> accept (ACL or the user decides)
//   "REQ"  ------------------------------> start "vncserver" on the own VIP,
//                                          only for the client's VIP, with a
//                                          one-time password in a 0600 file
//   <------------------------------------ "RDY <password>"
//   front-end job "vncviewer" VIP -passwordfile FILE, then "ACK" ------>
//   the viewer's end closes the channel; each side's session end kills its jobs.
//
// The password never appears on a command line or in the log.
#include <memory>
#include <string>

#include "JcsTypes.h"
#include "QapAppBase.h"

namespace jelvan {

class QapVnc : public QapPlugin<QapVnc> {
public:
    static Ptr create(const std::shared_ptr<JpsThread>& thread);
    ~QapVnc() override;

    static const std::string& sref_NameStr();
    static const JcsHitPtr& sref_ATIDPtr();
    // <program dir>/name when that file exists, else the name (found on PATH).
    static std::string sget_MyAppPathStr(const std::string& name);
    // 8 characters of [A-Za-z0-9] from the kernel's random source; empty on failure.
    static std::string makeOneTimePassword();
    // The password of a "RDY" answer: true for "RDY" (empty password) or
    // "RDY " and 1 to 8 characters of [A-Za-z0-9].
    static bool parseReady(const std::string& text, std::string& password);

    int recvMsgByHead(const std::string& head, const JcsHitPtr& hit, const JcsHitPtr& buddyMachineHIT) override;
    const JcsHitPtr& refATIDPtr() const override { return sref_ATIDPtr(); }
    const std::string& refNameStr() const override { return sref_NameStr(); }

    // onServerAccept and onSockError come with QapPlugin.
    static int onServerRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text);
    static int onServerSockClose(const WPtr& self, const QaiSocket::Ptr& socket) { return onSockClose(self, socket); }
    static int onClientConnect(const WPtr& self, const QaiSocket::Ptr& socket);
    static int onClientRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text);
    static int onClientSockClose(const WPtr& self, const QaiSocket::Ptr& socket) { return onSockClose(self, socket); }
    static int onClientExited(const WPtr& self, const QaiSocket::Ptr& socket, EventAnswerCode code);

private:
    friend class QapPlugin<QapVnc>;
    static constexpr const char* kFreedText = "Vnc Plugin is freed";

    explicit QapVnc(const std::shared_ptr<JpsThread>& thread) : QapPlugin(thread) {}
};

}  // namespace jelvan
