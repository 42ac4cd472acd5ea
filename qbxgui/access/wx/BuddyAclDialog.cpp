/*
 * Lays out the form around a grid that starts without rows or columns, and sets the grid's look
 * but no contents. JelvanBuddyAclDialog supplies the table, renderer and editor afterwards, then
 * fits the window to the result. Grid resizing and the three buttons are routed to virtual
 * handlers, bound at the end of the constructor and unbound in the destructor.
 */
#include "BuddyAclDialog.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "JgdAccessConstants.h"

namespace jelvan {

BuddyAclDialog::BuddyAclDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_staticText = new wxStaticText(this, wxID_ANY, _("Manage Incoming App Services:"), wxDefaultPosition,
                                    wxDefaultSize, wxST_NO_AUTORESIZE);
    m_staticText->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Verdana"));
    column->Add(m_staticText, 0, wxALL, 5);

    m_grid = new wxGrid(this, wxID_ANY);
    // CreateGrid comes before the settings that follow because it gives the grid its first, empty
    // table; a derived class puts its own in place with SetTable.
    m_grid->CreateGrid(0, 0);
    m_grid->EnableEditing(true);
    m_grid->EnableGridLines(true);
    m_grid->EnableDragGridSize(false);
    m_grid->SetMargins(0, 0);
    m_grid->EnableDragColMove(false);
    m_grid->EnableDragColSize(true);
    m_grid->SetColLabelSize(kJgdAclColLabelHeight);
    m_grid->SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
    m_grid->AutoSizeRows();
    m_grid->EnableDragRowSize(true);
    m_grid->SetRowLabelSize(kJgdAclRowLabelWidth);
    m_grid->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    // One value for red, green and blue gives a neutral grey.
    m_grid->SetLabelBackgroundColour(wxColour(kJgdAclLabelGrey, kJgdAclLabelGrey, kJgdAclLabelGrey));
    m_grid->SetLabelFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                                wxFONTWEIGHT_NORMAL));
    m_grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
    // Proportion 0 without wxEXPAND leaves the grid at its own size, so a derived class that fills
    // it has to fit the dialog again.
    column->Add(m_grid, 0, wxALL, 5);

    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxFlexGridSizer(1, 4, 0, 0);
    m_buttonApply = new wxButton(this, wxID_ANY, _("Apply"));
    buttons->Add(m_buttonApply, 0, wxALL, 5);
    m_buttonCancel = new wxButton(this, wxID_ANY, _("Cancel"));
    buttons->Add(m_buttonCancel, 0, wxALL, 5);
    m_buttonOk = new wxButton(this, wxID_ANY, _("Ok"));
    buttons->Add(m_buttonOk, 0, wxALL, 5);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);

    SetSizer(column);
    Layout();

    // Row and column resizing share one handler, as both events carry a wxGridSizeEvent.
    m_grid->Bind(wxEVT_GRID_ROW_SIZE, &BuddyAclDialog::OnGridRowColResize, this);
    m_grid->Bind(wxEVT_GRID_COL_SIZE, &BuddyAclDialog::OnGridRowColResize, this);
    m_buttonApply->Bind(wxEVT_BUTTON, &BuddyAclDialog::OnButtonApply, this);
    m_buttonCancel->Bind(wxEVT_BUTTON, &BuddyAclDialog::OnButtonCancel, this);
    m_buttonOk->Bind(wxEVT_BUTTON, &BuddyAclDialog::OnButtonOk, this);
}

BuddyAclDialog::~BuddyAclDialog() {
    // A derived destructor has already run here, so a table it supplied must be detached by then;
    // the grid itself lives until the base class destroys the child windows.
    m_grid->Unbind(wxEVT_GRID_ROW_SIZE, &BuddyAclDialog::OnGridRowColResize, this);
    m_grid->Unbind(wxEVT_GRID_COL_SIZE, &BuddyAclDialog::OnGridRowColResize, this);
    m_buttonApply->Unbind(wxEVT_BUTTON, &BuddyAclDialog::OnButtonApply, this);
    m_buttonCancel->Unbind(wxEVT_BUTTON, &BuddyAclDialog::OnButtonCancel, this);
    m_buttonOk->Unbind(wxEVT_BUTTON, &BuddyAclDialog::OnButtonOk, this);
}

}  // namespace jelvan
