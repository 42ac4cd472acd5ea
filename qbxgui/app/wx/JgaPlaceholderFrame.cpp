// A stand-in for the main window until the real one is wired in: the user's
// name as its title, the buddy list as plain rows, a status line. It
// answers the same interface (JgaMainWindow.h).
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <arpa/inet.h>

#include "JgaMainWindow.h"
#include "JgdWx.h"
#include "JipHIT.h"
#include "JprLog.h"

namespace jelvan {

JgaMainWindow::~JgaMainWindow() = default;

namespace {

std::string vipText(std::uint32_t vipNet) {
    char buf[INET_ADDRSTRLEN] = {0};
    in_addr a{};
    a.s_addr = vipNet;
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

class JgaPlaceholderFrame : public wxFrame, public JgaMainWindow {
public:
    JgaPlaceholderFrame(const std::string& statusText, const JgaAppHooks& hooks)
        : wxFrame(nullptr, wxID_ANY, "Qubrix", wxPoint(100, 100), wxSize(170, 300)), mHooks(hooks) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        mList = new wxListBox(this, wxID_ANY);
        sizer->Add(mList, 1, wxEXPAND);
        SetSizer(sizer);
        CreateStatusBar();
        SetStatusText(jgdWide(statusText));
        Bind(wxEVT_CLOSE_WINDOW, &JgaPlaceholderFrame::onClose, this);
    }

    wxWindow* window() override { return this; }

    void updateBuddyList(const std::shared_ptr<const JcsAmigoList>& list) override {
        mList->Clear();
        if (!list) return;
        for (const JcsAmigo& a : list->refAmigos()) {
            std::string row = a.getKind() == 2 ? "    " + a.refNameStr() : a.refNameStr();
            if (a.getKind() == 2 && a.getVIP() != 0) row += " (" + vipText(a.getVIP()) + ")";
            mList->Append(jgdWide(row));
        }
    }

    void handleOrder(const JuiOrder::Ptr& order) override {
        if (order) SetStatusText(jgdWide(order->refMessage()));
    }
    void startExit() override { SetStatusText("closing ..."); }
    void postStatusText(const std::string& text) override { SetStatusText(jgdWide(text)); }
    void finishExit() override {}
    // The placeholder has neither dialog: the request is only logged.
    void postShowProperties() override { JLOG_INFO("properties asked; no properties dialog yet"); }
    void postShowBuddyServices() override { JLOG_INFO("buddy services asked; no access dialog yet"); }

private:
    void onClose(wxCloseEvent& e) {
        JLOG_DEBUG("main window: close asked");
        // Cancel keeps the window; otherwise the application ends it.
        if (mHooks.requestExit && e.CanVeto()) {
            mHooks.requestExit(true);
            e.Veto();
            return;
        }
        e.Skip();
    }

    JgaAppHooks mHooks;
    wxListBox* mList = nullptr;
};

}  // namespace

JgaMainWindow* jgaCreateMainWindow(const std::string& statusText, const JgaAppHooks& hooks) {
    return new JgaPlaceholderFrame(statusText, hooks);
}

}  // namespace jelvan
