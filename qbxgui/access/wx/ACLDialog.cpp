/*
 * Builds the form's whole widget tree in the constructor and routes its four buttons to virtual
 * handlers, so a derived class changes what a button does by overriding. Each control is a child
 * of its page, each page of the notebook and the notebook of the dialog; wxWidgets deletes them
 * with their parents, and the member pointers merely refer to them. The destructor undoes the
 * bindings while the buttons still exist.
 */
#include "ACLDialog.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statline.h>

namespace jelvan {

namespace {

// The right-aligned "Cancel" and "OK" of a page.
wxBoxSizer* buttonRow(wxWindow* page, wxButton*& cancel, wxButton*& ok) {
    // Both buttons go back through the reference parameters because the caller binds them later.
    // The returned sizer has no owner until the caller adds it to another sizer.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    cancel = new wxButton(page, wxID_ANY, _("Cancel"));
    row->Add(cancel, 0, wxALL, 5);
    ok = new wxButton(page, wxID_ANY, _("OK"));
    row->Add(ok, 0, wxALL, 5);
    return row;
}

wxStaticText* label(wxWindow* parent, const wxString& text) {
    // The style keeps the label's size when its text is changed later.
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
}

}  // namespace

ACLDialog::ACLDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* column = new wxBoxSizer(wxVERTICAL);
    wxStaticText* heading = label(this, _("Edit your access control preferences"));
    heading->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Verdana"));
    column->Add(heading, 0, wxALL, 5);
    column->Add(label(this, _("Decide which buddies have access to your apps:")), 0, wxALL, 5);
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP);

    m_perPanel = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* per = new wxFlexGridSizer(3, 2, 0, 0);
    // Indices count from zero: row 1 holds the two lists and column 1 the apps. Extra height
    // therefore goes to both lists, extra width to the app list alone.
    per->AddGrowableCol(1);
    per->AddGrowableRow(1);
    per->SetFlexibleDirection(wxBOTH);
    per->Add(label(m_perPanel, _("Buddy:")), 0, wxALL, 5);
    per->Add(label(m_perPanel, _("Allow:")), 0, wxALL, 5);
    m_buddyList = new wxListBox(m_perPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                wxLB_SINGLE | wxLB_NEEDED_SB);
    per->Add(m_buddyList, 1, wxEXPAND | wxALL, 5);
    m_perAppList = new wxCheckListBox(m_perPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                      wxLB_NEEDED_SB);
    per->Add(m_perAppList, 1, wxEXPAND | wxALL, 5);
    // An empty cell fills the left of the last row; without it the buttons would land under the
    // buddy list.
    per->Add(0, 0, 1, wxEXPAND, 5);
    per->Add(buttonRow(m_perPanel, m_cancelPer, m_okPer), 0, wxALIGN_RIGHT, 5);
    m_perPanel->SetSizer(per);
    m_notebook->AddPage(m_perPanel, _("Per Buddy"), true);

    m_allPanel = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* all = new wxFlexGridSizer(3, 1, 0, 0);
    // With one column, the rows are label, list and buttons, so growable row 1 is again the list.
    all->AddGrowableCol(0);
    all->AddGrowableRow(1);
    all->SetFlexibleDirection(wxBOTH);
    all->Add(label(m_allPanel, _("Allow:")), 0, wxALL, 5);
    m_allAppList = new wxCheckListBox(m_allPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                      wxLB_NEEDED_SB);
    all->Add(m_allAppList, 1, wxEXPAND | wxALL, 5);
    all->Add(buttonRow(m_allPanel, m_cancelAll, m_okAll), 0, wxALIGN_RIGHT, 5);
    m_allPanel->SetSizer(all);
    m_notebook->AddPage(m_allPanel, _("All Buddies"), false);

    // Proportion 1 gives the notebook all the spare height; the heading, text and line above keep
    // theirs.
    column->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    SetSizer(column);
    Layout();

    // The buttons exist only once both buttonRow calls have run, so binding comes last. Pointers
    // to virtual methods reach the overrides of a derived class.
    m_cancelPer->Bind(wxEVT_BUTTON, &ACLDialog::OnCancelPerButton, this);
    m_okPer->Bind(wxEVT_BUTTON, &ACLDialog::OnOKPerButton, this);
    m_cancelAll->Bind(wxEVT_BUTTON, &ACLDialog::OnCancelAllButton, this);
    m_okAll->Bind(wxEVT_BUTTON, &ACLDialog::OnOKAllButton, this);
}

ACLDialog::~ACLDialog() {
    // Each Unbind repeats the event, method and object of its Bind, which is how wxWidgets finds
    // the entry to remove. The buttons are still alive, as child windows go in the base class
    // destructor.
    m_cancelPer->Unbind(wxEVT_BUTTON, &ACLDialog::OnCancelPerButton, this);
    m_okPer->Unbind(wxEVT_BUTTON, &ACLDialog::OnOKPerButton, this);
    m_cancelAll->Unbind(wxEVT_BUTTON, &ACLDialog::OnCancelAllButton, this);
    m_okAll->Unbind(wxEVT_BUTTON, &ACLDialog::OnOKAllButton, this);
}

}  // namespace jelvan
