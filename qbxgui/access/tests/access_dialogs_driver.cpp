// The test hook of this folder's dialogs: shows one of them modally on the
// display, fed with stand-in lists, and reports on standard output what it
// did, one line each ("sent 1", "cell <app> <buddy> <policy>", "shows <app>
// <buddy> <policy>", "grid 1", "column 0 WIDTH NEED", "row labels WIDTH
// NEED", "loaded 0", "autostart 2", "page System", "ended"). Nothing in qubrix-gui opens the access-control
// text dialog; this driver is how it is seen.
//
//   qbxaccess_dialogs grid
//   qbxaccess_dialogs grid-again            (the grid, then again before the back end answers)
//   qbxaccess_dialogs grid-narrow           (short app names, a long buddy name)
//   qbxaccess_dialogs grid-empty            (no lists: the empty grid)
//   qbxaccess_dialogs acl-text FILE
//   qbxaccess_dialogs props TOOL [checked|unchecked]
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "JelvanACLDialog.h"
#include "JelvanBuddyAclDialog.h"
#include "JelvanPropertySheetDialog.h"
#include "JprLog.h"
#include "JuiService.h"

using namespace jelvan;

namespace {

JcsHitPtr hit(int seed) {
    std::uint8_t b[16] = {0x20, 0x01, 0x00, 0x10};
    b[15] = static_cast<std::uint8_t>(seed);
    return JipHIT::create(b);
}

void say(const std::string& line) { std::cout << line << std::endl; }

// Where the test clicks: the centre of every button, check box, text and
// grid cell of the shown dialog, relative to its client area's top-left
// corner (the X window that xdotool addresses; a window manager's frame
// lies around it). GTK draws these controls inside the dialog's window, so
// X cannot name them.
void sayPlaces(wxWindow* top, wxWindow* w) {
    const wxPoint origin = top->ClientToScreen(wxPoint(0, 0));
    for (wxWindow* c : w->GetChildren()) {
        const wxPoint p = c->GetScreenPosition() - origin + c->GetSize() / 2;
        const std::string at = " " + std::to_string(p.x) + " " + std::to_string(p.y);
        if (wxButton* b = dynamic_cast<wxButton*>(c)) say("place button " + std::string(b->GetLabel().utf8_str()) + at);
        if (dynamic_cast<wxCheckBox*>(c) != nullptr) say("place check" + at);
        if (wxStaticText* t = dynamic_cast<wxStaticText*>(c)) say("place text " + std::string(t->GetLabel().utf8_str()) + at);
        if (wxGrid* g = dynamic_cast<wxGrid*>(c)) {
            for (int r = 0; r < g->GetNumberRows(); ++r) {
                for (int col = 0; col < g->GetNumberCols(); ++col) {
                    const wxRect cell = g->CellToRect(r, col);
                    const wxPoint q = g->GetGridWindow()->GetScreenPosition() - origin + cell.GetPosition() +
                                      cell.GetSize() / 2;
                    say("place cell " + std::to_string(r) + " " + std::to_string(col) + " " + std::to_string(q.x) +
                        " " + std::to_string(q.y));
                }
            }
        }
        sayPlaces(top, c);
    }
}

// Shows dlg modally, telling the places once it is up, and each tab it turns to.
void runModal(wxDialog& dlg) {
    dlg.Centre(wxBOTH);
    dlg.Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [](wxBookCtrlEvent& e) {
        if (auto* book = dynamic_cast<wxNotebook*>(e.GetEventObject())) {
            say("page " + std::string(book->GetPageText(e.GetSelection()).utf8_str()));
        }
        e.Skip();
    });
    dlg.CallAfter([&dlg] {
        sayPlaces(&dlg, &dlg);
        say("size " + std::to_string(dlg.GetSize().x) + " " + std::to_string(dlg.GetSize().y));
        say("shown");
    });
    dlg.ShowModal();
}

// The grid over the stand-in lists as the program builds it: the back
// end's last list through JgdAclMemory, with the proxy's slot played here
// (Apply puts the list sent in it, as post2updateAclList does). times > 1:
// opened again after each end, before any answer of the back end.
// What each column and the row labels must hold uncut, measured here
// apart from the dialog's own sums: the widest of the label and the three
// policy names, with a few pixels of the cell's margins.
void sayWidths(const JelvanBuddyAclDialog& dlg) {
    wxGrid* g = dlg.grid();
    const auto width = [g](const wxString& text, const wxFont& font) {
        int w = 0, h = 0;
        g->GetTextExtent(text, &w, &h, nullptr, nullptr, &font);
        return w;
    };
    constexpr int kMarginsPx = 8;
    for (int c = 0; c < g->GetNumberCols(); ++c) {
        int need = width(g->GetColLabelValue(c), g->GetLabelFont());
        for (const char* name : {"Ask", "Allowed", "Denied"})
            need = std::max(need, width(name, g->GetDefaultCellFont()));
        say("column " + std::to_string(c) + " " + std::to_string(g->GetColSize(c)) + " " +
            std::to_string(need + kMarginsPx));
    }
    int labels = 0;
    for (int r = 0; r < g->GetNumberRows(); ++r) labels = std::max(labels, width(g->GetRowLabelValue(r), g->GetLabelFont()));
    say("row labels " + std::to_string(g->GetRowLabelSize()) + " " + std::to_string(labels + kMarginsPx));
}

// narrow: short app names and a long buddy name, whose column and label
// widths the grid must make room for.
int showGrid(bool withLists, int times, bool narrow = false) {
    const JcsAmigoList::Amigos amigos = {
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hit(1), narrow ? "bartholomew-the-buddy" : "bob", {}, 0),
        JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, hit(11), "bob-laptop", {}, 0xCB007102),
        JcsAmigo(CHUM_OBJ_USER, CHUM_ST_OFFLINE, false, hit(2), "carol", {}, 0)};
    const JcsAclList::Apps apps = {JcsApp(hit(0x41), narrow ? "RD" : "Remote Desktop"),
                                   JcsApp(hit(0x42), narrow ? "PB" : "Proxy Browser")};
    const JcsAclList::Cells cells = {JcsAclCell(hit(0x41), hit(2), JcsAclCell::POLICY_ALLOWED)};
    std::shared_ptr<const JcsAclList> slot = JcsAclList::create(cells, apps, true);
    for (int run = 1; run <= times; ++run) {
        std::unique_ptr<JgdGridTable> table;
        if (withLists) {
            auto raw = JgdAclTable::createRaw(JcsAmigoList::create(amigos, "", -2, -2, true, hit(99), hit(98)),
                                              JgdAclMemory::instance().pick(slot));
            table = std::make_unique<JgdGridTable>(std::move(raw), [&slot](const JcsAclList::Ptr& list) {
                say("sent " + std::to_string(list->refCells().size()));
                for (const JcsAclCell& c : list->refCells()) {
                    say("cell " + to_string(*c.refATIDPtr()) + " " + to_string(*c.refUidHITPtr()) + " " +
                        std::to_string(c.getPolicy()));
                }
                slot = list;
                return 0;
            });
            // What the grid opens with: every cell that is not "Ask".
            const JgdAclTable& t = table->table();
            for (int r = 0; r < t.GetNumberRows(); ++r) {
                for (int c = 0; c < t.GetNumberCols(); ++c) {
                    if (t.GetValueAsLong(r, c) == JcsAclCell::POLICY_ASK) continue;
                    say("shows " + to_string(*t.refApps()[c].refAppTypeIdPtr()) + " " +
                        to_string(*t.refBuddies()[r].refHITPtr()) + " " + std::to_string(t.GetValueAsLong(r, c)));
                }
            }
        }
        say("grid " + std::to_string(run));
        JelvanBuddyAclDialog dlg(nullptr, 0, std::move(table));
        sayWidths(dlg);
        runModal(dlg);
    }
    return 0;
}

int showAclText(const std::string& path) {
    JelvanACLDialog dlg(nullptr, 0, path);
    dlg.SetTitle("Access Control");  // the form's title is empty: the test finds it by this one
    say("loaded " + std::to_string(dlg.loadAclFile()));
    runModal(dlg);
    return 0;
}

int showProps(const std::string& tool, bool installedForMe) {
    JgdPropsInput in;
    in.serviceInstalled = installedForMe;
    if (installedForMe) in.defUser = "alice", in.defLocation = "desk", in.defDomain = "qubrix.example";
    in.fingerprint = "20010010000000000000000000000001";
    in.machineId = "20010010000000000000000000000062";
    in.vip = "203.0.113.7";
    in.user = "alice", in.password = "pw-not-in-args", in.location = "desk", in.domain = "qubrix.example";
    // The tool at the given path, with the decision the program makes (a
    // service of this login counts as installed when the box says so).
    const JgdSvcRunner run = [tool, installedForMe](bool enable, const std::string& user, const std::string& pw,
                                                    const std::string& location, const std::string&) {
        const JuiUtils::QbxSvcOpType op = JuiUtils::chooseQbxSvcOp(enable, installedForMe);
        const int r = op == JuiUtils::kSvcNothing ? 0 : JuiUtils::exec_QbxSvcCfgAt(tool, op, user, pw, location);
        say("autostart " + std::to_string(r));
        return r;
    };
    JelvanPropertySheetDialog dlg(nullptr, 0, in, run);
    runModal(dlg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    JprLog::instance().setSend2StdErr(true);
    JprLog::instance().setLogLevel(JLL_DEBUG);
    // The toolkit's own reason, should it fail to start, goes to standard error.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new wxApp);
    // The toolkit sees only the program's name: its own parser would refuse our words.
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        const char* display = std::getenv("DISPLAY");
        std::cerr << "no display (DISPLAY=" << (display ? display : "") << ")\n";
        return 77;
    }
    int r = 2;
    if (what == "grid" || what == "grid-empty" || what == "grid-again" || what == "grid-narrow") {
        r = showGrid(what != "grid-empty", what == "grid-again" ? 2 : 1, what == "grid-narrow");
    } else if (what == "acl-text" && argc > 2) {
        r = showAclText(argv[2]);
    } else if (what == "props" && argc > 2) {
        r = showProps(argv[2], argc > 3 && std::string(argv[3]) == "installed");
    } else {
        std::cerr << "usage: qbxaccess_dialogs grid|grid-again|grid-narrow|grid-empty|acl-text FILE|props TOOL [installed]\n";
    }
    say("ended");
    wxTheApp->OnExit();
    wxEntryCleanup();
    return r;
}
