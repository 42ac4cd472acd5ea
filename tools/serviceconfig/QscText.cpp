/*
 * Holds the command rules and builds the tool's messages as plain strings, with no input, output
 * or system calls, so the results depend on the arguments alone. A command name goes through
 * ruleOf to its rule, and countAllowed then tests the number of words against that rule. The
 * functions that check a value return an empty string when it is acceptable and otherwise a
 * finished error message, ready to print. networkProblem builds on fieldProblem and narrows it to
 * names that can serve as one folder.
 */
#include "QscText.h"

#include <sstream>

namespace qbxsvc {

// Looks the name up by exact, case-sensitive comparison. The counts include the command word
// itself: "install USER LOCATION" is 3, the most that install takes, and set-user starts at 2
// because its USER is required. The last member marks the commands kept for root and the admin
// group.
CommandRule ruleOf(const std::string& name) {
    // checkpass changes nothing, but it answers whether a guess is the
    // stored password: only those who may replace it may ask.
    static const struct {
        const char* name;
        CommandRule rule;
    } kRules[] = {
        {"install", {Command::Install, 1, 3, true}},      {"uninstall", {Command::Uninstall, 1, 1, true}},
        {"status", {Command::Status, 1, 2, false}},       {"set-user", {Command::SetUser, 2, 3, true}},
        {"reset-user", {Command::ResetUser, 1, 1, true}}, {"show-user", {Command::ShowUser, 1, 2, false}},
        {"checkpass", {Command::CheckPass, 1, 2, true}},
    };
    for (const auto& r : kRules) {
        if (name == r.name) return r.rule;
    }
    // Both limits are 0, so countAllowed refuses an unknown command for any count that includes
    // the command word. Callers that want the unknown-command message have to look at the command
    // before the count.
    return CommandRule{Command::Unknown, 0, 0, false};
}

// Both ends are included: for set-user, 2 and 3 pass while 1 and 4 do not.
bool countAllowed(const CommandRule& rule, int count) { return count >= rule.minCount && count <= rule.maxCount; }

std::string usageText() {
    return "usage: qubrix-service-config COMMAND [ARGS]\n"
           "                             --version\n"
           "\n"
           "Manage Qubrix Service boot-time behavior & system-default user login info.\n"
           "This program requires administrator privilege to run.\n"
           "\n"
           "list of COMMAND:\n"
           "\n"
           "  * install [USER [LOCATION ]]\n"
           "                       : Set To run & login qubrix automatically at system\n"
           "                         init. time, using system-default user configuration\n"
           "  * uninstall          : Reset to not run qubrix at system init. time.\n"
           "  * status             : list the on/off status of wehter to run qubrix at\n"
           "                         system init. time.\n"
           "\n"
           "  * set-user USER [LOCATION ]\n"
           "                       : Set system-default user configuration file.\n"
           "  * reset-user         : Clear system-default user configuration file.\n"
           "\n"
           "  * show-user          : list saved system-default user configuration file.\n"
           "  * checkpass          : list saved system-default user configuration file,\n"
           "                         and check input password against the one saved.\n"
           "\n"
           "\n";
}

std::string badArgumentText() { return "\n\nBad argument.  See 'qubrix-service-config --help' for usage.\n\n"; }

std::string unknownCommandText(const std::string& name) {
    return "Error: unknown command : " + name + "\n\nSee 'qubrix-service-config --help' for usage.\n\n";
}

// The count is printed as given; for agreement with the rules it should be the one passed to
// countAllowed, command word included.
std::string wrongCountText(int count) {
    return "\nError: Wrong number of arguments: " + std::to_string(count) +
           "\n\nSee 'qubrix-service-config --help' for usage.\n\n";
}

std::string insufficientPrivilegeText(const std::string& exePath) {
    return "Error: Insufficient Privilege.\n\nPlease run:\n\tsudo sh -c 'chown 0:0 " + exePath + " && chmod u+s " +
           exePath + "'\n\n";
}

std::string notAdminText() {
    return std::string("Error: only root or members of group '") + kAdminGroup +
           "' may change the boot-time service or the system-default user.\n";
}

// The wording matches what isRootsAlone tests, owner and write bits of both directory and program,
// and promises that nothing was changed, so it has to be used before the first change.
std::string unsafeProgramDirText(const std::string& dir) {
    return "Error: the program directory '" + dir +
           "' or this program is not root's alone (owner root, writable by nobody else); nothing was changed.\n";
}

// Checks in order of empty, length and content, and returns the first problem found. The message
// names the field through what but never repeats the text, so a value with control characters does
// not reach the terminal. Length is in bytes, not characters: 255 bytes pass, 256 do not, and a
// UTF-8 letter may take several.
std::string fieldProblem(const std::string& what, const std::string& text) {
    if (text.empty()) return "Error: the " + what + " is empty.\n";
    if (text.size() > kMaxFieldBytes)
        return "Error: the " + what + " is longer than " + std::to_string(kMaxFieldBytes) + " bytes.\n";
    // Read as unsigned char on purpose: where char is signed, the bytes of UTF-8 letters from 0x80
    // up would be negative, fall below 0x20 and be refused as control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return "Error: the " + what + " holds a control character.\n";
    }
    return std::string();
}

// An empty setting counts as not set. The chosen name is not checked here; that is the work of
// networkProblem.
std::string networkOf(const std::string& named, const std::string& builtIn) {
    return named.empty() ? builtIn : named;
}

std::string networkProblem(const std::string& network) {
    // Run first, so that an empty name gets its own message, and so that the message at the end,
    // which quotes the name, cannot carry control characters.
    const std::string problem = fieldProblem(std::string("network (") + kNetworkSetting + ")", network);
    if (!problem.empty()) return problem;
    // Both names consist of allowed characters but mean the directory itself and its parent, so
    // the loop below would let them through.
    bool plain = network != "." && network != "..";
    for (char c : network) {
        // Explicit ASCII ranges give the same answer in every locale, which isalnum would not.
        // "lab-2.net" passes; "a/b" fails at the slash and so cannot lead into another folder.
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_');
    }
    if (plain) return std::string();
    return std::string("Error: the network (") + kNetworkSetting + ") '" + network +
           "' is not a plain name (letters, digits, '.', '-' and '_').\n";
}

std::string statusText(bool on) {
    return std::string("Qubrix Service is configured to be '") + (on ? "on" : "off") + "' at computer boot time.\n";
}

std::string showUserText(const std::string& domain, const std::string& location, const std::string& user,
                         const std::string& path) {
    // The values are inserted as they come, without a check; a line break inside one would break
    // the layout of one field per line.
    std::ostringstream out;
    out << "System-Default User Configuration:" << "\n\tNetwork: " << domain << "\n\tLocation: " << location
        << "\n\tUsername: " << user << "\n\t(from file at '" << path << "')\n";
    return out.str();
}

}  // namespace qbxsvc
