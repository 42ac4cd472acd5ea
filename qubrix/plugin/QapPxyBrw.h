#pragma once
// The proxy browser plug-in: this user browses the web through a buddy's
// machine.
//
//   client (user clicked)                 server (buddy's machine)
//   connect ------------- channel ------> accept (ACL or the user decides)
//   "Please launch Socks Server ..." ----> start "qbxapp-proxy-socks" on the
//                                          own VIP and a new port, serving
//                                          the client's VIP only
//   <------------------------------------ "port=<port>"
//   front-end job "qbxapp-proxy-browser" VIP PORT; its end closes the
//   channel, and each side's session end kills its jobs.
#include <cstdint>
#include <memory>
#include <string>

#include "JcsTypes.h"
#include "QapAppBase.h"

namespace jelvan {

class QapPxyBrw : public QapPlugin<QapPxyBrw> {
public:
    static Ptr create(const std::shared_ptr<JpsThread>& thread);
    ~QapPxyBrw() override;

    static const std::string& sref_NameStr();
    static const JcsHitPtr& sref_ATIDPtr();
    // <program dir>/name (not checked).
    static std::string sget_MyAppPathStr(const std::string& name);
    // <per-user dir>/qubrix-proxy-socks_NNNNN.log
    static std::string sget_SocksLogPathStr(const std::string& portText);
    // 1080, 1081, ... 65530, then 1080 again.
    static std::uint16_t getAvailPort4Proxy();
    static void setNextPort4Test(std::uint16_t port);
    // The port of a "port=" answer: everything after the first "port=",
    // which must be a decimal 1..65535; 0 when there is none.
    static std::uint16_t parsePortAnswer(const std::string& text);
    // The browser whose presence the client side requires.
    static std::string sget_BrowserPathStr();

    int recvMsgByHead(const std::string& head, const JcsHitPtr& hit, const JcsHitPtr& buddyMachineHIT) override;
    const JcsHitPtr& refATIDPtr() const override { return sref_ATIDPtr(); }
    const std::string& refNameStr() const override { return sref_NameStr(); }

    // onServerAccept, onSockClose and onSockError come with QapPlugin.
    static int onServerRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text);
    static int onClientConnect(const WPtr& self, const QaiSocket::Ptr& socket);
    static int onClientRecv(const WPtr& self, const QaiSocket::Ptr& socket, const std::string& text);
    static int onBrowserExited(const WPtr& self, const QaiSocket::Ptr& socket, EventAnswerCode code);

private:
    friend class QapPlugin<QapPxyBrw>;
    static constexpr const char* kFreedText = "Proxy Plugin is freed";

    explicit QapPxyBrw(const std::shared_ptr<JpsThread>& thread) : QapPlugin(thread) {}
};

}  // namespace jelvan
