#pragma once
// The texts of qubrix-cli that do not depend on a run: the usage, the
// replies made of orders, and the buddy list.
#include <string>

#include "JcsAmigo.h"
#include "JuiOrder.h"

namespace qbxcli {

extern const char* const kDefaultLocation;  // "MyComputer"
extern const char* const kTimeoutReply;     // "timeout error"
extern const char* const kNetworkSetting;   // "QUBRIX_NETWORK": the network to log in to

std::string usageText();
// "NOTICE: " and the like, by the order's category.
std::string categoryPrefix(int category);
// The buddy list as `buddy list` prints it (without the caller's final line end).
std::string buddyListText(const jelvan::JcsAmigoList& list);

// One line of the notify function: what to print and which order made it
// (0 for none: a timeout). A final line is the command's reply, printed on
// standard output; the others (progress of a log-in, notices such as the
// network's news) are no reply: they are shown as they come on standard
// error when it is a terminal, and the wait for the reply then lasts
// waitSeconds (0: as before).
struct CliReply {
    std::string text;
    int command = 0;
    bool final = true;
    int waitSeconds = 0;
};

// How long a command waits for its first line, and at least after any line.
constexpr int kReplyWaitSeconds = 16;

// The reply an order gives under a reply key ("list" or empty); false when
// it gives none.
bool replyFor(const jelvan::JuiOrder& order, const std::string& key, CliReply& reply);

// The line a log-in shows for an order that is no reply (key empty): the
// progress of the log-in by state, a progress text, a notice; false for
// none. The wait after it covers the back end's time limit of the state it
// reports, which answers with a reason of its own when it runs out.
bool progressFor(const jelvan::JuiOrder& order, const std::string& key, CliReply& line);

// Whether a reply means that the command failed. A log-in succeeds with
// order 3, a stop with order 10 or the back end's going away, a buddy list
// with order 7; the failure orders (1, 2, 4, 8, 9) fail every command, and a
// timeout every command but a buddy order (invite, cancel, accept, reject,
// delete), which the back end answers only when it refuses it.
enum class CliCommandKind { Login, Stop, Buddy, BuddyOrder };
bool replyIsFailure(const CliReply& reply, CliCommandKind kind);

// The line after a log-in's reply when the join timed out: the network that
// was tried and how to name another (QUBRIX_NETWORK); empty for any other
// reply. builtIn: the network was the built-in default one.
std::string joinTimeoutHint(const CliReply& reply, const std::string& network, bool builtIn);

}  // namespace qbxcli
