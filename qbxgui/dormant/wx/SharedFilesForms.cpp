/*
 * Builds two dialogs out of wx controls and sizers and connects no events. Both constructors take
 * the heading rows and an empty notebook from addHeading(), fill the notebook with two pages and
 * finish with jgxLayoutForm(). That call has to come last, because it measures the sizer's
 * contents to decide how large the dialog must be. Controls belong to their parent windows, and
 * sizers to the window or sizer they are put in, so nothing is freed here.
 */
#include "SharedFilesForms.h"

#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statline.h>
#include <wx/textctrl.h>

#include "JgxFormLayout.h"

namespace jelvan {

namespace {

// The rows both forms start with; the notebook they end with.
wxNotebook* addHeading(wxDialog* d, wxBoxSizer* top) {
    // The dialog is the parent of these controls; their place comes from the order in which they
    // are added to top.
    auto* title = new wxStaticText(d, wxID_ANY, _("Find shared files and folders from your buddies"),
                                   wxDefaultPosition, wxDefaultSize, 0, "staticText");
    title->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Verdana"));
    top->Add(title, 0, wxALL, 5);
    top->Add(new wxStaticText(d, wxID_ANY, _("Browse or search for shared files:"), wxDefaultPosition, wxDefaultSize,
                              0, "staticText"),
             0, wxALL, 5);
    top->Add(new wxStaticLine(d, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
             wxEXPAND | wxALL, 5);
    auto* book = new wxNotebook(d, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP, "notebook");
    // Proportion 1 gives the notebook the height left over by the rows above, which are added with
    // 0.
    top->Add(book, 1, wxEXPAND | wxALL, 5);
    return book;
}

// Takes its size from wxNORMAL_FONT, where the title above has a fixed 10 points.
wxFont boldFont() {
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
}

// Makes a panel filled by one HTML window. The panel must be a child of the notebook for AddPage()
// to take it; adding it, with the tab's text, is left to the caller.
wxPanel* htmlPage(wxNotebook* book) {
    auto* panel = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(new wxHtmlWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "htmlWindow"), 1,
           wxEXPAND | wxALL, 5);
    panel->SetSizer(s);
    s->Fit(panel);
    return panel;
}

}  // namespace

WebSharedDialog::WebSharedDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxNotebook* book = addHeading(this, top);
    // True selects this page, so the dialog opens on it.
    book->AddPage(htmlPage(book), _("Browse for Files"), true);
    book->AddPage(htmlPage(book), _("Search for Files"), false);
    jgxLayoutForm(this, top);
}

BrowseSharedDialog::BrowseSharedDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxNotebook* book = addHeading(this, top);

    auto* browse = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    // Filled row by row in the order of Add(): the two labels go in row 0, the two lists in row 1.
    auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
    // Counted from zero, so spare width goes to the right column and spare height to the lists'
    // row: the file list grows both ways, the buddy list just in height.
    grid->AddGrowableCol(1);
    grid->AddGrowableRow(1);
    grid->SetFlexibleDirection(wxBOTH);
    const auto boldLabel = [browse, grid](const wxString& text) {
        auto* l = new wxStaticText(browse, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
        l->SetFont(boldFont());
        grid->Add(l, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    };
    boldLabel(_("Browse by Buddy:"));
    boldLabel(_("Available Shared Files/Folders:"));
    auto* buddies = new wxListCtrl(browse, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_LIST,
                                   wxDefaultValidator, "listCtrl");
    // At least 140 wide, since its column does not grow; -1 sets no least height.
    buddies->SetMinSize(wxSize(140, -1));
    grid->Add(buddies, 1, wxEXPAND | wxALL, 5);
    grid->Add(new wxListCtrl(browse, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VRULES,
                             wxDefaultValidator, "listCtrl"),
              1, wxEXPAND | wxALL, 5);
    browse->SetSizer(grid);
    grid->Fit(browse);
    book->AddPage(browse, _("Browse"), true);

    auto* search = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* col = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxFlexGridSizer(1, 3, 0, 0);
    // The text field's column takes the spare width; label and button keep theirs.
    row->AddGrowableCol(1);
    row->SetFlexibleDirection(wxBOTH);
    auto* label = new wxStaticText(search, wxID_ANY, _("Search for Files:"), wxDefaultPosition, wxDefaultSize, 0,
                                   "staticText");
    label->SetFont(boldFont());
    row->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(new wxTextCtrl(search, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                            "text"),
             1, wxEXPAND | wxALL, 5);
    row->Add(new wxButton(search, wxID_ANY, _("Search"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                          "button"),
             1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    col->Add(row, 0, wxEXPAND);
    col->Add(new wxStaticLine(search, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
             wxEXPAND | wxALL, 5);
    // Proportion 1 in a column of zeros: the list takes the height left below the search row and
    // the line.
    col->Add(new wxListCtrl(search, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VRULES,
                            wxDefaultValidator, "listCtrl"),
             1, wxEXPAND | wxALL, 5);
    search->SetSizer(col);
    book->AddPage(search, _("Search"), false);

    jgxLayoutForm(this, top);
}

}  // namespace jelvan
