#pragma once
// The application object of qubrix-gui. Map:
//   JelvanGUI.cpp       start-up (OnInit: log, TAP privilege, splash,
//                       launch/attach/orphan, proxy, authentication dialog),
//                       the order dispatch (JgaOrderDispatch's table acted
//                       out) and the exit (requestExit, finishAndExit)
//   JgdAuthDlg          the log-in or reconnect dialog
//   JgaMainWindow.h     the main window as the application sees it
// Worker threads only queue events (postH2UOrder, postGotHttpResp); all else
// runs on the GUI thread. The session's credentials and properties are read
// from any thread through the locked static getters.
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/timer.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "JcsMsgs.h"
#include "JgaMainWindow.h"
#include "JgdAuthDlg.h"
#include "JgeEvents.h"
#include "JuiOrder.h"

class wxSplashScreen;

namespace jelvan {

class JelvanGUI : public wxApp {
public:
    JelvanGUI();
    ~JelvanGUI() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // The proxy's notify function (proxy thread) and the web client's
    // callback (web thread): queue an event for the GUI thread.
    static void postH2UOrder(const JuiOrder::Ptr& order);
    static void postGotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp);

    static int requestExit(bool ask);
    // The tray's requests: the main window opens the dialog from its event
    // loop. Without a main window the invariant fails (JpcException).
    static void openProperties();
    static void openBuddyServices();
    static int finishAndExit(int code);

    static std::string getDomainStr();
    static std::string getUsernameStr();
    static std::string getPasswordStr();
    static std::string getLocationStr();
    static std::string getFingerprintStr();
    static std::string getMachineIdStr();
    static std::string getVIPsStr();
    static bool isLoggedIn();

private:
    void onH2UOrder(JgeH2UOrder& e);
    void onGotHttpResp(JgeGotHttpResp& e);
    void onExitTimer(wxTimerEvent& e);
    bool afterLoginOK();
    void refreshAmigoList();
    // The notices kept during the log-in, each in a box over the main window,
    // one after another.
    void showHeldNotices();
    void dispatchOrder(const JuiOrder::Ptr& order);
    bool chooseMode(bool& attach);
    void dropSplash();
    [[noreturn]] static void endAfterOrder();
    // The quit of the authentication dialogs: the final exit, then the process ends.
    static void quitFromDialog();
    // The back end we launched ends with us unless it holds a session;
    // returns once it has ended (bounded).
    static void endLaunchedBackend();

    static std::recursive_mutex& guiLock();
    static JelvanGUI& theApp();

    JgaMainWindow* mqFrame = nullptr;
    bool mLoggedIn = false;
    std::unique_ptr<wxTimer> mqExitTimer;
    JgdAuthDlg::Ptr mqAuthDlg;
    bool mVersionSwitch = false;
    std::string mDomain, mUsername, mFingerprint, mPassword, mLocation, mMachineId, mVIPs;
    std::shared_ptr<const JcsAmigoList> mqPendingList;
    std::string mInitStatusText;
    std::deque<JuiOrder::Ptr> mHeldNotices;
    bool mShowingNotices = false;
    wxSplashScreen* mSplash = nullptr;
};

}  // namespace jelvan
