// The main window's widgets on a real X server (Xvfb, started by
// run_xvfb.sh): the frame fed by the real front-end proxy, attached to a
// stand-in back end on 127.0.0.1, as the GUI application feeds it; clicks
// with xdotool; screenshots with ImageMagick's import under the output
// folder, whose sizes and pixels prove the windows are drawn; Copy IP read
// back with xclip. No main loop: every wait dispatches the toolkit's events
// (Yield) until its condition holds or its deadline passes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/taskbar.h>
#include <wx/tooltip.h>
#include <wx/weakref.h>

#include "JelvanFrame.h"
#include "JelvanListCtrl.h"
#include "JelvanPanel.h"
#include "JelvanSubFrame.h"
#include "JelvanSystemTray.h"
#include "JfsPxy2B.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"
#include "qbx_test_backend.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using qbxtest::TestBackend;

namespace {

class DriverApp : public wxApp {
public:
    bool OnInit() override {
        wxInitAllImageHandlers();
        return true;
    }
};

const std::string kOut = QBX_XVFB_OUT_DIR;
bool gPrivateRun = false;

// What the GUI application keeps after the log-in.
class Session : public JgmSession {
public:
    explicit Session(std::string user = "alice") : mUser(std::move(user)) {}
    std::string getUsernameStr() const override { return mUser; }
    std::string getLocationStr() const override { return "laptop"; }
    std::string getDomainStr() const override { return "qubrix-default"; }
    bool isLoggedIn() const override { return true; }
    void requestExit() override { ++exitRequests; }
    void showProperties() override { ++properties; }
    void showBuddyServices() override { ++buddyServices; }
    int exitRequests = 0, properties = 0, buddyServices = 0;

private:
    std::string mUser;
};

// Dispatches the toolkit's events until cond holds (true) or the deadline passes.
bool pumpUntil(const std::function<bool()>& cond, int seconds = 30) {
    return jelvan::testsupport::waitFor(
        [&] {
            wxTheApp->Yield(true);
            return cond();
        },
        std::chrono::seconds(seconds));
}

// Runs a shell command while the GUI keeps serving (the clipboard's owner is
// this process); its standard output.
std::string runServing(const std::string& cmd) {
    std::string out;
    std::atomic<bool> done{false};
    std::thread t([&] {
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        done = true;
    });
    pumpUntil([&] { return done.load(); }, 30);
    t.join();
    return out;
}

// A screenshot of the whole screen under the output folder, read back;
// taken again until drawn() holds of it (GTK paints on its frame clock,
// after the calls that cause it; a forced Update() paints a stale layout)
// or the deadline passes.
wxImage screenshot(const std::string& name, const std::function<bool(const wxImage&)>& drawn) {
    const std::string path = kOut + "/" + name + ".png";
    wxImage im;
    pumpUntil(
        [&] {
            wxTheApp->Yield(true);
            std::remove(path.c_str());
            runServing("import -window root '" + path + "' 2>&1");
            im = wxImage();
            return im.LoadFile(path, wxBITMAP_TYPE_PNG) && drawn(im);
        },
        20);
    if (!im.IsOk()) ADD_FAILURE() << "no screenshot " << path;
    return im;
}

wxColour at(const wxImage& im, const wxPoint& p) {
    if (!im.IsOk() || p.x < 0 || p.y < 0 || p.x >= im.GetWidth() || p.y >= im.GetHeight()) return wxColour();
    return wxColour(im.GetRed(p.x, p.y), im.GetGreen(p.x, p.y), im.GetBlue(p.x, p.y));
}

// Whether a pixel of exactly that colour lies in the screen rectangle.
bool hasColour(const wxImage& im, const wxRect& r, const wxColour& c) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            if (at(im, {x, y}) == c) return true;
    return false;
}
// The darkest grey level (min of r, g, b) in the rectangle.
int darkest(const wxImage& im, const wxRect& r) {
    int best = 255;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const wxColour c = at(im, {x, y});
            if (c.IsOk()) best = std::min(best, static_cast<int>(std::min({c.Red(), c.Green(), c.Blue()})));
        }
    return best;
}

// A list row on the screen.
wxRect rowOnScreen(JelvanListCtrl* list, int row) {
    wxRect r;
    list->GetItemRect(row, r);
    const wxPoint p = list->ClientToScreen(r.GetTopLeft());
    return wxRect(p, r.GetSize());
}

void click(const wxPoint& screen) {
    runServing("xdotool mousemove " + std::to_string(screen.x) + " " + std::to_string(screen.y) + " click 1");
}
void clickWindow(wxWindow* w) {
    const wxRect r = w->GetScreenRect();
    click(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
}

JcsHitPtr hitOf(std::uint8_t seed) {
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    return JcsHitPtr(JipHIT::create(b));
}

const std::uint32_t kDeskVip = 0xCB007105;  // 203.0.113.5

std::shared_ptr<JcsAmigoList> buddyList(int carolStatus) {
    auto app = JcsApp::create(hitOf(200), "Remote Desktop");
    JcsAmigoList::Amigos a{
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hitOf(1), "bob", {}, 0),
        JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, hitOf(101), "B\xc3\xbcro", {app}, kDeskVip),
        JcsAmigo(CHUM_OBJ_USER, static_cast<ChumStatusType>(carolStatus), false, hitOf(2), "carol", {}, 0),
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hitOf(3), "alice", {}, 0),
        JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, hitOf(103), "laptop", {}, 0xCB007101),
    };
    return JcsAmigoList::create(a, "203.0.113.1", 0, 0, false, hitOf(3), hitOf(103));
}

// The frame, fed as the GUI application feeds it.
class FrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a private /run the session-info file would be the machine's.
        if (!gPrivateRun) return;
        backend.reset(new TestBackend());
        ASSERT_TRUE(backend->ok());
        ASSERT_EQ(JzfSessInfo::create(backend->port(), "alice", "qubrix-default", "laptop")
                      ->save2File(JzfUtils::srefSessInfoFPathStr()),
                  0);
        // Orders reach the GUI thread as queued calls, as the application's
        // notify function posts them.
        ASSERT_EQ(JfsPxy2B::create(
                      [](const JuiOrder::Ptr& o) { wxTheApp->CallAfter([o] { dispatch(o); }); }, true),
                  0);
        ASSERT_TRUE(qbxtest::waitFor([] { return backend->remoteSubscribers() >= 5; }, std::chrono::seconds(30)));
        backend->doneAttach(std::string(20, '\x07'));
        for (auto st : {QBX_ST_JOINING, QBX_ST_LOGGING_IN, QBX_ST_OPENING_VIF, QBX_ST_PAIRING, QBX_ST_ONLINE}) {
            backend->status(st, st == QBX_ST_ONLINE ? "203.0.113.1" : "");
        }
        ASSERT_TRUE(pumpUntil([] { return loggedIn; }));
        session = std::make_shared<Session>();
        frame = new JelvanFrame("", "203.0.113.1", wxPoint(100, 100), wxSize(170, 300), session,
                                JgmProxyRequests::create());
        frame->Show(true);
        frame->Raise();
        ASSERT_TRUE(pumpUntil([] { return frame->IsShownOnScreen(); }));
    }
    static void TearDownTestSuite() {
        if (frame) frame->Destroy();
        frame = nullptr;
        wxTheApp->Yield(true);
        if (!gPrivateRun) return;
        JfsPxy2B::shutdown(true);
        backend.reset();
    }
    static void dispatch(const JuiOrder::Ptr& o) {
        switch (o->getCommand()) {
            case JuiOrder::CMD_LOGGED_IN: loggedIn = true; break;
            case JuiOrder::CMD_BUDDY_LIST:
                if (frame) frame->updateBuddyList(JfsPxy2B::getAmigoListPtr());
                break;
            case JuiOrder::CMD_USER_EVENT:
            case JuiOrder::CMD_APP_PROGRESS:
                if (frame) frame->handleOrder(o);
                break;
            default: break;
        }
    }
    static std::unique_ptr<TestBackend> backend;
    static std::shared_ptr<Session> session;
    static JelvanFrame* frame;
    static bool loggedIn;
};
std::unique_ptr<TestBackend> FrameTest::backend;
std::shared_ptr<Session> FrameTest::session;
JelvanFrame* FrameTest::frame = nullptr;
bool FrameTest::loggedIn = false;

#define NEED_PRIVATE_RUN() \
    JPR_SKIP_UNLESS_ROOT();      \
    if (!gPrivateRun) JPR_SKIP_NO_NAMESPACES("a mount namespace for a private /run")

TEST_F(FrameTest, A_BuddyListRowsTextsColoursAndIcons) {
    NEED_PRIVATE_RUN();
    backend->send(buddyList(CHUM_ST_WAITING));
    JelvanListCtrl* list = frame->listCtrl();
    ASSERT_TRUE(pumpUntil([&] { return list->GetItemCount() == 5 && frame->requestDialogs().size() == 1; }));
    const char* texts[] = {"bob", "  B\xc3\xbcro", "carol -- waiting", "alice [laptop]", "  laptop"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->GetItemText(i).utf8_string(), texts[i]) << i;
    EXPECT_EQ(list->GetItemTextColour(2), wxColour(120, 120, 120));
    EXPECT_EQ(list->GetItemTextColour(0), wxColour(0, 0, 0));
    EXPECT_TRUE(pumpUntil([&] { return frame->panel()->refText() == "203.0.113.1"; }));
    EXPECT_EQ(frame->GetSize(), wxSize(170, 300));

    // The request dialog opens over the list; aside for this picture.
    for (const auto& kv : frame->requestDialogs()) kv.second->Move(600, 420);
    const wxImage shot = screenshot("01-main-window", [&](const wxImage& im) {
        return hasColour(im, rowOnScreen(list, 2), wxColour(235, 150, 30));
    });
    ASSERT_TRUE(shot.IsOk());
    const wxRect f = frame->GetScreenRect();
    EXPECT_LE(f.GetRight(), shot.GetWidth());
    // The skin's top left corner and the white middle.
    EXPECT_EQ(at(shot, frame->panel()->ClientToScreen(wxPoint(2, 2))), wxColour(40, 70, 130));
    EXPECT_EQ(at(shot, frame->panel()->ClientToScreen(wxPoint(20, frame->GetClientSize().y - 50))),
              wxColour(200, 215, 235));
    // Status icons: online green in bob's row, pending orange in carol's.
    EXPECT_TRUE(hasColour(shot, rowOnScreen(list, 0), wxColour(40, 170, 60)));
    EXPECT_TRUE(hasColour(shot, rowOnScreen(list, 2), wxColour(235, 150, 30)));
    EXPECT_FALSE(hasColour(shot, rowOnScreen(list, 2), wxColour(40, 170, 60)));
    // Text ink: bob's row reaches black, carol's stays the waiting grey.
    wxRect bobText = rowOnScreen(list, 0), carolText = rowOnScreen(list, 2);
    bobText.x += 20, bobText.width -= 20, carolText.x += 20, carolText.width -= 20;
    EXPECT_LT(darkest(shot, bobText), 60);
    EXPECT_GE(darkest(shot, carolText), 110);
    EXPECT_LE(darkest(shot, carolText), 150);
    // The menu button, built in, centred near the bottom.
    const wxRect mb = frame->menuButton()->GetRect();
    EXPECT_EQ(mb.GetSize(), wxSize(78, 15));
    EXPECT_EQ(mb.y, frame->GetClientSize().y - 47);
}

TEST_F(FrameTest, B_NewBuddyRequestAcceptSendsTheAcceptance) {
    NEED_PRIVATE_RUN();
    ASSERT_EQ(frame->requestDialogs().count("carol"), 1u);
    JelvanNewPALDialog* dlg = frame->requestDialogs().at("carol").get();
    ASSERT_TRUE(pumpUntil([&] { return dlg->IsShownOnScreen(); }));
    EXPECT_EQ(dlg->GetTitle(), "New Buddy Request");
    const wxImage shot = screenshot("02-new-buddy-request", [&](const wxImage& im) {
        return at(im, dlg->ClientToScreen(wxPoint(4, 4))) != wxColour(0, 0, 0);
    });
    ASSERT_TRUE(shot.IsOk());
    // The dialog is drawn: its button area is not one flat colour.
    const wxRect acc = dlg->acceptButton()->GetScreenRect();
    EXPECT_NE(at(shot, acc.GetTopLeft() + wxPoint(3, 3)), at(shot, acc.GetTopLeft() + wxPoint(acc.width / 2,
                                                                                            acc.height / 2 - 1)));
    // Neither a close request nor Escape hides an unanswered request.
    dlg->Close(false);
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    dlg->GetEventHandler()->ProcessEvent(esc);
    wxTheApp->Yield(true);
    EXPECT_TRUE(dlg->IsShown());
    EXPECT_EQ(backend->buddyOps.size(), 0u);
    clickWindow(dlg->acceptButton());
    ASSERT_TRUE(pumpUntil([&] { return backend->buddyOps.size() == 1; }));
    const auto op = backend->buddyOps.at(0);
    EXPECT_EQ(op->getOp(), 2);
    EXPECT_EQ(op->refNameStr(), "carol");
    EXPECT_EQ(op->refCookie(), std::string(20, '\x07'));
    EXPECT_TRUE(pumpUntil([&] { return !dlg->IsShown(); }));
    // Still waiting: the answered dialog stays, hidden, and is not reopened.
    backend->send(buddyList(CHUM_ST_WAITING));
    EXPECT_TRUE(pumpUntil([&] { return frame->listCtrl()->GetItemCount() == 5; }));
    wxTheApp->Yield(true);
    ASSERT_EQ(frame->requestDialogs().size(), 1u);
    EXPECT_FALSE(frame->requestDialogs().at("carol")->IsShown());
    // The other side's answer: carol is a buddy now, the dialog goes.
    backend->send(buddyList(CHUM_ST_ONLINE));
    EXPECT_TRUE(pumpUntil([&] { return frame->requestDialogs().empty(); }));
    EXPECT_EQ(frame->listCtrl()->GetItemText(2).ToStdString(), "carol");
}

TEST_F(FrameTest, B2_TwoRequestsEachAnswerForTheirOwnUser) {
    NEED_PRIVATE_RUN();
    auto list = buddyList(CHUM_ST_ONLINE);
    JcsAmigoList::Amigos a = list->refAmigos();
    a.push_front(JcsAmigo(CHUM_OBJ_USER, CHUM_ST_WAITING, false, hitOf(5), "erin", {}, 0));
    a.push_front(JcsAmigo(CHUM_OBJ_USER, CHUM_ST_WAITING, false, hitOf(4), "dave", {}, 0));
    backend->send(JcsAmigoList::create(a, "203.0.113.1", 0, 0, false, hitOf(3), hitOf(103)));
    ASSERT_TRUE(pumpUntil([&] { return frame->requestDialogs().size() == 2; }));
    JelvanNewPALDialog* erin = frame->requestDialogs().at("erin").get();
    JelvanNewPALDialog* dave = frame->requestDialogs().at("dave").get();
    ASSERT_TRUE(pumpUntil([&] { return erin->IsShownOnScreen() && dave->IsShownOnScreen(); }));
    // Side by side: neither hides the other.
    EXPECT_FALSE(erin->GetScreenRect().Intersects(dave->GetScreenRect()))
        << "dave at " << dave->GetScreenRect().x << "," << dave->GetScreenRect().y << ", erin at "
        << erin->GetScreenRect().x << "," << erin->GetScreenRect().y;
    const wxImage both = screenshot("02b-two-buddy-requests", [&](const wxImage& im) {
        return at(im, dave->ClientToScreen(wxPoint(4, 4))) != wxColour(0, 0, 0) &&
               at(im, erin->ClientToScreen(wxPoint(4, 4))) != wxColour(0, 0, 0);
    });
    EXPECT_TRUE(both.IsOk());
    clickWindow(erin->denyButton());
    ASSERT_TRUE(pumpUntil([&] { return backend->buddyOps.size() == 2; }));
    EXPECT_EQ(backend->buddyOps.at(1)->getOp(), 3);
    EXPECT_EQ(backend->buddyOps.at(1)->refNameStr(), "erin");
    EXPECT_TRUE(frame->requestDialogs().at("dave")->IsShown());
    // Both answered elsewhere: both dialogs go, and the rows are as before.
    backend->send(buddyList(CHUM_ST_ONLINE));
    EXPECT_TRUE(pumpUntil([&] { return frame->requestDialogs().empty() && frame->listCtrl()->GetItemCount() == 5; }));
}

TEST_F(FrameTest, C_MachineRowOpensApplicationsAndRunsTheApp) {
    NEED_PRIVATE_RUN();
    JelvanListCtrl* list = frame->listCtrl();
    const wxRect desk = rowOnScreen(list, 1);
    click(wxPoint(desk.x + desk.width / 2, desk.y + desk.height / 2));
    JelvanSubFrame* sub = frame->subFrame();
    ASSERT_TRUE(pumpUntil([&] { return sub->IsShownOnScreen() && sub->appList()->GetItemCount() == 1; }));
    EXPECT_EQ(frame->getSelectedRow(), 1);
    EXPECT_EQ(sub->GetSize(), wxSize(180, 180));
    EXPECT_EQ(sub->appList()->GetItemText(0).ToStdString(), "Remote Desktop");
    const wxWindow* subPanel = sub->appList()->GetParent();
    // The frame is painted before the list's rows: wait for both, a slow
    // (sanitized) build takes a shot between the two.
    const wxImage shot = screenshot("03-applications", [&](const wxImage& im) {
        return at(im, subPanel->ClientToScreen(wxPoint(1, 1))) == wxColour(90, 100, 115) &&
               hasColour(im, rowOnScreen(sub->appList(), 0), wxColour(60, 100, 170));
    });
    ASSERT_TRUE(shot.IsOk());
    // The sub panel's frame in slate grey.
    EXPECT_EQ(at(shot, subPanel->ClientToScreen(wxPoint(1, 1))), wxColour(90, 100, 115));
    EXPECT_TRUE(hasColour(shot, rowOnScreen(sub->appList(), 0), wxColour(60, 100, 170)));

    const wxRect app = rowOnScreen(sub->appList(), 0);
    click(wxPoint(app.x + app.width / 2, app.y + app.height / 2));
    ASSERT_TRUE(pumpUntil([&] { return backend->runApps.size() == 1; }));
    const auto run = backend->runApps.at(0);
    EXPECT_TRUE(jcsSameHIT(run->refAppTypeIdPtr(), hitOf(200)));
    EXPECT_TRUE(jcsSameHIT(run->refUserHITPtr(), hitOf(1)));
    EXPECT_TRUE(jcsSameHIT(run->refMachineHITPtr(), hitOf(101)));
    EXPECT_TRUE(pumpUntil([&] { return !sub->IsShown(); }));
    // The same machine again reopens the window; the same app runs again.
    click(wxPoint(desk.x + desk.width / 2, desk.y + desk.height / 2));
    ASSERT_TRUE(pumpUntil([&] { return sub->IsShownOnScreen(); }));
    const wxRect app2 = rowOnScreen(sub->appList(), 0);
    click(wxPoint(app2.x + app2.width / 2, app2.y + app2.height / 2));
    EXPECT_TRUE(pumpUntil([&] { return backend->runApps.size() == 2; }));
    EXPECT_TRUE(pumpUntil([&] { return !sub->IsShown(); }));
}

// The windows X shows at the top of its tree (a tooltip is one of them).
std::set<unsigned long> visibleTops() {
    std::set<unsigned long> ids;
    std::istringstream in(runServing("xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null"));
    for (unsigned long id = 0; in >> id;) ids.insert(id);
    return ids;
}

// The machine row's tooltip, shown while the pointer rests on the row, goes
// when a click opens "Applications" there: it would lie over the window.
TEST_F(FrameTest, C2_TheMachineRowsTooltipGoesWhenItsApplicationsOpen) {
    NEED_PRIVATE_RUN();
    backend->send(buddyList(CHUM_ST_ONLINE));
    JelvanListCtrl* list = frame->listCtrl();
    ASSERT_TRUE(pumpUntil([&] { return list->GetItemCount() == 5; }));
    JelvanSubFrame* sub = frame->subFrame();
    ASSERT_TRUE(pumpUntil([&] { return !sub->IsShown(); }));
    // From another row (a row clicked last keeps its tooltip off until the pointer leaves it).
    const wxRect bob = rowOnScreen(list, 0);
    runServing("xdotool mousemove " + std::to_string(bob.x + bob.width / 2) + " " +
               std::to_string(bob.y + bob.height / 2));
    const std::set<unsigned long> before = visibleTops();
    const wxRect desk = rowOnScreen(list, 1);
    const wxPoint at(desk.x + desk.width / 2, desk.y + desk.height / 2);
    // Rests there (a pixel to and fro: an XTest motion is now and then not
    // delivered) until the tooltip, a window of its own, shows.
    std::set<unsigned long> tips;
    int i = 0;
    ASSERT_TRUE(jelvan::testsupport::waitFor(
        [&] {
            runServing("xdotool mousemove " + std::to_string(at.x + i++ % 2) + " " + std::to_string(at.y));
            pumpUntil(
                [&] {
                    tips.clear();
                    for (unsigned long id : visibleTops())
                        if (before.count(id) == 0) tips.insert(id);
                    return !tips.empty();
                },
                2);
            return !tips.empty();
        },
        std::chrono::seconds(30)))
        << "no tooltip over the machine row";
    runServing("xdotool click 1");
    ASSERT_TRUE(pumpUntil([&] { return sub->IsShownOnScreen(); }));
    EXPECT_TRUE(pumpUntil([&] {
        const std::set<unsigned long> now = visibleTops();
        for (unsigned long id : tips)
            if (now.count(id) != 0) return false;
        return true;
    }))
        << "the tooltip stays over the applications window";
    // Nor does it come back there: the clicked row has no tooltip until the pointer leaves it.
    EXPECT_TRUE(list->rowsWindow()->GetToolTipText().empty())
        << "the clicked row's tooltip is still armed: " << list->rowsWindow()->GetToolTipText().utf8_string();
    screenshot("03b-applications-without-tooltip", [](const wxImage&) { return true; });
    sub->Hide();
    ASSERT_TRUE(pumpUntil([&] { return !sub->IsShown(); }));
}

TEST_F(FrameTest, D_ProgressOpensStepsAndCancels) {
    NEED_PRIVATE_RUN();
    backend->event(QBX_ST_ONLINE, 8, "k1::Remote Desktop with bob", {"0::Waiting for bob's approval"}, 8, 77);
    JelvanAppProgressDialog* dlg = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        dlg = frame->progMgr()->findDialog("k1");
        return dlg && dlg->IsShownOnScreen();
    }));
    EXPECT_EQ(dlg->gaugeValue(), 5);
    EXPECT_EQ(dlg->titleText(), "Remote Desktop with bob");
    EXPECT_EQ(dlg->messageText(), "Waiting for bob's approval");
    EXPECT_TRUE(dlg->cancelShown());
    backend->event(QBX_ST_ONLINE, 8, "k1::", {"40::Connecting"}, 0, 78);
    ASSERT_TRUE(pumpUntil([&] { return backend->doneEvents.size() == 1; }));
    EXPECT_EQ(static_cast<std::uint32_t>(backend->doneEvents.at(0)->refCBInfo().getCode()), 0x90000001u);
    EXPECT_EQ(backend->doneEvents.at(0)->refCBInfo().getEventId(), 78);
    EXPECT_EQ(dlg->gaugeValue(), 40);
    // The gauge drawn at 40 %: filled at a third of its width, not at four fifths.
    const wxRect g = dlg->gaugeRect();
    const auto filledTo40 = [&](const wxImage& im) {
        const int y = g.y + g.height / 2;
        const wxColour start = at(im, {g.x + g.width / 20, y});
        return at(im, {g.x + g.width * 3 / 10, y}) == start && at(im, {g.x + g.width * 4 / 5, y}) != start;
    };
    const wxImage shot = screenshot("04-progress", filledTo40);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_TRUE(filledTo40(shot)) << g.x << "," << g.y << " " << g.width << "x" << g.height << " "
                                  << at(shot, {g.x + g.width / 20, g.y + g.height / 2}).GetAsString().ToStdString()
                                  << at(shot, {g.x + g.width * 3 / 10, g.y + g.height / 2}).GetAsString().ToStdString();
    EXPECT_EQ(dlg->GetSize().x, 440);
    clickWindow(dlg->cancelButton());
    ASSERT_TRUE(pumpUntil([&] { return backend->doneEvents.size() == 2; }));
    EXPECT_EQ(static_cast<std::uint32_t>(backend->doneEvents.at(1)->refCBInfo().getCode()), 0x90000002u);
    EXPECT_EQ(backend->doneEvents.at(1)->refCBInfo().getEventId(), 77);
    EXPECT_TRUE(pumpUntil([&] { return frame->progMgr()->findDialog("k1") == nullptr; }));
    // An update for a progress nobody shows: a logged drop, answered.
    JprLogCapture log;
    backend->event(QBX_ST_ONLINE, 8, "k1::", {"60::late"}, 0, 79);
    ASSERT_TRUE(pumpUntil([&] { return backend->doneEvents.size() == 3; }));
    EXPECT_EQ(static_cast<std::uint32_t>(backend->doneEvents.at(2)->refCBInfo().getCode()), 0x80000006u);
    EXPECT_TRUE(log.contains("updating non-exist Progress Dialog: k1 60-pct"));
}

TEST_F(FrameTest, D2_NoticesGoToTheCaptionQuestionsAreAnswered) {
    NEED_PRIVATE_RUN();
    backend->event(QBX_ST_ONLINE, 3, "Qubrix Message", {"bob is online"}, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return frame->panel()->refText() == "bob is online"; }));
    // A question: the native Yes/No box, answered No from the keyboard.
    std::atomic<bool> pressed{false};
    std::thread presser([&] {
        const int rc = std::system(
            "timeout 30 xdotool search --sync --onlyvisible --name '^Remote Desktop Request$' "
            "windowfocus --sync key --delay 100 alt+n >/dev/null 2>&1");
        pressed = rc == 0;
    });
    backend->event(QBX_ST_ONLINE, 3, "Remote Desktop Request", {"May bob see your screen?"}, 6, 91);
    const bool answered = pumpUntil([&] { return backend->doneEvents.size() >= 4; }, 40);
    presser.join();
    EXPECT_TRUE(pressed.load());
    ASSERT_TRUE(answered);
    EXPECT_EQ(static_cast<std::uint32_t>(backend->doneEvents.at(3)->refCBInfo().getCode()), 4u);
    EXPECT_EQ(backend->doneEvents.at(3)->refCBInfo().getEventId(), 91);
}

TEST_F(FrameTest, E_CopyIpPutsTheDottedVipOnTheClipboard) {
    NEED_PRIVATE_RUN();
    ASSERT_EQ(frame->getSelectedRow(), 1);
    wxCommandEvent copy(wxEVT_MENU, 3);
    frame->GetEventHandler()->ProcessEvent(copy);
    EXPECT_EQ(runServing("xclip -o -selection clipboard"), "203.0.113.5");
    // A pal row copies nothing.
    EXPECT_FALSE(frame->copyIpOfRow(0));
    EXPECT_EQ(runServing("xclip -o -selection clipboard"), "203.0.113.5");
}

TEST_F(FrameTest, E2_RemoveOnAMachineRowRemovesItsOwnerAndAddInvitesInLowerCase) {
    NEED_PRIVATE_RUN();
    ASSERT_EQ(frame->getSelectedRow(), 1);
    const std::size_t before = backend->buddyOps.size();
    wxCommandEvent remove(wxEVT_MENU, 4);
    frame->GetEventHandler()->ProcessEvent(remove);
    ASSERT_TRUE(pumpUntil([&] { return backend->buddyOps.size() == before + 1; }));
    EXPECT_EQ(backend->buddyOps.at(before)->getOp(), 4);
    EXPECT_EQ(backend->buddyOps.at(before)->refNameStr(), "bob");
    // Add a Buddy: the name typed into the modal entry, sent in lower case.
    std::atomic<bool> typed{false};
    std::thread typist([&] {
        typed = std::system("timeout 30 xdotool search --sync --onlyvisible --name '^Add a Buddy$' "
                            "windowfocus --sync type --delay 50 'DaVe' >/dev/null 2>&1") == 0 &&
                std::system("xdotool key --delay 100 Return >/dev/null 2>&1") == 0;
    });
    wxCommandEvent add(wxEVT_MENU, 0);
    frame->GetEventHandler()->ProcessEvent(add);
    typist.join();
    EXPECT_TRUE(typed.load());
    ASSERT_TRUE(pumpUntil([&] { return backend->buddyOps.size() == before + 2; }));
    EXPECT_EQ(backend->buddyOps.at(before + 1)->getOp(), 1);
    EXPECT_EQ(backend->buddyOps.at(before + 1)->refNameStr(), "dave");
}

TEST_F(FrameTest, F_UnknownBuddiesAndBadListsAreDrops) {
    NEED_PRIVATE_RUN();
    std::string name, vip, palName;
    JcsHitPtr palHIT;
    JprLogCapture log;
    EXPECT_EQ(frame->listCtrl()->findBuddyInfo(hitOf(250), name, vip, palHIT, palName), -1);
    EXPECT_EQ(frame->listCtrl()->findBuddyName(JcsHitPtr(), name), -1);
    frame->updateBuddyList(nullptr);
    EXPECT_TRUE(log.contains("empty buddy list dropped"));
    // A list that starts with a machine: shown, and its lookups refused.
    JcsAmigoList::Amigos stray{JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, hitOf(9), "stray", {}, 1)};
    backend->send(JcsAmigoList::create(stray, "", 0, 0, false, hitOf(3), hitOf(103)));
    ASSERT_TRUE(pumpUntil([&] { return frame->listCtrl()->GetItemCount() == 1; }));
    EXPECT_FALSE(frame->copyIpOfRow(0));
    EXPECT_TRUE(log.contains("misaligned Pal/Buddy List order (stray,2, @0)"));
}

TEST_F(FrameTest, F2_TooltipAndCursorOverRows) {
    NEED_PRIVATE_RUN();
    backend->send(buddyList(CHUM_ST_ONLINE));
    JelvanListCtrl* list = frame->listCtrl();
    ASSERT_TRUE(pumpUntil([&] { return list->GetItemCount() == 5; }));
    wxWindow* rows = list->rowsWindow();
    // The texts are the test; a shown tooltip popup would take the pointer's
    // next motion under Xvfb.
    wxToolTip::Enable(false);
    // Moves the pointer there (a pixel to and fro, again and again: an
    // XTest motion is now and then not delivered) until cond holds.
    const auto hoverUntil = [&](const wxPoint& p, const std::function<bool()>& cond) {
        int i = 0;
        return jelvan::testsupport::waitFor(
            [&] {
                runServing("xdotool mousemove " + std::to_string(p.x + i++ % 2) + " " + std::to_string(p.y));
                return pumpUntil(cond, 1);
            },
            std::chrono::seconds(30));
    };
    const wxRect machineRow = rowOnScreen(list, 1);
    EXPECT_TRUE(hoverUntil(wxPoint(machineRow.x + 40, machineRow.y + machineRow.height / 2), [&] {
        return rows->GetToolTipText().utf8_string() ==
               "B\xc3\xbcro.bob.qubrix-default\n[203.0.113.5]\n'click' for applications";
    }));
    EXPECT_TRUE(list->isPointerOverRow());
    const wxRect palRow = rowOnScreen(list, 0);
    EXPECT_TRUE(hoverUntil(wxPoint(palRow.x + 40, palRow.y + palRow.height / 2),
                           [&] { return rows->GetToolTipText().empty(); }));
    EXPECT_TRUE(list->isPointerOverRow());
    const wxRect below = rowOnScreen(list, 4);
    EXPECT_TRUE(hoverUntil(wxPoint(below.x + 40, below.GetBottom() + 40), [&] { return !list->isPointerOverRow(); }));
    EXPECT_TRUE(rows->GetToolTipText().empty());
    wxToolTip::Enable(true);
}

TEST_F(FrameTest, F3_DraggingTheSkinMovesAndResizesTheWindow) {
    NEED_PRIVATE_RUN();
    const auto drag = [&](const wxPoint& from, const wxPoint& to) {
        // Pauses between the steps: the press must reach the panel (and its
        // grab) before the pointer moves on.
        runServing("xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                   " sleep 0.2 mousedown 1 sleep 0.2 mousemove -- " + std::to_string(to.x) + " " +
                   std::to_string(to.y) + " sleep 0.2 mouseup 1");
    };
    JelvanPanel* panel = frame->panel();
    const wxPoint start = frame->GetPosition();
    const wxPoint grab = panel->ClientToScreen(wxPoint(60, 8));
    drag(grab, grab + wxPoint(30, 20));
    EXPECT_TRUE(pumpUntil([&] { return frame->GetPosition() == start + wxPoint(30, 20); }));
    EXPECT_FALSE(panel->isMoving());
    const wxSize size = frame->GetSize();
    const wxSize c = panel->GetSize();
    const wxPoint corner = panel->ClientToScreen(wxPoint(c.x - 4, c.y - 4));
    drag(corner, corner + wxPoint(40, 30));
    EXPECT_TRUE(pumpUntil([&] { return frame->GetSize() == size + wxSize(40, 30); }));
    const wxPoint corner2 = panel->ClientToScreen(wxPoint(panel->GetSize().x - 4, panel->GetSize().y - 4));
    drag(corner2, corner2 - wxPoint(400, 400));
    EXPECT_TRUE(pumpUntil([&] { return frame->GetSize() == wxSize(100, 100); }));
    frame->SetSize(170, 300);
    EXPECT_TRUE(pumpUntil([&] { return frame->GetSize() == wxSize(170, 300); }));
}

TEST_F(FrameTest, F4_StoredGeometryIsRestoredOrReplacedWhenOffTheDisplay) {
    NEED_PRIVATE_RUN();
    wxConfigBase* cfg = wxConfigBase::Get(false);
    ASSERT_NE(cfg, nullptr);
    const int displayW = wxGetDisplaySize().x;
    struct Case {
        long x, y;
        wxPoint expected;
    };
    const Case cases[] = {{-5, 150, {100, 150}}, {displayW, 160, {100, 160}}, {300, 200, {300, 200}}};
    for (const auto& k : cases) {
        cfg->Write("x", k.x);
        cfg->Write("y", k.y);
        cfg->Write("width", 200L);
        cfg->Write("height", 320L);
        auto* other = new JelvanFrame("", "", wxPoint(100, 100), wxSize(170, 300), session, nullptr);
        EXPECT_EQ(other->GetPosition(), k.expected) << k.x;
        EXPECT_EQ(other->GetSize(), wxSize(200, 320)) << k.x;
        other->Destroy();
        wxTheApp->Yield(true);
    }
    // The running window's place is written back as it moves.
    frame->Move(110, 105);
    EXPECT_TRUE(pumpUntil([&] { return cfg->ReadLong("x", 0) == 110 && cfg->ReadLong("y", 0) == 105; }));
}

TEST_F(FrameTest, G_GeometryIsStoredAndCloseAsksTheApplication) {
    NEED_PRIVATE_RUN();
    frame->SetSize(220, 340);
    ASSERT_TRUE(pumpUntil([&] { return frame->GetSize() == wxSize(220, 340); }));
    wxConfigBase* cfg = wxConfigBase::Get(false);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->ReadLong("width", 0), 220);
    EXPECT_EQ(cfg->ReadLong("height", 0), 340);
    const JgmRect in = jgmInnerRect(frame->GetClientSize().x, frame->GetClientSize().y, frame->panel()->borders());
    EXPECT_EQ(frame->listCtrl()->GetRect(), wxRect(in.x, in.y, in.w, in.h));
    // The close box asks the application; the window stays.
    frame->Close(false);
    wxTheApp->Yield(true);
    EXPECT_EQ(session->exitRequests, 1);
    EXPECT_TRUE(frame->IsShown());
    frame->postShowProperties();
    frame->postShowBuddyServices();
    EXPECT_TRUE(pumpUntil([&] { return session->properties == 1 && session->buddyServices == 1; }));
    // No tray under Xvfb: the minimise button leaves the window iconised
    // but not hidden, so the task list still brings it back.
    EXPECT_FALSE(frame->tray()->isInstalled());
    frame->subFrame()->Show(true);
    wxCommandEvent minimise(wxEVT_BUTTON, 2);
    frame->GetEventHandler()->ProcessEvent(minimise);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->subFrame()->IsShown());
    frame->showFromTray();
    EXPECT_TRUE(pumpUntil([&] { return !frame->IsIconized(); }));
    frame->startExit();
    EXPECT_TRUE(pumpUntil([&] { return frame->panel()->refText() == "closing ..."; }));
}

// A program beside the driver on its display, ended (by its pid) with the holder.
class Beside {
public:
    explicit Beside(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Beside() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGTERM);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    bool running() const { return mPid > 0 && ::waitpid(mPid, nullptr, WNOHANG) == 0; }

private:
    pid_t mPid = -1;
};

// The first number of a command's output (a window id), 0 when none.
unsigned long firstNumber(const std::string& out) {
    return std::strtoul(out.c_str(), nullptr, 10);
}

// The tray icon under a real tray host (trayer, an XEmbed system tray):
// each of its menu's four items and the double click, as the user reaches
// them with the pointer and the keyboard, and what each does to the window.
TEST_F(FrameTest, H_TrayMenuAndDoubleClick) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/trayer", "trayer");
    Beside trayer({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "24",
                   "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent", "false"});
    ASSERT_TRUE(pumpUntil([] { return wxTaskBarIcon::IsAvailable(); })) << "no tray on the display";
    auto traySession = std::make_shared<Session>("trayuser");
    // Over the other test's window, where raising it shows.
    auto* f = new JelvanFrame("", "tray", wxPoint(100, 100), wxSize(170, 300), traySession, nullptr);
    f->Show(true);
    ASSERT_TRUE(pumpUntil([&] { return f->IsShownOnScreen() && f->tray()->isInstalled(); }));
    const unsigned long frameId =
        firstNumber(runServing("xdotool search --sync --onlyvisible --name '^trayuser$' 2>/dev/null"));
    ASSERT_NE(frameId, 0u);
    // The tray host's panel holds the one icon: its middle is the icon's.
    int iconX = 0, iconY = 0;
    ASSERT_TRUE(pumpUntil([&] {
        const std::string geo = runServing(
            "w=$(xdotool search --onlyvisible --classname '^panel$' | head -n 1); "
            "[ -n \"$w\" ] && xdotool getwindowgeometry --shell \"$w\"");
        int x = -1, y = -1, w = 0, h = 0;
        for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
            const std::size_t at = geo.find(std::string("\n") + key);
            const int v = at == std::string::npos ? -1 : std::atoi(geo.c_str() + at + 1 + std::strlen(key));
            if (key[0] == 'X') x = v; else if (key[0] == 'Y') y = v; else if (key[0] == 'W') w = v; else h = v;
        }
        iconX = x + w / 2;
        iconY = y + h / 2;
        return x >= 0 && y >= 0 && w >= 16 && h >= 16;
    }));
    const std::string at = std::to_string(iconX) + " " + std::to_string(iconY);
    // Right click on the icon, wait for its menu (one more window on the
    // screen), then the item: Down as often as its place (the menu opens
    // with nothing highlighted), Return. The menu runs its own loop inside
    // the toolkit's: everything after the click happens in this command.
    const auto pick = [&](int place) {
        std::string downs;
        for (int i = 0; i <= place; ++i) downs += " Down";
        runServing("n() { xdotool search --onlyvisible --maxdepth 1 '' 2>/dev/null | wc -l; }; before=$(n); "
                   "xdotool mousemove " + at + " click 3; i=0; "
                   "while [ \"$(n)\" -le \"$before\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; "
                   "xdotool key --delay 100" + downs + " Return");
    };
    const auto hide = [&] {
        // The minimise button: with a tray the window goes into it.
        wxCommandEvent minimise(wxEVT_BUTTON, 2);
        f->GetEventHandler()->ProcessEvent(minimise);
        return pumpUntil([&] { return !f->IsShown(); });
    };
    // In front and with the focus: nothing above it on the screen, and the
    // X focus on it.
    const auto inFront = [&] {
        const std::string tops = runServing("xwininfo -root -children");
        const std::size_t mine = tops.find(wxString::Format("0x%lx ", frameId).ToStdString());
        const std::size_t other = tops.find("\"alice\"");
        const unsigned long focus = firstNumber(runServing("xdotool getwindowfocus 2>/dev/null"));
        return f->IsShown() && !f->IsIconized() && mine != std::string::npos &&
               (other == std::string::npos || mine < other) && focus == frameId;
    };

    ASSERT_TRUE(hide());
    EXPECT_FALSE(f->IsShownOnScreen());
    pick(0);  // "&Show Buddy List"
    EXPECT_TRUE(pumpUntil(inFront)) << "the window is back in front with the focus";
    pick(1);  // "&Properties"
    EXPECT_TRUE(pumpUntil([&] { return traySession->properties == 1; }));
    pick(2);  // "&Buddy Services"
    EXPECT_TRUE(pumpUntil([&] { return traySession->buddyServices == 1; }));
    pick(3);  // "E&xit": the application's exit question
    EXPECT_TRUE(pumpUntil([&] { return traySession->exitRequests == 1; }));
    EXPECT_EQ(traySession->properties, 1);
    EXPECT_EQ(traySession->buddyServices, 1);

    // A double click on the icon brings the window back too.
    ASSERT_TRUE(hide());
    runServing("xdotool mousemove " + at + " click --repeat 2 --delay 80 1");
    EXPECT_TRUE(pumpUntil(inFront)) << "the double click shows the window in front with the focus";
    EXPECT_EQ(traySession->exitRequests, 1) << "nothing else was asked";
    EXPECT_TRUE(trayer.running());

    f->Destroy();
    wxTheApp->Yield(true);
}

// The first window id a command prints (xdotool search), as text; empty when none.
std::string windowId(const std::string& pattern) {
    std::istringstream in(runServing("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null"));
    std::string id;
    in >> id;
    return id;
}

// A desktop's close button: wmctrl asks the window manager, which sends the
// window WM_DELETE_WINDOW.
bool wmClose(const std::string& id) {
    return !id.empty() && runServing("wmctrl -i -c " + id + " && echo sent") == "sent\n";
}

// Counts the close requests a window gets before its own handler sees them.
struct CloseSeen {
    explicit CloseSeen(wxWindow* w) {
        w->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
            ++count;
            e.Skip();
        });
    }
    int count = 0;
};

// A real window manager (openbox) up on the display, as wmctrl finds it.
#define NEED_WINDOW_MANAGER()                                    \
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/openbox", "openbox");    \
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/wmctrl", "wmctrl");      \
    Beside wm({"/usr/bin/openbox", "--sm-disable"});             \
    ASSERT_TRUE(pumpUntil([] { return runServing("wmctrl -m >/dev/null 2>&1 && echo up") == "up\n"; })) \
        << "the window manager did not come up"

// A progress window the back end opens for id (code 8: the request may be
// cancelled), once it is on the screen, and mapped where the window manager
// put it (the toolkit counts it shown before that on a busy machine); null
// when it did not come. One progress window at a time.
JelvanAppProgressDialog* openProgress(TestBackend& backend, JelvanFrame* frame, const std::string& id,
                                      std::uint32_t code, std::int32_t eventId) {
    backend.event(QBX_ST_ONLINE, 8, id + "::Remote Desktop with bob", {"0::Waiting for bob's approval"}, code,
                  eventId);
    JelvanAppProgressDialog* prog = nullptr;
    const bool shown = pumpUntil([&] {
        prog = frame->progMgr()->findDialog(id);
        return prog && prog->IsShownOnScreen() && !windowId("^Qubrix App Service Progress$").empty();
    });
    return shown ? prog : nullptr;
}

// After the user's cancel of progress id (answered: the answers before it):
// the opening event answered as cancelled, the window gone.
void expectCancelled(TestBackend& backend, JelvanFrame* frame, const std::string& id, std::int32_t eventId,
                     std::size_t answered) {
    ASSERT_TRUE(pumpUntil([&] { return backend.doneEvents.size() == answered + 1; })) << "not cancelled";
    EXPECT_EQ(static_cast<std::uint32_t>(backend.doneEvents.at(answered)->refCBInfo().getCode()), 0x90000002u);
    EXPECT_EQ(backend.doneEvents.at(answered)->refCBInfo().getEventId(), eventId);
    EXPECT_TRUE(pumpUntil([&] { return frame->progMgr()->findDialog(id) == nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return windowId("^Qubrix App Service Progress$").empty(); }));
}

// Every window of the main window under a real window manager (openbox),
// closed as a desktop's close button closes it: "Applications" hides as its
// own close box hides it (kept for the next machine row, so a click on a
// row afterwards finds it), and so does Escape; a progress window's close is
// its Cancel; an unanswered buddy request stays; the About box ends; the
// main window's close asks the application. Screenshots show what is drawn.
TEST_F(FrameTest, I_TheWindowManagersCloseIsEachWindowsOwnClose) {
    NEED_PRIVATE_RUN();
    NEED_WINDOW_MANAGER();
    backend->send(buddyList(CHUM_ST_ONLINE));
    JelvanListCtrl* list = frame->listCtrl();
    ASSERT_TRUE(pumpUntil([&] { return list->GetItemCount() == 5 && frame->requestDialogs().empty(); }));
    frame->Raise();
    const auto clickRow = [&](int row) {
        const wxRect r = rowOnScreen(list, row);
        click(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
    };
    wxWeakRef<JelvanSubFrame> sub(frame->subFrame());
    ASSERT_TRUE(sub);
    // bob's row first: the machine row is then picked anew.
    const auto openApps = [&] {
        clickRow(0);
        pumpUntil([&] { return frame->getSelectedRow() == 0; }, 10);
        clickRow(1);
        return pumpUntil([&] { return sub && sub->IsShownOnScreen() && frame->getSelectedRow() == 1; });
    };
    const auto slate = wxColour(90, 100, 115);

    // "Applications" closed by the window manager, then a click on another row.
    ASSERT_TRUE(openApps());
    const wxPoint corner = sub->appList()->GetParent()->ClientToScreen(wxPoint(1, 1));
    ASSERT_TRUE(screenshot("05-wm-applications", [&](const wxImage& im) { return at(im, corner) == slate; }).IsOk());
    ASSERT_TRUE(wmClose(windowId("^Applications$")));
    ASSERT_TRUE(pumpUntil([&] { return !sub || !sub->IsShown(); }));
    // Whatever the toolkit would delete at idle goes now.
    wxTheApp->ProcessIdle();
    wxTheApp->Yield(true);
    ASSERT_TRUE(sub) << "the window manager's close destroyed the applications window";
    clickRow(0);
    EXPECT_TRUE(pumpUntil([&] { return frame->getSelectedRow() == 0; }));
    const wxPoint skin = frame->panel()->ClientToScreen(wxPoint(2, 2));
    const wxImage gone = screenshot("06-wm-applications-closed", [&](const wxImage& im) {
        return at(im, corner) != slate && at(im, skin) == wxColour(40, 70, 130);
    });
    EXPECT_NE(at(gone, corner), slate) << "Applications still drawn";
    EXPECT_EQ(at(gone, skin), wxColour(40, 70, 130)) << "the main window is drawn";
    // The same window opens again for the machine row.
    ASSERT_TRUE(openApps()) << "no applications window after the close";
    EXPECT_TRUE(screenshot("07-wm-applications-again", [&](const wxImage& im) { return at(im, corner) == slate; })
                    .IsOk());

    // Escape in "Applications" hides it, with the keyboard where the window manager put it.
    const std::string appsId = windowId("^Applications$");
    ASSERT_FALSE(appsId.empty());
    runServing("xdotool windowactivate --sync " + appsId + " key Escape 2>&1");
    EXPECT_TRUE(pumpUntil([&] { return !sub || !sub->IsShown(); })) << "Escape left Applications open";
    ASSERT_TRUE(sub);

    // A progress window: the close is its Cancel, answered to the opening event.
    ASSERT_NE(openProgress(*backend, frame, "k9", 8, 90), nullptr);
    const std::size_t answered = backend->doneEvents.size();
    ASSERT_TRUE(wmClose(windowId("^Qubrix App Service Progress$")));
    expectCancelled(*backend, frame, "k9", 90, answered);

    // An unanswered buddy request: only Accept and Deny end it.
    backend->send(buddyList(CHUM_ST_WAITING));
    ASSERT_TRUE(pumpUntil([&] { return frame->requestDialogs().count("carol") == 1; }));
    JelvanNewPALDialog* request = frame->requestDialogs().at("carol").get();
    ASSERT_TRUE(pumpUntil([&] { return request->IsShownOnScreen(); }));
    CloseSeen asked(request);
    ASSERT_TRUE(wmClose(windowId("^New Buddy Request$")));
    ASSERT_TRUE(pumpUntil([&] { return asked.count == 1; }));
    wxTheApp->ProcessIdle();
    wxTheApp->Yield(true);
    ASSERT_EQ(frame->requestDialogs().count("carol"), 1u);
    EXPECT_TRUE(request->IsShown()) << "a window manager's close hid an unanswered request";
    clickWindow(request->denyButton());
    ASSERT_TRUE(pumpUntil([&] { return !request->IsShown(); }));
    backend->send(buddyList(CHUM_ST_ONLINE));
    ASSERT_TRUE(pumpUntil([&] { return frame->requestDialogs().empty(); }));

    // The About box, modal: closed by the window manager while it runs.
    std::atomic<int> aboutClosed{-1};
    std::atomic<bool> closerDone{false};
    std::thread closer([&] {
        aboutClosed = std::system(
            "w=$(timeout 30 xdotool search --sync --onlyvisible --name '^About Qubrix$' | head -n 1); "
                        "[ -n \"$w\" ] && wmctrl -i -c \"$w\" || exit 1; i=0; "
            "while xdotool search --onlyvisible --name '^About Qubrix$' >/dev/null 2>&1; do "
            "  i=$((i+1)); [ $i -lt 100 ] || { xdotool key --window \"$w\" Return; exit 2; }; sleep 0.1; done");
        closerDone = true;
    });
    wxCommandEvent about(wxEVT_MENU, jgm::ID_ABOUT);
    frame->GetEventHandler()->ProcessEvent(about);
    // The box goes from the screen as the toolkit runs on.
    pumpUntil([&] { return closerDone.load(); }, 40);
    closer.join();
    EXPECT_EQ(aboutClosed.load(), 0) << "the About box stayed after the window manager's close";

    // The main window's own close asks the application, and the window stays.
    const int exits = session->exitRequests;
    CloseSeen mainAsked(frame);
    ASSERT_TRUE(wmClose(windowId("^alice$")));
    ASSERT_TRUE(pumpUntil([&] { return mainAsked.count == 1; }));
    EXPECT_EQ(session->exitRequests, exits + 1);
    EXPECT_TRUE(frame->IsShown());
    // The rows still answer clicks.
    ASSERT_TRUE(openApps());
    sub->Hide();
    ASSERT_TRUE(pumpUntil([&] { return !sub->IsShown(); }));
}

// Escape in a progress window, with the keyboard where the window manager
// put it, is its Cancel: the opening event answered as cancelled and the
// window gone. A window without Cancel (the request cannot be cancelled)
// stays, unanswered, and still takes its progress.
TEST_F(FrameTest, J_EscapeInAProgressWindowIsItsCancel) {
    NEED_PRIVATE_RUN();
    NEED_WINDOW_MANAGER();
    JelvanAppProgressDialog* prog = openProgress(*backend, frame, "k10", 8, 100);
    ASSERT_NE(prog, nullptr);
    ASSERT_TRUE(prog->cancelShown());
    std::size_t answered = backend->doneEvents.size();
    const std::string id = windowId("^Qubrix App Service Progress$");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(runServing("xdotool windowactivate --sync " + id + " key Escape && echo sent"), "sent\n");
    expectCancelled(*backend, frame, "k10", 100, answered);

    // No Cancel: Escape asks the window to close, which it refuses. Such a
    // window has nothing that takes the keyboard, so the key is handed to it
    // as the toolkit hands it on.
    prog = openProgress(*backend, frame, "k11", 0, 101);
    ASSERT_NE(prog, nullptr);
    ASSERT_FALSE(prog->cancelShown());
    CloseSeen asked(prog);
    answered = backend->doneEvents.size();
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    prog->GetEventHandler()->ProcessEvent(esc);
    EXPECT_EQ(asked.count, 1) << "Escape is no close request";
    wxTheApp->ProcessIdle();
    wxTheApp->Yield(true);
    EXPECT_EQ(frame->progMgr()->findDialog("k11"), prog) << "Escape ended a window without Cancel";
    EXPECT_EQ(backend->doneEvents.size(), answered);
    backend->event(QBX_ST_ONLINE, 8, "k11::", {"100::Connected"}, 0, 102);
    ASSERT_TRUE(pumpUntil([&] { return backend->doneEvents.size() == answered + 2; }));
    EXPECT_EQ(static_cast<std::uint32_t>(backend->doneEvents.at(answered)->refCBInfo().getCode()), 0x90000001u);
    EXPECT_EQ(static_cast<std::uint32_t>(backend->doneEvents.at(answered + 1)->refCBInfo().getCode()), 0x90000000u);
    EXPECT_EQ(backend->doneEvents.at(answered + 1)->refCBInfo().getEventId(), 101);
    EXPECT_TRUE(pumpUntil([&] { return frame->progMgr()->findDialog("k11") == nullptr; }));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread (GTK starts some): a /run of our own for the
    // session-info file.
    gPrivateRun = qbxtest::privateRun();
    ::setenv("HOME", JprTestDir::fresh("home").c_str(), 1);
    ::mkdir(kOut.c_str(), 0755);
    if (!std::getenv("DISPLAY")) {
        std::printf("skipped: no DISPLAY (run under Xvfb: run_xvfb.sh)\n");
        return 77;
    }
    // A failed toolkit check is a test failure, never a dialog that waits.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE() << "wx assert " << file << ":" << line << " " << func << ": " << cond << " " << msg;
    });
    wxApp::SetInstance(new DriverApp);
    // run_xvfb.sh started the display and saw it answer: a toolkit that cannot
    // open it is a failure, not a skip.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        const char* display = std::getenv("DISPLAY");
        std::printf("the toolkit cannot open the display (DISPLAY=%s)\n", display ? display : "");
        return 1;
    }
    // The geometry keys go to a file of the output folder.
    const std::string cfgPath = kOut + "/qubrix-gui.cfg";
    std::remove(cfgPath.c_str());
    wxConfigBase::Set(new wxFileConfig("qubrix-gui", "", cfgPath, "", wxCONFIG_USE_LOCAL_FILE));
    const int rc = RUN_ALL_TESTS();
    delete wxConfigBase::Set(nullptr);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
