#pragma once
// The texts of qubrix-cli that do not depend on a run: the usage, the
// replies made of orders, and the buddy list.
#include <string>

#include "JcsAmigo.h"
#include "JuiOrder.h"

namespace qbxcli {

extern const char* const kDefaultLocation;  // "MyComputer"
extern const char* const kTimeoutReply;     // "timeout error"

std::string usageText();
// "NOTICE: " and the like, by the order's category.
std::string categoryPrefix(int category);
// The buddy list as `buddy list` prints it (without the caller's final line end).
std::string buddyListText(const jelvan::JcsAmigoList& list);

// One reply of the notify function: what to print and which order made it
// (0 for none: a timeout).
struct CliReply {
    std::string text;
    int command = 0;
};

// The reply an order gives under a reply key ("list" or empty); false when
// it gives none.
bool replyFor(const jelvan::JuiOrder& order, const std::string& key, CliReply& reply);

// Whether a reply means that the command failed. A log-in succeeds with
// order 3, a stop with order 10 or the back end's going away; a timeout and
// the failure orders (1, 2, 4, 8, 9) fail every command.
enum class CliCommandKind { Login, Stop, Buddy };
bool replyIsFailure(const CliReply& reply, CliCommandKind kind);

}  // namespace qbxcli
