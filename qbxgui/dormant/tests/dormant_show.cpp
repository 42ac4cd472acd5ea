// Test hook: shows one of the components that nothing in qubrix-gui opens,
// so that the tests can look at it and drive it. Not installed.
//
//   qbxgui_dormant_show NAME [--url URL] [--ca FILE] [--dir DIR] [--twice]
//
// NAME: update, update-frame, incoming, server-prompt, manage-servers,
// new-app, app-properties, setup, web-shared, browse-shared. What the user
// did is printed on standard output, one "NAME: ..." line, when the
// component ends.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/wizard.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "IncomingForms.h"
#include "JelvanAppPropertiesDialog.h"
#include "JelvanNewAppWizard.h"
#include "JelvanSetupWizard.h"
#include "JelvanUpdateDialog.h"
#include "JgdWx.h"
#include "JipHIT.h"
#include "JpgEvents.h"
#include "JprLog.h"
#include "SharedFilesForms.h"
#include "UpdateForms.h"

namespace jelvan {
namespace {

// Shows one wxWidgets component chosen by name and reports what became of it as lines on standard
// output. main() turns the command line into Options, hands them to ShowApp and starts the
// toolkit; OnInit() only queues run(), which builds the component once events are being handled.
// Modal components print their result after the modal call returns and then end the main loop,
// whereas the frame and the incoming request outlive run(). Meanwhile FilterEvent() prints
// activations and wizard page changes, so that a driver can wait for a line before it sends input.
struct Options {
    std::string name, url, ca, dir;
    bool twice = false;
};

// Flushes after each line: with standard output sent to a file, the text would otherwise sit in
// the buffer and a waiting reader would not see it in time.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The brackets keep an empty entry visible as [] and show blanks at either end of a text.
std::string quoted(const std::string& s) { return "[" + s + "]"; }

class ShowApp : public wxApp {
public:
    explicit ShowApp(Options o) : mOpt(std::move(o)) {}

    bool OnInit() override {
        JprLog::instance().setSend2StdErr(true);
        // Queued rather than called here, because run() ends with ExitMainLoop() in several
        // branches, and that needs a main loop that is already running.
        CallAfter([this] { run(); });
        return true;
    }

    // Tells the tests when a window takes keys ("active: TITLE"), and the
    // wizards' pages as they change ("NAME: page=N").
    int FilterEvent(wxEvent& e) override {
        // The type is compared first, which is what makes the static_cast valid. Deactivation is
        // not reported.
        if (e.GetEventType() == wxEVT_ACTIVATE && static_cast<wxActivateEvent&>(e).GetActive()) {
            auto* w = dynamic_cast<wxTopLevelWindow*>(e.GetEventObject());
            if (w != nullptr) say("active: " + jgdNarrow(w->GetTitle()));
        } else if (e.GetEventType() == wxEVT_WIZARD_PAGE_CHANGED) {
            const wxWizardPage* page = static_cast<wxWizardEvent&>(e).GetPage();
            // The number comes from the page's place in the chain: a page with no next one prints
            // 1, any other page, or none, prints 0. This is enough for two pages; a middle page of
            // a longer wizard would print 0 as well.
            say(mOpt.name + ": page=" + std::string(page != nullptr && page->GetNext() == nullptr ? "1" : "0"));
        }
        // Event_Skip lets the event go on to its normal handlers; another value would end its
        // processing here.
        return Event_Skip;
    }

private:
    void run() {
        const std::string& n = mOpt.name;
        if (n == "update") {
            auto* d = new JelvanUpdateDialog(nullptr, wxID_ANY, "Qubrix v9.9.9 is ready to download.", mOpt.url);
            // An empty option means it was not given, and the dialog then keeps its own setting.
            // Both setters have to run before ShowModal().
            if (!mOpt.dir.empty()) d->setTargetDir(mOpt.dir);
            if (!mOpt.ca.empty()) d->setCaFile(mOpt.ca);
            const int r = d->ShowModal();
            // Any return code besides OK and Cancel is printed as failed. The dialog is asked for
            // its error before Destroy().
            say("update: end=" + std::string(r == wxID_OK ? "ok" : r == wxID_CANCEL ? "cancel" : "failed") +
                " error=" + quoted(d->lastError()));
            d->Destroy();
            ExitMainLoop();
        } else if (n == "update-frame") {
            (new UpdateFrame(nullptr, wxID_ANY, "Update Available", wxDefaultPosition, wxDefaultSize,
                             wxDEFAULT_FRAME_STYLE))
                ->Show();
        } else if (n == "incoming") {
            showIncoming();
        } else if (n == "server-prompt") {
            modal(new ServerPromptDialog(nullptr, wxID_ANY, "Incoming Request Action", wxDefaultPosition,
                                         wxDefaultSize, wxDEFAULT_DIALOG_STYLE));
        } else if (n == "manage-servers") {
            modal(new ManageServersDialog(nullptr, wxID_ANY, "Manage Incoming Request Actions", wxDefaultPosition,
                                          wxSize(420, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
        } else if (n == "new-app") {
            auto* w = new JelvanNewAppWizard(nullptr);
            w->showWizard(true);
            // The entries are printed after a cancel too, so finished=0 can still come with a
            // name.
            std::string line = "new-app: finished=" + std::to_string(w->finished() ? 1 : 0) +
                               " name=" + quoted(w->getNameStr()) + " path=" + quoted(w->getPathStr()) +
                               " args=" + quoted(w->getArgsStr());
            std::vector<std::string> argv;
            std::string why;
            if (w->finished() && jgxExpandAppArgs(w->getArgsStr(), 0x0A000002u, argv, why)) {
                line += " argv=";
                for (const std::string& a : argv) line += quoted(a);
            }
            say(line);
            ExitMainLoop();
        } else if (n == "app-properties") {
            auto* d = new JelvanAppPropertiesDialog(nullptr, 0);
            d->ShowModal();
            // isSaved() is read here and once more for "again", to show whether the first read
            // used the flag up. The separate variable fixes which read comes first.
            const bool saved = d->isSaved();
            say("app-properties: saved=" + std::to_string(saved ? 1 : 0) + " again=" +
                std::to_string(d->isSaved() ? 1 : 0) + " name=" + quoted(d->getAppNameStr()) +
                " path=" + quoted(d->getAppPathStr()));
            d->Destroy();
            ExitMainLoop();
        } else if (n == "setup") {
            auto* w = new JelvanSetupWizard(nullptr);
            const bool done = w->runWizard();
            say("setup: finished=" + std::to_string(done ? 1 : 0));
            w->Destroy();
            ExitMainLoop();
        } else if (n == "web-shared") {
            modal(new WebSharedDialog(nullptr, wxID_ANY, "Find Shared Files", wxDefaultPosition, wxSize(480, 360),
                                      wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
        } else if (n == "browse-shared") {
            modal(new BrowseSharedDialog(nullptr, wxID_ANY, "Browse Shared Files", wxDefaultPosition,
                                         wxSize(480, 360), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
        } else {
            say("unknown component: " + n);
            ExitMainLoop();
        }
    }

    // For dialogs that have no result to print: the "closed" line tells only that ShowModal()
    // returned.
    void modal(wxDialog* d) {
        d->ShowModal();
        say(mOpt.name + ": closed");
        d->Destroy();
        ExitMainLoop();
    }

    // Through the plug-in framework: a handler and one (or two) incoming
    // events, each with its own buddy and HIT.
    void showIncoming() {
        // Kept in a member because the answer arrives after this function may have returned; a
        // local pointer would release the handler too early.
        mHandler = JpgEvtHandler::create();
        auto cb = std::make_shared<JpgAnswerCallback>(
            [this](bool accepted, bool answered, std::shared_ptr<const JipHIT> hit, int code) {
                say("incoming: accepted=" + std::to_string(accepted ? 1 : 0) + " answered=" +
                    std::to_string(answered ? 1 : 0) + " code=" + std::to_string(code) +
                    " hit=" + (hit ? to_string(*hit) : std::string("none")));
                // Releasing the handler is put off until the callback has returned, since the
                // handler's own code may still be on the call stack.
                CallAfter([this] {
                    mHandler.reset();
                    ExitMainLoop();
                });
            });
        // Each request gets a HIT of one repeated letter, so the printed line tells which of them
        // was answered.
        auto hitA = std::make_shared<const JipHIT>(std::string(32, 'A'));
        JpgIncomingEvent first("alice", "Remote Desktop", hitA, cb);
        mHandler->ProcessEvent(first);
        if (mOpt.twice) {
            auto hitB = std::make_shared<const JipHIT>(std::string(32, 'B'));
            // The escape byte in the name makes this a peer text that has to be cleaned before it
            // is shown.
            JpgIncomingEvent second("bob\x1b[2J", "Proxy Browser", hitB, cb);
            mHandler->ProcessEvent(second);
        }
    }

    Options mOpt;
    std::shared_ptr<JpgEvtHandler> mHandler;
};

}  // namespace
}  // namespace jelvan

int main(int argc, char** argv) {
    jelvan::Options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: qbxgui_dormant_show NAME [--url URL] [--ca FILE] [--dir DIR] [--twice]\n");
        return 2;
    }
    o.name = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--twice") {
            o.twice = true;
        } else if (i + 1 < argc && (a == "--url" || a == "--ca" || a == "--dir")) {
            (a == "--url" ? o.url : a == "--ca" ? o.ca : o.dir) = argv[++i];
        } else {
            // Also reached by an option that takes a value but stands last, such as a closing
            // "--url".
            std::fprintf(stderr, "unknown option: %s\n", a.c_str());
            return 2;
        }
    }
    // The toolkit's own reason, should it fail to start, goes to standard error.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Must come before wxEntryStart(), which otherwise finds no ShowApp to initialise.
    wxApp::SetInstance(new jelvan::ShowApp(o));
    // Without a display there is nothing to show: say so and end, rather than
    // build windows on a toolkit that never started.
    if (!wxEntryStart(argc, argv)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "qbxgui_dormant_show: the toolkit cannot open the display (DISPLAY=%s)\n",
                     display ? display : "");
        return 1;
    }
    // Stays 1 if OnInit() returns false, as the event loop is then not entered.
    int rc = 1;
    if (wxTheApp->CallOnInit()) rc = wxTheApp->OnRun();
    wxTheApp->OnExit();
    // Comes last because wxTheApp must not be used after it.
    wxEntryCleanup();
    return rc;
}
