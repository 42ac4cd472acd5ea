/*
 * Decides how a back-end order is shown, which buttons a question gets and which code answers it,
 * and holds a few small decisions of the window. Every function is free of state and depends only
 * on its arguments.
 */
#include "JgmOrderRoute.h"

#include <cctype>

namespace jelvan {

JgmRoute jgmRouteOrder(const JuiOrder* order) {
    if (!order) return JgmRoute::None;
    // Tested first, so a progress order never becomes a message box, whatever its category or
    // answer code.
    if (order->getCommand() == JuiOrder::CMD_APP_PROGRESS) return JgmRoute::Progress;
    if (order->getCategory() > 3 || order->getAnswerCode() != EAC_NONE) return JgmRoute::MessageBox;
    return JgmRoute::StatusText;
}

JgmButtons jgmButtonsFor(std::uint32_t answerCode) {
    if (answerCode == 6) return JgmButtons::YesNo;
    if (answerCode == 8) return JgmButtons::CancelOnly;
    return JgmButtons::Ok;
}

EventAnswerCode jgmAnswerFor(JgmPressed pressed) {
    switch (pressed) {
        case JgmPressed::Ok: return EAC_DONE;
        // The same number 8 selects the lone Cancel button in jgmButtonsFor().
        case JgmPressed::Cancel: return static_cast<EventAnswerCode>(8);
        case JgmPressed::Yes: return EAC_ALLOW;
        case JgmPressed::No: return EAC_DENY;
        default: return EAC_NONE;
    }
}

std::string jgmInviteName(const std::string& entered) {
    std::string out = entered;
    for (char& c : out) {
        // tolower() is undefined for negative values other than EOF, which a plain char can hold,
        // hence the unsigned byte.
        const unsigned char u = static_cast<unsigned char>(c);
        // Only ASCII letters: the "C" locale's rule, whatever the GUI's locale is.
        if (u < 0x80) c = static_cast<char>(std::tolower(u));
    }
    return out;
}

std::string jgmAboutText(const std::string& version) { return "Qubrix" + std::string("(TM) Version ") + version; }

JgmSelectAction jgmSelectAction(bool rightDown, bool lookupOk, const std::string& buddyName,
                                const std::string& vip, const std::string& palName) {
    // Comes before the name checks, so a failed lookup hides the window even when the names are
    // empty.
    if (rightDown || !lookupOk) return JgmSelectAction::HideApps;
    if (buddyName.empty() || vip.empty() || palName.empty()) return JgmSelectAction::Stop;
    return JgmSelectAction::ShowApps;
}

}  // namespace jelvan
