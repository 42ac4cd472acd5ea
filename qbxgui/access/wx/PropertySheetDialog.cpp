/*
 * Builds the whole properties form in code and wires its events; it holds no data of its own
 * beyond placeholder texts. The constructor makes the notebook and its three tabs, fits the dialog
 * around them, creates the two copy menus and binds each event to a virtual handler, so a derived
 * class reacts by overriding and not by binding again. The small helpers above it lay out label
 * and value pairs and hand back the value controls, which are kept as members for later filling.
 * The destructor undoes the bindings and deletes the menus.
 */
#include "PropertySheetDialog.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>

#include "JgdAccessConstants.h"

namespace jelvan {

namespace {

const wxString kPlaceholder = "-";
const wxString kPlaceholderHost = "MyComputer";
const wxString kPlaceholderDomain = "qubrix.net";

// Zero rows lets the grid grow as cells are added, two to a row. Spare width goes to column 1, the
// values, while the labels in column 0 keep their natural width.
wxFlexGridSizer* twoColumns() {
    auto* g = new wxFlexGridSizer(0, 2, 5, 10);
    g->SetFlexibleDirection(wxBOTH);
    g->AddGrowableCol(1);
    return g;
}

// A label and its value label in a two-column grid; border 15 around the
// first row of the System tab, 5 around the others.
wxStaticText* addRow(wxWindow* parent, wxFlexGridSizer* g, const wxString& text, const wxString& placeholder,
                     int border, int valueFlags = 0) {
    g->Add(new wxStaticText(parent, wxID_ANY, text), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, border);
    auto* value = new wxStaticText(parent, wxID_ANY, placeholder);
    g->Add(value, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL | valueFlags, border);
    return value;
}

void addLine(wxWindow* parent, wxFlexGridSizer* g) {
    // A separator takes a whole row of two cells: an empty one under the labels, then the line
    // under the values. Without the empty cell the line would land in column 0 and every later
    // label and value would swap columns.
    g->Add(0, 0, 0, 0, 5);
    g->Add(new wxStaticLine(parent, wxID_ANY), 0, wxEXPAND | wxALL, 5);
}

// A tab without the AutoStart buttons still needs a way out: its grid, then
// a "Close" button at the bottom right.
wxButton* withCloseButton(wxPanel* panel, wxFlexGridSizer* grid) {
    // The grid must be a sizer not yet set on the panel: it becomes the upper part of a new
    // column, which is then made the panel's sizer. Its proportion of 1 takes the spare height and
    // so pushes the button to the bottom. The button is returned unbound; the constructor connects
    // it.
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxEXPAND, 0);
    auto* close = new wxButton(panel, wxID_ANY, _("Close"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "button");
    column->Add(close, 0, wxALIGN_RIGHT | wxALL, 5);
    panel->SetSizer(column);
    return close;
}

// Changes only the look and the tooltip; the right click itself is bound at the end of the
// constructor. The control is returned so that the call can wrap addRow.
wxStaticText* linkLike(wxStaticText* value) {
    wxFont f = value->GetFont();
    f.SetWeight(wxFONTWEIGHT_BOLD);
    f.SetUnderlined(true);
    value->SetFont(f);
    value->SetToolTip(_("Right click to copy."));
    return value;
}

// A login profile: user, host and network in an indented grid.
wxBoxSizer* profileGrid(wxWindow* parent, bool withEnabled, wxStaticText** enabled, wxStaticText*& user,
                        wxStaticText*& host, wxStaticText*& network) {
    // The enabled pointer is written only when withEnabled is true, so the caller without that row
    // may pass null. The other three controls are returned through the references in either case.
    // The outer sizer exists only to add the left indent.
    auto* g = twoColumns();
    if (withEnabled) *enabled = addRow(parent, g, _("Enabled:"), kPlaceholder, 2);
    user = addRow(parent, g, _("Username:"), kPlaceholder, 2);
    host = addRow(parent, g, _("Hostname:"), kPlaceholderHost, 2);
    network = addRow(parent, g, _("Network:"), kPlaceholderDomain, 2);
    auto* indent = new wxBoxSizer(wxHORIZONTAL);
    indent->Add(g, 1, wxEXPAND | wxLEFT, kJgdPropsIndentPx);
    return indent;
}

}  // namespace

// The two menu ids are drawn here because both the menu items and the event bindings below use
// them, and the destructor needs the same values again to unbind.
PropertySheetDialog::PropertySheetDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog"), m_copyDNSId(wxNewId()), m_copyVIPId(wxNewId()) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP, "notebook");

    // System.
    m_systemPanel = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* sys = twoColumns();
    m_versionValue = addRow(m_systemPanel, sys, _("Qubrix Version:"), kPlaceholder, 15);
    m_buildValue = addRow(m_systemPanel, sys, _("Qubri Build Info:"), kPlaceholder, 5);
    addLine(m_systemPanel, sys);
    m_myDNSValue = linkLike(addRow(m_systemPanel, sys, _("My Full Hostname:"), kPlaceholder, 5));
    m_myVIPValue = linkLike(addRow(m_systemPanel, sys, _("My Virtual IP Address:"), kPlaceholder, 5));
    m_fingerprintValue = addRow(m_systemPanel, sys, _("My Fingerprint:"), kPlaceholder, 5, wxEXPAND);
    m_machineIdValue = addRow(m_systemPanel, sys, _("My Machine ID:"), kPlaceholder, 5, wxEXPAND);
    addLine(m_systemPanel, sys);
    // The sizer is set on the panel inside this call, after the last row has been added, and the
    // panel owns it from then on.
    m_systemClose = withCloseButton(m_systemPanel, sys);
    m_notebook->AddPage(m_systemPanel, _("System"), false);

    // Account.
    m_accountPanel = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* acc = twoColumns();
    m_accountValue = addRow(m_accountPanel, acc, _("Account ID:"), kPlaceholder, 15);
    addLine(m_accountPanel, acc);
    m_accountClose = withCloseButton(m_accountPanel, acc);
    m_notebook->AddPage(m_accountPanel, _("Account"), false);

    // AutoStart, the tab shown first.
    m_autoStartPanel = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* as = new wxBoxSizer(wxVERTICAL);
    // The group box is a sibling of the controls it frames, as all of them have the panel as
    // parent. It is made before them so that it lies behind them.
    auto* current = new wxStaticBoxSizer(
        new wxStaticBox(m_autoStartPanel, wxID_ANY, _("Current AutoStart Login Profile:"), wxDefaultPosition,
                        wxDefaultSize, 0, "groupBox"),
        wxVERTICAL);
    current->Add(profileGrid(m_autoStartPanel, true, &m_enabledValue, m_autoUserValue, m_autoHostValue,
                             m_autoNetworkValue),
                 0, wxEXPAND);
    as->Add(current, 0, wxEXPAND | wxALL, 10);
    // The controls of this tab are created in the order in which they appear, which is also the
    // order the Tab key follows: check box, link, Apply, Cancel, Close.
    m_checkAutoStart = new wxCheckBox(m_autoStartPanel, wxID_ANY, _("Enable AutoStart-Service to use My Login Profile"),
                                      wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
    as->Add(m_checkAutoStart, 0, wxLEFT | wxTOP, 5);
    auto* what = new wxFlexGridSizer(1, 2, 0, 0);
    // An empty cell 30 pixels wide moves the link to the right, under the text of the check box.
    what->Add(30, 0, 0, 0);
    // A click sends wxEVT_HYPERLINK first; the control opens its URL itself only if the handler
    // skips the event. An override that shows its own help must therefore not call Skip.
    m_whatIsLink = new wxHyperlinkCtrl(m_autoStartPanel, wxID_ANY, _("(What is this?)"), wxEmptyString,
                                       wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
    what->Add(m_whatIsLink, 0, 0, 0);
    as->Add(what, 0, 0, 0);
    auto* buttons = new wxFlexGridSizer(1, 3, 0, 0);
    m_buttonApply = new wxButton(m_autoStartPanel, wxID_ANY, _("Apply"));
    buttons->Add(m_buttonApply, 0, wxALIGN_CENTER | wxALL, 5);
    m_buttonCancel = new wxButton(m_autoStartPanel, wxID_ANY, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    buttons->Add(m_buttonCancel, 0, wxALIGN_CENTER | wxALL, 5);
    // The tab the dialog opens on has the same way out as the others.
    m_autoStartClose = new wxButton(m_autoStartPanel, wxID_ANY, _("Close"), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
    buttons->Add(m_autoStartClose, 0, wxALIGN_CENTER | wxALL, 5);
    as->Add(buttons, 0, wxALIGN_RIGHT, 0);
    auto* mine = new wxStaticBoxSizer(new wxStaticBox(m_autoStartPanel, wxID_ANY, _("My Login Profile:")),
                                      wxVERTICAL);
    mine->Add(profileGrid(m_autoStartPanel, false, nullptr, m_myUserValue, m_myHostValue, m_myNetworkValue), 0,
              wxEXPAND);
    // Proportion 1 gives this box the height left over by the rows above it.
    as->Add(mine, 1, wxEXPAND | wxALL, 10);
    m_autoStartPanel->SetSizer(as);
    // The last argument selects the page, so the dialog opens on AutoStart although it is the
    // third tab.
    m_notebook->AddPage(m_autoStartPanel, _("AutoStart"), true);

    column->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    SetSizer(column);
    Layout();
    // The size is taken from the placeholders, so a derived class that sets longer texts has to
    // fit again.
    column->Fit(this);

    // These menus are attached to no window or menu bar, so nothing else deletes them; the
    // destructor does.
    m_myDNSMenu = new wxMenu();
    m_myDNSMenu->Append(m_copyDNSId, _("Copy"));
    m_myVIPMenu = new wxMenu();
    m_myVIPMenu->Append(m_copyVIPId, _("Copy"));

    // Binding a pointer to a virtual method still calls the override of the derived class when the
    // event arrives.
    Bind(wxEVT_CLOSE_WINDOW, &PropertySheetDialog::OnClose, this);
    Bind(wxEVT_INIT_DIALOG, &PropertySheetDialog::OnInitDialog, this);
    // A choice in a popup menu is a command event that travels up from the label to the dialog, so
    // it can be caught here by its id.
    Bind(wxEVT_MENU, &PropertySheetDialog::OnCopy_myDNSValue, this, m_copyDNSId);
    Bind(wxEVT_MENU, &PropertySheetDialog::OnCopy_myVIPValue, this, m_copyVIPId);
    // Mouse events do not travel up to the parent, so this one and the two right clicks below are
    // bound on the very control they concern.
    m_autoStartPanel->Bind(wxEVT_LEAVE_WINDOW, &PropertySheetDialog::OnLeaveAutoStartTab, this);
    m_checkAutoStart->Bind(wxEVT_CHECKBOX, &PropertySheetDialog::OnCheckAutoStart, this);
    m_whatIsLink->Bind(wxEVT_HYPERLINK, &PropertySheetDialog::OnWhatIsAutoStart, this);
    // The buttons have no fixed ids, so each is bound on the control itself. The three Close
    // buttons share one handler.
    m_buttonApply->Bind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonApply, this);
    m_buttonCancel->Bind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonCancel, this);
    m_systemClose->Bind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonClose, this);
    m_accountClose->Bind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonClose, this);
    m_autoStartClose->Bind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonClose, this);
    m_myDNSValue->Bind(wxEVT_RIGHT_DOWN, &PropertySheetDialog::m_myDNSValueOnContextMenu, this);
    m_myVIPValue->Bind(wxEVT_RIGHT_DOWN, &PropertySheetDialog::m_myVIPValueOnContextMenu, this);
}

// Each Unbind repeats the arguments of its Bind, which is how wxWidgets finds the entry; a new
// binding in the constructor needs its partner here. The child controls are still alive at this
// point, as the wxWindow base destroys them only after this body has run.
PropertySheetDialog::~PropertySheetDialog() {
    Unbind(wxEVT_CLOSE_WINDOW, &PropertySheetDialog::OnClose, this);
    Unbind(wxEVT_INIT_DIALOG, &PropertySheetDialog::OnInitDialog, this);
    Unbind(wxEVT_MENU, &PropertySheetDialog::OnCopy_myDNSValue, this, m_copyDNSId);
    Unbind(wxEVT_MENU, &PropertySheetDialog::OnCopy_myVIPValue, this, m_copyVIPId);
    m_autoStartPanel->Unbind(wxEVT_LEAVE_WINDOW, &PropertySheetDialog::OnLeaveAutoStartTab, this);
    m_checkAutoStart->Unbind(wxEVT_CHECKBOX, &PropertySheetDialog::OnCheckAutoStart, this);
    m_whatIsLink->Unbind(wxEVT_HYPERLINK, &PropertySheetDialog::OnWhatIsAutoStart, this);
    m_buttonApply->Unbind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonApply, this);
    m_buttonCancel->Unbind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonCancel, this);
    m_systemClose->Unbind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonClose, this);
    m_accountClose->Unbind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonClose, this);
    m_autoStartClose->Unbind(wxEVT_BUTTON, &PropertySheetDialog::OnButtonClose, this);
    m_myDNSValue->Unbind(wxEVT_RIGHT_DOWN, &PropertySheetDialog::m_myDNSValueOnContextMenu, this);
    m_myVIPValue->Unbind(wxEVT_RIGHT_DOWN, &PropertySheetDialog::m_myVIPValueOnContextMenu, this);
    delete m_myDNSMenu;
    delete m_myVIPMenu;
}

void PropertySheetDialog::m_myDNSValueOnContextMenu(wxMouseEvent& e) {
    // The event's position is relative to the label, and PopupMenu expects coordinates of the
    // window it is called on, so the menu has to be opened through the label and not through the
    // dialog.
    m_myDNSValue->PopupMenu(m_myDNSMenu, e.GetPosition());
}

void PropertySheetDialog::m_myVIPValueOnContextMenu(wxMouseEvent& e) {
    m_myVIPValue->PopupMenu(m_myVIPMenu, e.GetPosition());
}

}  // namespace jelvan
