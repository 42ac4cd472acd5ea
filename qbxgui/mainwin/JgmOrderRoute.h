#pragma once
// Where the main window sends an order of the back end (commands 4 and 5),
// which buttons a question shows and what answer each button gives; and the
// small decisions of the window's commands. Plain logic, tested headless.
#include <cstdint>
#include <string>

#include "JuiOrder.h"

namespace jelvan {

enum class JgmRoute { None, Progress, MessageBox, StatusText };
JgmRoute jgmRouteOrder(const JuiOrder* order);

enum class JgmButtons { Ok, YesNo, CancelOnly };
JgmButtons jgmButtonsFor(std::uint32_t answerCode);

// The button that ended a message box, in the toolkit's neutral terms.
enum class JgmPressed { Ok, Cancel, Yes, No, Other };
// OK 1, Cancel 8, Yes 2, No 4; anything else 0 (logged by the caller).
EventAnswerCode jgmAnswerFor(JgmPressed pressed);

// The add-buddy entry as the invitation carries it: bytes lower-cased by
// the C library's rules (UTF-8 multi-byte sequences pass unchanged).
std::string jgmInviteName(const std::string& entered);

// "Qubrix(TM) Version v0.60.4".
std::string jgmAboutText(const std::string& version);

// What a selection of a row does with the applications window.
enum class JgmSelectAction { HideApps, ShowApps, Stop };
// rightDown: the right mouse button is down; lookupOk: the row is a machine
// under a pal; names and vip as the lookup gave them.
JgmSelectAction jgmSelectAction(bool rightDown, bool lookupOk, const std::string& buddyName,
                                const std::string& vip, const std::string& palName);

}  // namespace jelvan
