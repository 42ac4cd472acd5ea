#pragma once
// The texts of qubrix-cli that do not depend on a run: the usage, the
// replies made of orders, and the buddy list.
#include <atomic>
#include <string>
#include <vector>

#include "JcsAmigo.h"
#include "JcsF2B.h"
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
// waitSeconds (0: as before). A buddy order has two more kinds of line:
// sendOrder, the moment to send its request; and provisional, the reply to
// print (by its command, a success or a failure) should nothing better come
// within the wait after it.
struct CliReply {
    std::string text;
    int command = 0;
    bool final = true;
    int waitSeconds = 0;
    bool sendOrder = false;
    bool provisional = false;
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
// and a buddy order (invite, cancel, accept, reject, delete) with order 7;
// the failure orders (1, 2, 4, 8, 9) and a timeout fail every command.
enum class CliCommandKind { Login, Stop, Buddy, BuddyOrder };
bool replyIsFailure(const CliReply& reply, CliCommandKind kind);

// A buddy order: the request it sends (JcsF2BdoCARIS: cancel and delete
// both send OP_REMOVE) and the peer it names.
struct BuddyOrder {
    jelvan::JcsF2BdoCARIS::OpType op;
    std::string peer;
};

// Whether the list shows what the order asks for: after an invitation the
// peer pending; after an acceptance the peer a buddy (online or offline);
// after a rejection, a cancel or a removal no entry of the peer. Only other
// users' entries count: my own is never the peer's.
bool listShowsEffect(const jelvan::JcsAmigoList& list, const BuddyOrder& order);

// Whether an alert's text is the back end's refusal of the order. The
// back end tells every front end its alerts; its refusals of an order name
// the peer in quotes, but for two that name none: an invitation without a
// name and a removal of myself.
bool refusesOrder(const std::string& text, const BuddyOrder& order);

// The replies of one buddy order, made of the orders the proxy delivers
// (replyFor runs on the proxy thread). The command attaches as `buddy
// list` does, so the first list is the one before the order; it decides:
//   - the effect already holds (the peer already invited or already a
//     buddy for an invitation, already a buddy for an acceptance, not in the
//     list at all for a cancel or delete): a final reply that says so, with
//     the list; nothing is sent;
//   - otherwise the order is sent (a line with sendOrder), also an accept
//     or reject of a peer the list does not hold: the back end looks for
//     the invitation (one on its way is stored already) and answers the
//     order, or refuses it at once when there is none.
// The order's reply is then the first list that shows its effect after one
// that did not (so a list another front end's attach brings, or an
// unrelated change, never passes for the order's effect, nor the list
// without the peer that a reject of a name not listed starts from), a
// refusal that names the peer, an error of the back end, or the end of the
// session or connection. An accept's list shows the new buddy online, or is provisional
// with a notice that the buddy is not online yet until a list shows her
// online. A log-in state before the first list means the session is not
// online: a final reply that says so. Nothing else answers: another front
// end's log-in state, notices, progress, alerts about other names.
class BuddyOrderWatch {
public:
    explicit BuddyOrderWatch(BuddyOrder order) : mOrder(std::move(order)) {}
    // list: the list the proxy holds (read for order 7 only).
    bool replyFor(const jelvan::JuiOrder& order, const jelvan::JcsAmigoList* list, CliReply& reply);

private:
    // The reply to the first list.
    bool decide(const jelvan::JcsAmigoList& list, CliReply& reply);
    bool reactToList(const jelvan::JcsAmigoList& list, CliReply& reply);

    const BuddyOrder mOrder;
    bool mListed = false;        // the list before the order came
    bool mSent = false;          // the order was sent
    bool mSeenWithout = false;   // a list without the effect came
    bool mAwaitingOnline = false;  // an accept took effect; the buddy is not online yet
};

// What a log-in tried, for the line after a join that timed out.
struct JoinTried {
    std::string network;
    bool builtIn = false;             // the built-in default network
    std::vector<std::string> seeds;   // the seeds contacted, as the back end's progress lines named them
    std::vector<std::string> others;  // the other networks installed beside the program
    // Notes the seeds a progress line names (once each).
    void noteSeeds(const CliReply& line);
};

// The line after a log-in's reply when the join timed out: the network and
// the seeds that were tried, and how to name another network
// (QUBRIX_NETWORK) with one that is installed; empty for any other reply.
std::string joinTimeoutHint(const CliReply& reply, const JoinTried& tried);

}  // namespace qbxcli
