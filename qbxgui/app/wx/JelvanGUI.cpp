#include "JelvanGUI.h"

#include <curl/curl.h>
#include <unistd.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/msgdlg.h>
#include <wx/splash.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "JelvanLoginDialog.h"
#include "JfsPxy2B.h"
#include "JgaChild.h"
#include "JgaConstants.h"
#include "JgaLeave.h"
#include "JgaOrderDispatch.h"
#include "JgaProcScan.h"
#include "JgaStartup.h"
#include "JgwAccountDialogs.h"
#include "JgdDialogTexts.h"
#include "JgdLoginForm.h"
#include "JgdWx.h"
#include "JipHIT.h"
#include "JprClock.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JprProcess.h"
#include "JpsPaths.h"
#include "JpsVersion.h"
#include "JuiService.h"
#include "JuiToolLog.h"
#include "JviConfig.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"
#include "vtap_taprecords.h"

wxIMPLEMENT_APP_NO_MAIN(jelvan::JelvanGUI);

namespace jelvan {

namespace {

// Counts the calls of finishAndExit; only the first acts.
std::atomic<int> gFinishCalls{0};
// Set once the proxy is shut down: orders still on their way find the GUI gone.
std::atomic<bool> gAcceptEvents{true};
// Set when the proxy's start failed: its last orders (an attach without a
// session sends a fatal one) must not open a second box over the error.
bool gStartFailed = false;

// The built-in splash image: a plain card with the product's name.
wxBitmap splashBitmap() {
    wxBitmap bmp(kSplashWidth, kSplashHeight);
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(wxColour(0x1f, 0x4e, 0x79)));
    dc.Clear();
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(18, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    const wxString text = "Qubrix";
    const wxSize ts = dc.GetTextExtent(text);
    dc.DrawText(text, (kSplashWidth - ts.x) / 2, (kSplashHeight - ts.y) / 2);
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

void systemBox(const std::string& text, const std::string& caption, long style = wxOK) {
    jgdMessageBox(nullptr, text, caption, style);
}

// The log in the per-user directory and its first line.
void startLog() {
    const std::string logFile = JuiUtils::openToolLog("qubrix-gui.log");
    JLOG_DEBUG("qubrix-gui frontend %s started; version: %s, proto=%s, log level: %d file: %s",
               JpsUtils::getExeName(), JpsUtils::getVerInfoStr(), JpsUtils::getProtoNumStr(),
               static_cast<int>(JprLog::instance().getLogLevel()), logFile);
}

void printVersion() { std::cout << "qubrix-gui version " << JpsUtils::getVerInfoStr() << "\n" << std::flush; }

// The version and the help come before the toolkit starts, which needs a
// display: both answer in a shell without one.
int answerWithoutDisplay(int argc, char** argv) {
    if (argc != 2) return -1;
    const std::string arg = argv[1];
    if (arg == "-v" || arg == "--version") {
        startLog();
        printVersion();
        return 0;
    }
    if (arg == "-h" || arg == "--help") {
        std::cout << "Usage: qubrix-gui [-v]\n"
                     "  -v, --version  show version info and exit\n"
                     "  -h, --help     show this help and exit\n"
                     "\n"
                     "The qubrix front end: starts the qubrix back end or attaches to it, logs you in\n"
                     "and shows your buddies. It needs a display.\n"
                  << std::flush;
        return 0;
    }
    return -1;
}

}  // namespace

JelvanGUI& JelvanGUI::theApp() { return *static_cast<JelvanGUI*>(wxApp::GetInstance()); }

std::recursive_mutex& JelvanGUI::guiLock() {
    static std::recursive_mutex lock;
    return lock;
}

JelvanGUI::JelvanGUI() {
    JprCrypto::setupOpenSSL();
    const CURLcode r = curl_global_init(CURL_GLOBAL_ALL);
    JPR_FA(r == 0, "erorr initializing libcurl globals: %d.\n", static_cast<int>(r));
    Bind(JGE_H2U_ORDER, &JelvanGUI::onH2UOrder, this);
    Bind(JGE_GOT_HTTP_RESP, &JelvanGUI::onGotHttpResp, this);
    Bind(wxEVT_TIMER, &JelvanGUI::onExitTimer, this);
}

JelvanGUI::~JelvanGUI() {
    curl_global_cleanup();
    JprCrypto::cleanupOpenSSL();
}

int JelvanGUI::OnExit() { return wxApp::OnExit(); }

void JelvanGUI::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc kDesc[] = {
        {wxCMD_LINE_SWITCH, "v", "version", "show version info and exit", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    parser.SetDesc(kDesc);
    parser.SetSwitchChars("-");
}

bool JelvanGUI::OnCmdLineParsed(wxCmdLineParser& parser) {
    mVersionSwitch = parser.Found("v");
    return true;
}

void JelvanGUI::dropSplash() {
    if (mSplash == nullptr) return;
    mSplash->Hide();
    mSplash->Destroy();
    mSplash = nullptr;
}

bool JelvanGUI::chooseMode(bool& attach) {
    const bool own = JprProcess::checkOrKill(kBackendName, false);
    // Another user's back end of this installation: its file, or (where its
    // file cannot be seen) a TAP the set-uid tool made for that user, as a
    // running session holds. A program merely named like ours is none.
    const std::string daemon = (JpsUtils::getExeDirPath() / kBackendName).string();
    const bool other = !JprProcess::otherUsersRunning(kBackendName, daemon, [](std::uint32_t uid) {
                            return vtap_user_holds_tap(uid) == 1;
                        }).empty();
    const JgaStartMode mode = jgaChooseStartMode(own, other, JzfUtils::existsSessInfoFile());
    attach = mode == JgaStartMode::Attach;
    if (mode == JgaStartMode::Launch || mode == JgaStartMode::Attach) return true;
    dropSplash();
    if (mode == JgaStartMode::ForeignOrphan) {
        JLOG_WARNING("a qubrix process of another user runs without a session");
        systemBox(JgaStartTexts::kForeignOrphan, JgaStartTexts::kErrorCaption);
        return false;
    }
    if (jgdMessageBox(nullptr, JgaStartTexts::kOrphanQuestion, JgaStartTexts::kWarningCaption, wxYES_NO) != wxID_YES)
        return false;
    const JgaStopResult stop = jgaStopOrphan([](bool kill) { return JprProcess::checkOrKill(kBackendName, kill); },
                                             [] { return jgaAnyProcessRuns(kBackendName); },
                                             [](int ms) { jprSnooze(static_cast<unsigned int>(ms)); },
                                             JgaStopLimits{kOrphanEndChecks, kOrphanEndPauseMs});
    if (stop != JgaStopResult::Stopped) {
        JLOG_WARNING("error killing existing qubrix process(es)");
        systemBox(JgaStartTexts::kOrphanKillFailed, JgaStartTexts::kErrorCaption);
        return false;
    }
    JLOG_DEBUG("existing qubrix process is killed ok");
    return true;
}

bool JelvanGUI::OnInit() {
    startLog();
    // A failed toolkit check goes to the log: a debug dialog would stop
    // every window behind it until somebody answers it.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        JLOG_ERROR("toolkit assertion failed at %s:%d in %s: %s %s", jgdNarrow(file), line, jgdNarrow(func),
                   jgdNarrow(cond), jgdNarrow(msg));
    });
    if (!wxApp::OnInit()) return false;
    if (mVersionSwitch) {
        printVersion();
        ::_exit(0);
    }
    if (!JviConfig::checkTapPrivilege()) {
        const std::string howTo = JviConfig::getStrTapPrivilegeHowTo();
        JLOG_WARNING("Don't have TAP configuration privilege; prompt user with: '%s'", howTo);
        systemBox(howTo, JgaStartTexts::kTapCaption);
        return false;
    }
    JgdConfig::get();
    mSplash = new wxSplashScreen(splashBitmap(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0, nullptr,
                                 wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER | wxFRAME_NO_TASKBAR);
    wxYield();
    // The main window's skin and icons come in several image formats.
    wxInitAllImageHandlers();

    bool attach = false;
    if (!chooseMode(attach)) {
        dropSplash();
        return false;
    }
    // The cookie of another front end's session is not ours to remove.
    if (jgaRemovesCookie(attach ? JgaStartMode::Attach : JgaStartMode::Launch))
        std::remove(JzfUtils::srefCookieFPathStr().c_str());
    JLOG_DEBUG("starting main subsystem...");
    int r = -1;
    std::string reason;
    try {
        r = JfsPxy2B::create(&JelvanGUI::postH2UOrder, attach, reason);
    } catch (const std::exception& e) {
        // A missing or unrunnable back end: shown, never a crash.
        reason = e.what();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        r = -1;
    }
    if (r < 0) {
        gStartFailed = true;
        const std::string text = JgaStartTexts::proxyFailure(attach, JzfUtils::srefSessInfoFPathStr(), reason);
        JLOG_WARNING("Error: %s (%d)", text, r);
        dropSplash();
        if (JfsPxy2B::isStarted()) JfsPxy2B::shutdown(true);
        // A back end we launched but could not reach must not stay behind as an orphan.
        endLaunchedBackend();
        systemBox(text, JgaStartTexts::kErrorCaption);
        return false;
    }
    JLOG_DEBUG("MAIN subsystem is online.");
    dropSplash();

    JgdLoginActions actions;
    actions.attach = [](const std::string& domain, const std::string& user, const std::string& password,
                        const std::string& location, bool daemon) {
        // A failed log-in's notices are not shown: the next log-in tells them again.
        theApp().mHeldNotices.clear();
        return JfsPxy2B::post2attach(domain, user, password, location, daemon);
    };
    actions.quit = &JelvanGUI::quitFromDialog;
    actions.cancel = [] { return JfsPxy2B::post2logout(false); };
    actions.accounts = JgwAccountDialogs::create(&JelvanGUI::postGotHttpResp, JgdDialogTexts::kSupportContact);
    mqAuthDlg = JgdAuthDlg::create(attach, actions);
    if (!mqAuthDlg) {
        jgdMessageBox(nullptr, "ERROR: Cannot create Login Dialog", "Message", wxOK | wxCENTRE);
        finishAndExit(-1);
        return false;
    }
    const int shown = mqAuthDlg->showWindow();
    JLOG_DEBUG("authentication dialog ended (%d)", shown);
    // The dialog is gone: the notices of the log-in come over the main
    // window, from the main loop.
    if (shown == 0) CallAfter(&JelvanGUI::showHeldNotices);
    return true;
}

void JelvanGUI::quitFromDialog() {
    finishAndExit(0);
    std::fflush(nullptr);
    ::_exit(0);
}

// ---- orders --------------------------------------------------------------------

void JelvanGUI::postH2UOrder(const JuiOrder::Ptr& order) {
    if (!order || !gAcceptEvents.load() || wxTheApp == nullptr) return;
    wxTheApp->QueueEvent(new JgeH2UOrder(order));
}

void JelvanGUI::postGotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
    if (!gAcceptEvents.load() || wxTheApp == nullptr) return;
    wxTheApp->QueueEvent(new JgeGotHttpResp(req, resp));
}

void JelvanGUI::onH2UOrder(JgeH2UOrder& e) {
    const JuiOrder::Ptr order = e.refOrder();
    if (!order) {
        JLOG_WARNING("bad event type");
        return;
    }
    if (gStartFailed) {
        JLOG_INFO("order after a failed start is dropped: %s", jgaOrderText(*order));
        return;
    }
    dispatchOrder(order);
}

void JelvanGUI::dispatchOrder(const JuiOrder::Ptr& order) {
    JgaDispatchState st;
    st.exitPending = static_cast<bool>(mqExitTimer);
    st.frameExists = mqFrame != nullptr;
    st.holderExists = static_cast<bool>(mqAuthDlg);
    const JgaDispatch d = jgaDispatchOrder(*order, st);
    JLOG_DEBUG("order %s", jgaOrderText(*order));
    if (!d.log.empty()) JPR_LOG(static_cast<JpcLogLevel>(d.logLevel), "%s", d.log);
    switch (d.action) {
        case JgaAction::Log:
            if (order->getCommand() == JuiOrder::CMD_LOGGED_IN && !st.frameExists) {
                std::lock_guard<std::recursive_mutex> lock(guiLock());
                mVIPs = d.text;
                mInitStatusText = d.text;
            }
            break;
        case JgaAction::Finish:
            finishAndExit(d.exitCode);
            endAfterOrder();
            break;
        case JgaAction::Progress:
            mqAuthDlg->updateProgress(d.value, d.text);
            break;
        case JgaAction::LoginOk: {
            {
                std::lock_guard<std::recursive_mutex> lock(guiLock());
                mVIPs = d.text;
                mInitStatusText = d.text;
            }
            afterLoginOK();
            // The dialog may have gone meanwhile (a fatal order in a message box).
            if (mqAuthDlg) mqAuthDlg->updateProgress(d.value, "login ok");
            break;
        }
        case JgaAction::ToFrame:
            mqFrame->handleOrder(order);
            break;
        case JgaAction::HoldNotice:
            mHeldNotices.push_back(order);
            break;
        case JgaAction::RefreshList:
            refreshAmigoList();
            break;
        case JgaAction::ErrorBox:
            systemBox(d.text, "Qubrix");
            break;
        case JgaAction::FatalBox:
            JLOG_WARNING("fatal order: %s", d.text);
            systemBox(d.text, "Qubrix - Exit Now");
            finishAndExit(d.exitCode);
            endAfterOrder();
            break;
    }
}

void JelvanGUI::endAfterOrder() {
    // An order that ends the GUI may come inside a nested run: the log-in's
    // modal run and progress wait, or the exit question that the main
    // window's close handler shows. The final exit has just deleted the
    // windows those belong to, so nothing may return into them: the process
    // ends here (the proxy is shut down and the settings written).
    std::fflush(nullptr);
    ::_exit(0);
}

bool JelvanGUI::afterLoginOK() {
    std::lock_guard<std::recursive_mutex> lock(guiLock());
    mLoggedIn = true;
    mDomain = mqAuthDlg->getDomainStr();
    mUsername = mqAuthDlg->getUsernameStr();
    mPassword = mqAuthDlg->getPasswordStr();
    mLocation = mqAuthDlg->getLocationStr();
    JgaAppHooks hooks;
    hooks.requestExit = &JelvanGUI::requestExit;
    hooks.sessionProps = [] {
        std::lock_guard<std::recursive_mutex> lock(guiLock());
        const JelvanGUI& app = theApp();
        JgaSessionProps p;
        p.domain = app.mDomain;
        p.user = app.mUsername;
        p.location = app.mLocation;
        p.fingerprint = app.mFingerprint;
        p.machineId = app.mMachineId;
        p.vips = app.mVIPs;
        p.loggedIn = app.mLoggedIn;
        return p;
    };
    hooks.openProperties = &JelvanGUI::openProperties;
    hooks.openBuddyServices = &JelvanGUI::openBuddyServices;
    mqFrame = jgaCreateMainWindow(mInitStatusText, hooks);
    if (mqFrame == nullptr) {
        JLOG_ERROR("cannot create main Window.\n");
        return false;
    }
    wxWindow* w = mqFrame->window();
    w->SetLabel(jgdWide(mUsername));
    w->Show();
    w->Raise();
    w->SetFocus();
    SetTopWindow(w);
    if (mqPendingList) {
        mqFrame->updateBuddyList(mqPendingList);
        mqPendingList.reset();
    }
    if (mqAuthDlg->holdsLoginDialog()) {
        const bool choice = mqAuthDlg->refLoginDialog()->isAutoStartEnabled();
        // The default-user record holds the name the back end knows (the log-in
        // sent it lower-cased): the properties compare it byte for byte, and a
        // record of "Alice" would keep a service "alice" could not turn off.
        const std::string user = JgdLoginForm::lowerCased(mUsername);
        const int r = JuiUtils::updateQbxSvcCfg(choice, user, mPassword, mLocation, mDomain);
        const char* what = r == 2 ? "installed" : r == 1 ? "uninstalled" : r == 0 ? "skipped" : "aborted";
        JLOG_DEBUG("AutoStart-Service is %s. (checked=%d, with %s.%s.%s)", what, choice ? 1 : 0, user, mLocation,
                   mDomain);
        if (r < 0) systemBox("Error configuring AutoStart Service.", "AutoStart-Service");
    }
    return true;
}

void JelvanGUI::showHeldNotices() {
    // One box at a time, the next once the previous is closed: boxes opened
    // inside each other's modal run would lie one over the other.
    if (mShowingNotices) return;
    mShowingNotices = true;
    while (!mHeldNotices.empty() && mqFrame != nullptr && gFinishCalls.load() == 0) {
        const JuiOrder::Ptr notice = mHeldNotices.front();
        mHeldNotices.pop_front();
        JLOG_INFO("notice shown: %s", notice->refMessage());
        jgdMessageBox(mqFrame->window(), notice->refMessage(), notice->refTitle(), wxOK | wxCENTRE);
    }
    mShowingNotices = false;
}

void JelvanGUI::refreshAmigoList() {
    const std::shared_ptr<const JcsAmigoList> list = JfsPxy2B::getAmigoListPtr();
    if (mqFrame != nullptr) {
        mqFrame->updateBuddyList(list);
    } else {
        mqPendingList = list;
    }
    if (!list) return;
    std::lock_guard<std::recursive_mutex> lock(guiLock());
    // A list without HITs leaves the texts empty.
    mFingerprint = list->refUserHITPtr() ? to_string(*list->refUserHITPtr()) : std::string();
    mMachineId = list->refMachineHITPtr() ? to_string(*list->refMachineHITPtr()) : std::string();
    mVIPs = list->refOwnVIPs();
}

void JelvanGUI::onGotHttpResp(JgeGotHttpResp& e) {
    // No response is a failed transfer: the waiting dialog shows it
    // ("Comm. Error") at once instead of timing out.
    if (!e.refResp()) JLOG_WARNING("No Http Response is found");
    if (!mqAuthDlg) {
        JLOG_WARNING("Http Response is dropped; no handler (%d)", e.refResp() ? e.refResp()->getCode() : 0);
        return;
    }
    if (mqAuthDlg->holdsLoginDialog()) mqAuthDlg->refLoginDialog()->gotHttpResp(e.refReq(), e.refResp());
}

// ---- exit ----------------------------------------------------------------------

int JelvanGUI::requestExit(bool ask) {
    JelvanGUI& app = theApp();
    JLOG_DEBUG("starting to exit GUI");
    if (app.mqExitTimer) {
        JLOG_INFO("prior exit-request pending");
        return 1;
    }
    if (app.mqFrame == nullptr) return finishAndExit(0);
    bool keep = false;
    if (ask) {
        const int answer = jgdMessageBox(app.mqFrame->window(), kKeepSessionQuestion, "Qubrix",
                                         wxYES_NO | wxCANCEL);
        if (answer == wxID_CANCEL) return 0;
        keep = answer == wxID_YES;
        // While the question was open, an order may have ended the GUI
        // (the back end's end): nothing is left to exit.
        if (app.mqFrame == nullptr || gFinishCalls.load() > 0) return -1;
    }
    app.mqFrame->startExit();
    JLOG_INFO("exit & %s backend process", keep ? "keep" : "terminate");
    std::string status;
    if (keep) {
        std::lock_guard<std::recursive_mutex> lock(guiLock());
        // The log-in sent the user name lower-cased; the name as typed (the
        // window's title) would be refused, and the session would end.
        const std::string user = JgdLoginForm::lowerCased(app.mUsername);
        if (JfsPxy2B::post2attach(app.mDomain, user, app.mPassword, app.mLocation, true) < 0) {
            jgdMessageBox(app.mqFrame->window(),
                          std::string("Error sending Daemon-Mode request.\nPlease report this problem, along with any "
                                      "log data, to ") +
                              JgdDialogTexts::kSupportContact,
                          "Message", wxOK | wxCENTRE);
        }
        status = "detaching ...";
    } else {
        JfsPxy2B::post2logout(true);
        status = "logging out ...";
    }
    app.mqFrame->postStatusText(status);
    app.mqExitTimer = std::make_unique<wxTimer>(&app);
    app.mqExitTimer->Start(kExitWaitMs, wxTIMER_CONTINUOUS);
    return 0;
}

void JelvanGUI::openProperties() {
    std::lock_guard<std::recursive_mutex> lock(guiLock());
    JPR_NA(theApp().mqFrame != nullptr, "mqFrame is invalid");
    theApp().mqFrame->postShowProperties();
}

void JelvanGUI::openBuddyServices() {
    std::lock_guard<std::recursive_mutex> lock(guiLock());
    JPR_NA(theApp().mqFrame != nullptr, "mqFrame is invalid");
    theApp().mqFrame->postShowBuddyServices();
}

void JelvanGUI::onExitTimer(wxTimerEvent&) {
    finishAndExit(-2);
    std::fflush(nullptr);
    ::_exit(0);
}

int JelvanGUI::finishAndExit(int code) {
    const int before = gFinishCalls.fetch_add(1);
    JLOG_DEBUG("finishing up & exit ... (%d,%d)", code, before);
    if (before > 0) return -1;
    JelvanGUI& app = theApp();
    JLOG_DEBUG("wait for backend proxy to shut down");
    gAcceptEvents.store(false);
    if (JfsPxy2B::isStarted()) JfsPxy2B::shutdown(true);
    endLaunchedBackend();
    app.SetExitOnFrameDelete(true);
    if (app.mqFrame != nullptr) {
        app.mqFrame->finishExit();
        app.mqFrame->window()->Destroy();
        app.mqFrame = nullptr;
    }
    app.dropSplash();
    app.mqAuthDlg.reset();
    JgdConfig::close();
    app.DeletePendingObjects();
    // Nothing else holds the main loop: leave it now, whatever windows remain.
    if (app.IsMainLoopRunning()) app.ExitMainLoop();
    return 0;
}

void JelvanGUI::endLaunchedBackend() {
    const JfsPxy2B::Launched launched = JfsPxy2B::launchedBackend();
    if (launched.pid <= 0) return;
    bool loggedIn = false;
    {
        std::lock_guard<std::recursive_mutex> lock(guiLock());
        loggedIn = theApp().mLoggedIn;
    }
    // Our log-in may have got through at the back end before its order
    // reached us: its session-info record, saved before it says so, tells.
    const std::shared_ptr<JzfSessInfo> sess = JfsPxy2B::loadSessInfo();
    const bool sessionOnIt = sess && sess->getPort() == launched.port;
    const int pid = launched.pid;
    if (!jgaEndsLaunchedBackend(pid, loggedIn, sessionOnIt)) {
        JLOG_DEBUG("the back end we launched (pid %d) runs on: it holds a session", pid);
        return;
    }
    JLOG_INFO("ending the back end we launched (pid %d): it never held a session", pid);
    const long long startMs = jprBootUs() / 1000;
    JgaEndSteps steps;
    steps.askToEnd = [pid] { return jgaSignalChild(pid, SIGTERM); };
    steps.ended = [pid] { return jgaChildEnded(pid); };
    steps.kill = [pid] {
        JLOG_WARNING("the back end we launched (pid %d) did not end in time: killed", pid);
        return jgaSignalChild(pid, SIGKILL);
    };
    steps.sleepMs = [](int ms) { jprSnooze(static_cast<unsigned int>(ms)); };
    const JgaEndResult r =
        jgaEndLaunchedBackend(steps, JgaEndLimits{kLaunchedEndChecks, kLaunchedEndPauseMs, kLaunchedKillChecks});
    const long long tookMs = jprBootUs() / 1000 - startMs;
    switch (r) {
        case JgaEndResult::Ended:
            JLOG_INFO("the back end we launched has ended (pid %d, %d ms)", pid, tookMs);
            break;
        case JgaEndResult::NotSignalled:
            JLOG_INFO("the back end we launched had ended already (pid %d)", pid);
            break;
        case JgaEndResult::Killed:
            JLOG_WARNING("the back end we launched was killed (pid %d, %d ms)", pid, tookMs);
            break;
        case JgaEndResult::StillRunning:
            JLOG_ERROR("the back end we launched still runs (pid %d, %d ms)", pid, tookMs);
            break;
    }
}

// ---- getters ---------------------------------------------------------------------

#define JGA_LOCKED_GETTER(type, name, member)                    \
    type JelvanGUI::name() {                                      \
        std::lock_guard<std::recursive_mutex> lock(guiLock());    \
        return theApp().member;                                 \
    }
JGA_LOCKED_GETTER(std::string, getDomainStr, mDomain)
JGA_LOCKED_GETTER(std::string, getUsernameStr, mUsername)
JGA_LOCKED_GETTER(std::string, getPasswordStr, mPassword)
JGA_LOCKED_GETTER(std::string, getLocationStr, mLocation)
JGA_LOCKED_GETTER(std::string, getFingerprintStr, mFingerprint)
JGA_LOCKED_GETTER(std::string, getMachineIdStr, mMachineId)
JGA_LOCKED_GETTER(std::string, getVIPsStr, mVIPs)
JGA_LOCKED_GETTER(bool, isLoggedIn, mLoggedIn)
#undef JGA_LOCKED_GETTER

}  // namespace jelvan

int main(int argc, char** argv) {
    const int answered = jelvan::answerWithoutDisplay(argc, argv);
    return answered >= 0 ? answered : wxEntry(argc, argv);
}
