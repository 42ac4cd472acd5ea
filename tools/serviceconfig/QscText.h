#pragma once
// qubrix-service-config's command table and texts, apart from the program so
// that tests read them without running it.
#include <string>

namespace qbxsvc {

// The longest user name, location or password the tool accepts: the
// prompt's line and the record's encryption buffer hold no more.
constexpr std::size_t kMaxFieldBytes = 255;
constexpr const char* kDefaultLocation = "MyComputer";
constexpr const char* kAdminGroup = "qubrix";
// The setting that names the network a log-in goes to, as qubrix-cli start
// reads it: the default user is recorded for that network.
constexpr const char* kNetworkSetting = "QUBRIX_NETWORK";

enum class Command { Unknown, Install, Uninstall, Status, SetUser, ResetUser, ShowUser, CheckPass };

struct CommandRule {
    Command command;
    int minCount;  // the command and its arguments
    int maxCount;
    bool changesSystem;  // only root or the admin group
};

CommandRule ruleOf(const std::string& name);
bool countAllowed(const CommandRule& rule, int count);

std::string usageText();
std::string badArgumentText();
std::string unknownCommandText(const std::string& name);
std::string wrongCountText(int count);
std::string insufficientPrivilegeText(const std::string& exePath);
std::string notAdminText();
std::string unsafeProgramDirText(const std::string& dir);
// Empty when the text may be a user name or location; else why not.
std::string fieldProblem(const std::string& what, const std::string& text);
// The network the default user logs in to: the one the setting names (as
// qubrix-cli start takes it), else the built-in one.
std::string networkOf(const std::string& named, const std::string& builtIn);
// Empty when the text may name a network: one folder of the networks'
// directory, which the daemon only opens for a plain name (letters, digits,
// '.', '-', '_'; not "." or ".."); else why not.
std::string networkProblem(const std::string& network);
std::string statusText(bool on);
std::string showUserText(const std::string& domain, const std::string& location, const std::string& user,
                         const std::string& path);

}  // namespace qbxsvc
