#include "QbxCliText.h"

#include <algorithm>
#include <sstream>

#include "JcsLoginSteps.h"
#include "JfsPxy2B.h"
#include "JprLog.h"

namespace qbxcli {

using jelvan::JuiOrder;

const char* const kDefaultLocation = "MyComputer";
const char* const kTimeoutReply = "timeout error";
const char* const kNetworkSetting = "QUBRIX_NETWORK";

namespace {
// The end of usage line 31.
const char* const kProductFullName = "Qubrix Private Network";
const char* const kConnClosedText = "System Message: \nConnection to local Qubrix Service is closed.";

const char* statusText(int status) {
    switch (status) {
        case jelvan::CHUM_ST_UNKNOWN: return "(unknown)";
        case jelvan::CHUM_ST_PROBING: return "(probing)";
        case jelvan::CHUM_ST_PENDING: return "(pending)";
        case jelvan::CHUM_ST_WAITING: return "(waiting)";
        case jelvan::CHUM_ST_ONLINE: return "";
        case jelvan::CHUM_ST_OFFLINE: return "(offline)";
        default: return "(unknown)";
    }
}

// The field holds the address as a number whose top byte is the first of
// the four (10.1.2.3 is 0x0A010203), on the bus as in the text.
std::string dottedVIP(std::uint32_t vip) {
    return std::to_string((vip >> 24) & 0xFF) + "." + std::to_string((vip >> 16) & 0xFF) + "." +
           std::to_string((vip >> 8) & 0xFF) + "." + std::to_string(vip & 0xFF);
}
}  // namespace

std::string usageText() {
    std::string t;
    t += "usage: qubrix-cli COMMAND [ARGS]\n";
    t += "                  buddy OPERATION [PEER]\n";
    t += "                  --version\n";
    t += "\n";
    t += "The COMMAND syntax is:\n";
    t += "\n";
    t += "  * start [USER [LOCATION]]\n";
    t += "                       : Start the qubrix program.\n";
    t += "                         If USER is not specified, then use system-default\n";
    t += "                         user configuration, if exists.\n";
    t += "  * stop               : Stop the qubrix program\n";
    t += "  * restart [USER [LOCATION ]]\n";
    t += "                       : Stop and re-start the qubrix program.  Use system-\n";
    t += "                         default user configuration if not specified.\n";
    t += "  * status             : Display current status of local qubrix program.\n";
    t += "\n";
    t += "  * connect USER [LOCATION]\n";
    t += "                       : Connect to the qubrix program.\n";
    t += "  * disconnect         : Disconnect from the qubrix program.\n";
    t += "\n";
    t += "  NOTE:\n";
    t += std::string("       - The default LOCATION value, if not specified, is \"") + kDefaultLocation + "\".\n";
    t += "\n";
    t += "The buddy OPERATION is one of the followings:\n";
    t += "\n";
    t += "  * list               : List all my current buddies.\n";
    t += "  * invite PEER        : Invite PEER as my buddy.\n";
    t += "  * cancel PEER        : Cancel the invitation request initiated by me.\n";
    t += "  * accept PEER        : Accept the invitation request initiated by PEER.\n";
    t += "  * reject PEER        : Reject the invitation request initiated by PEER.\n";
    t += std::string("  * delete BUDDY       : Delete BUDDY from my ") + kProductFullName + ".\n";
    t += "\n";
    return t;
}

std::string categoryPrefix(int category) {
    switch (category) {
        case 1: return "DEBUG: ";
        case 2: return "INFO: ";
        case 3: return "NOTICE: ";
        case 4: return "WARNING: ";
        case 5: return "ERROR: ";
        case 6: return "CRITICAL ERROR: ";
        default: return "";
    }
}

std::string buddyListText(const jelvan::JcsAmigoList& list) {
    std::string t = "My Buddy List:\n";
    bool me = false;
    for (const jelvan::JcsAmigo& a : list.refAmigos()) {
        switch (a.getKind()) {
            case jelvan::CHUM_OBJ_USER:
                me = jelvan::jcsSameHIT(a.refHITPtr(), list.refUserHITPtr());
                t += "    +--- " + a.refNameStr() + " " + statusText(a.getStatus()) + (me ? "[ME]" : "") + "\n";
                break;
            case jelvan::CHUM_OBJ_MACHINE:
                t += std::string("    ") + (me ? " " : "|") + "     +--- " + a.refNameStr() + " [" +
                     dottedVIP(a.getVIP()) + "]" + "\n";
                break;
            default:
                JLOG_ERROR("unknown buddy type: %d (%s)", 0, a.refNameStr());
                break;
        }
    }
    t += "\n";
    return t;
}

bool replyFor(const JuiOrder& order, const std::string& key, CliReply& reply) {
    const std::string text = categoryPrefix(order.getCategory()) + order.refMessage();
    reply.command = order.getCommand();
    switch (order.getCommand()) {
        case JuiOrder::CMD_ATTACH_FAILED:
        case JuiOrder::CMD_SESSION_FAILED:
        case JuiOrder::CMD_ERROR:
        case JuiOrder::CMD_FATAL:
        case JuiOrder::CMD_EXIT:
            reply.text = text;
            return true;
        case JuiOrder::CMD_LOGGED_IN:
            if (!key.empty()) return false;
            reply.text = text;
            return true;
        case JuiOrder::CMD_USER_EVENT:
            if (order.getCategory() <= 3) return false;
            reply.text = text;
            return true;
        case JuiOrder::CMD_PROGRESS:
            return false;
        case JuiOrder::CMD_BUDDY_LIST: {
            if (key != "list") return false;
            const std::shared_ptr<const jelvan::JcsAmigoList> list = jelvan::JfsPxy2B::getAmigoListPtr();
            // The proxy stores the list before it sends the order; without one
            // the list is shown empty.
            reply.text = list ? buddyListText(*list) : std::string("My Buddy List:\n\n");
            return true;
        }
        default:
            JLOG_WARNING("unknown order: %d", static_cast<int>(order.getCommand()));
            return false;
    }
}

namespace {
// The back end's time limit of a state plus a margin for the report of its
// end to arrive: joining 40 s, logging in 30 s, opening the interface 40 s,
// pairing 30 s after up to 10 s for the app services.
constexpr int kReplyMarginSeconds = 10;

struct ProgressLimit {
    int percent;
    int limitSeconds;
};
constexpr ProgressLimit kProgressSteps[] = {{20, 40}, {40, 30}, {60, 40}, {80, 40}};
}  // namespace

bool progressFor(const JuiOrder& order, const std::string& key, CliReply& line) {
    if (!key.empty()) return false;
    line.final = false;
    line.command = order.getCommand();
    line.waitSeconds = kReplyWaitSeconds;
    switch (order.getCommand()) {
        case JuiOrder::CMD_PROGRESS:
            for (const ProgressLimit& step : kProgressSteps) {
                if (order.getValue() != step.percent) continue;
                line.text = "[" + std::to_string(step.percent) + "%] " + jelvan::JcsLoginSteps::ofPercent(step.percent);
                if (!order.refMessage().empty()) line.text += " (" + order.refMessage() + ")";
                line.waitSeconds = step.limitSeconds + kReplyMarginSeconds;
                return true;
            }
            // A progress text of the back end, within the current state.
            line.text = order.refMessage();
            line.waitSeconds = 0;
            return !line.text.empty();
        case JuiOrder::CMD_USER_EVENT:
            if (order.getCategory() > 3) return false;
            line.text = categoryPrefix(order.getCategory()) + order.refMessage();
            line.waitSeconds = 0;
            return true;
        default:
            return false;
    }
}

bool replyIsFailure(const CliReply& reply, CliCommandKind kind) {
    switch (reply.command) {
        case JuiOrder::CMD_LOGGED_IN:
            return false;
        case JuiOrder::CMD_BUDDY_LIST:
            return false;
        case JuiOrder::CMD_EXIT:
            return kind != CliCommandKind::Stop;
        case JuiOrder::CMD_FATAL:
            // The back end ending its connection is what a stop asks for.
            return !(kind == CliCommandKind::Stop && reply.text == categoryPrefix(3) + kConnClosedText);
        default:
            return true;
    }
}

namespace {
// The back end's refusals of an order that name no peer.
const char* const kEmptyNameRefusal = "The user name cannot be empty.";
const char* const kRemoveMyselfRefusal = "You cannot remove yourself from the list.";
}  // namespace

bool listShowsEffect(const jelvan::JcsAmigoList& list, const BuddyOrder& order) {
    bool listed = false;
    for (const jelvan::JcsAmigo& a : list.refAmigos()) {
        if (a.getKind() != jelvan::CHUM_OBJ_USER || a.refNameStr() != order.peer) continue;
        if (jelvan::jcsSameHIT(a.refHITPtr(), list.refUserHITPtr())) continue;
        const auto status = a.getStatus();
        switch (order.op) {
            case jelvan::JcsF2BdoCARIS::OP_INVITE:
                if (status == jelvan::CHUM_ST_PENDING) return true;
                break;
            case jelvan::JcsF2BdoCARIS::OP_ACCEPT:
                if (status == jelvan::CHUM_ST_ONLINE || status == jelvan::CHUM_ST_OFFLINE) return true;
                break;
            default:
                break;
        }
        listed = true;
    }
    const bool removal =
        order.op == jelvan::JcsF2BdoCARIS::OP_REJECT || order.op == jelvan::JcsF2BdoCARIS::OP_REMOVE;
    return removal && !listed;
}

bool refusesOrder(const std::string& text, const BuddyOrder& order) {
    if (text.find("'" + order.peer + "'") != std::string::npos) return true;
    // A failed operation: "Cannot accept bob as my buddy. (Error code: ...)".
    if (!order.peer.empty() && text.rfind("Cannot ", 0) == 0 &&
        text.find(" " + order.peer + " as my buddy.") != std::string::npos)
        return true;
    switch (order.op) {
        case jelvan::JcsF2BdoCARIS::OP_INVITE: return order.peer.empty() && text == kEmptyNameRefusal;
        case jelvan::JcsF2BdoCARIS::OP_REMOVE: return text == kRemoveMyselfRefusal;
        default: return false;
    }
}

namespace {
// What the list holds under a name: nothing, my own user, another user (of
// that status) or a machine.
constexpr int kNoEntry = -1;
constexpr int kMyEntry = -2;
constexpr int kMachineEntry = -3;
int entryOf(const jelvan::JcsAmigoList& list, const std::string& name) {
    int found = kNoEntry;
    for (const jelvan::JcsAmigo& a : list.refAmigos()) {
        if (a.refNameStr() != name) continue;
        if (a.getKind() == jelvan::CHUM_OBJ_MACHINE) {
            found = kMachineEntry;
        } else if (a.getKind() == jelvan::CHUM_OBJ_USER) {
            if (!jelvan::jcsSameHIT(a.refHITPtr(), list.refUserHITPtr())) return a.getStatus();
            found = kMyEntry;
        }
    }
    return found;
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

bool isBuddy(int entry) { return entry == jelvan::CHUM_ST_ONLINE || entry == jelvan::CHUM_ST_OFFLINE; }

// What a list before the order that already shows its effect says (entry:
// what the list holds under the peer's name).
std::string effectHoldsNotice(const BuddyOrder& order, int entry) {
    switch (order.op) {
        case jelvan::JcsF2BdoCARIS::OP_INVITE:
            if (isBuddy(entry)) return categoryPrefix(3) + quoted(order.peer) + " is already a buddy.";
            return categoryPrefix(3) + quoted(order.peer) + " is already invited; the invitation waits for an answer.";
        case jelvan::JcsF2BdoCARIS::OP_ACCEPT:
            return categoryPrefix(3) + quoted(order.peer) + " is already a buddy.";
        default:
            return categoryPrefix(3) + quoted(order.peer) + " is not in the buddy list.";
    }
}
}  // namespace

bool BuddyOrderWatch::decide(const jelvan::JcsAmigoList& list, CliReply& reply) {
    using Op = jelvan::JcsF2BdoCARIS;
    reply.command = JuiOrder::CMD_BUDDY_LIST;
    const int entry = entryOf(list, mOrder.peer);
    // A name the list holds as mine or as a machine's goes to the back end,
    // which says why it cannot be done; so does an accept or reject of a
    // name it does not hold, whose invitation the back end looks for and
    // answers or refuses. An invitation of a buddy asks for what already
    // holds, as a second acceptance does.
    const bool holds = mOrder.op == Op::OP_REMOVE   ? entry == kNoEntry
                       : mOrder.op == Op::OP_REJECT ? false
                       : mOrder.op == Op::OP_INVITE ? isBuddy(entry) || listShowsEffect(list, mOrder)
                                                    : listShowsEffect(list, mOrder);
    if (holds) {
        reply.text = effectHoldsNotice(mOrder, entry) + "\n" + buddyListText(list);
        return true;
    }
    mSent = true;
    // A reject of a name not listed: only a list after one that held the
    // peer shows its effect.
    mSeenWithout = !listShowsEffect(list, mOrder);
    reply.final = false;
    reply.sendOrder = true;
    reply.waitSeconds = kReplyWaitSeconds;
    reply.text.clear();
    return true;
}

bool BuddyOrderWatch::reactToList(const jelvan::JcsAmigoList& list, CliReply& reply) {
    if (!mListed) {
        mListed = true;
        return decide(list, reply);
    }
    if (!mSent) return false;
    if (!listShowsEffect(list, mOrder)) {
        mSeenWithout = true;
        return false;
    }
    if (!mSeenWithout) return false;
    reply.command = JuiOrder::CMD_BUDDY_LIST;
    if (mOrder.op == jelvan::JcsF2BdoCARIS::OP_ACCEPT && entryOf(list, mOrder.peer) != jelvan::CHUM_ST_ONLINE) {
        // Accepted; her presence follows once her machine's link is up.
        if (mAwaitingOnline) return false;
        mAwaitingOnline = true;
        reply.final = false;
        reply.provisional = true;
        reply.waitSeconds = kReplyWaitSeconds;
        reply.text = categoryPrefix(3) + quoted(mOrder.peer) + " is a buddy now but not online yet.\n" +
                     buddyListText(list);
        return true;
    }
    reply.text = buddyListText(list);
    return true;
}

bool BuddyOrderWatch::replyFor(const JuiOrder& order, const jelvan::JcsAmigoList* list, CliReply& reply) {
    reply.command = order.getCommand();
    switch (order.getCommand()) {
        case JuiOrder::CMD_BUDDY_LIST:
            return list && reactToList(*list, reply);
        case JuiOrder::CMD_PROGRESS: {
            // The session answers an attach with its log-in state: not online.
            if (mListed) return false;
            CliReply step;
            if (!progressFor(order, "", step) || order.getValue() == 0) return false;
            reply.text = categoryPrefix(5) + "Qubrix is not online yet: " + step.text +
                         "; the buddy order was not sent.";
            return true;
        }
        case JuiOrder::CMD_USER_EVENT:
            if (order.getCategory() <= 3 || !mSent || !refusesOrder(order.refMessage(), mOrder)) return false;
            break;
        // An error of the back end, the cookie refused (told this connection
        // alone), the session not (or no longer) online, the back end or the
        // connection gone: the order's outcome is unknown, and said so at once.
        case JuiOrder::CMD_ERROR:
        case JuiOrder::CMD_ATTACH_FAILED:
        case JuiOrder::CMD_SESSION_FAILED:
        case JuiOrder::CMD_FATAL:
        case JuiOrder::CMD_EXIT:
            break;
        default:
            // A log-in's state (another front end attached).
            return false;
    }
    reply.text = categoryPrefix(order.getCategory()) + order.refMessage();
    return true;
}

void JoinTried::noteSeeds(const CliReply& line) {
    std::string addrs;
    if (line.final || !jelvan::JcsLoginSteps::seedOf(line.text, addrs)) return;
    if (std::find(seeds.begin(), seeds.end(), addrs) == seeds.end()) seeds.push_back(addrs);
}

std::string joinTimeoutHint(const CliReply& reply, const JoinTried& tried) {
    // The session's own text for a join that ran out of time.
    static const char* const kJoinTimeout = "Timeout waiting for connecting to network";
    if (!reply.final || reply.text.find(kJoinTimeout) == std::string::npos) return std::string();
    const std::string setting = kNetworkSetting;
    std::string hint = "The network tried was '" + tried.network + "'";
    if (tried.builtIn) hint += " (the built-in one, used when " + setting + " is not set)";
    if (tried.seeds.empty()) {
        hint += ", and no seed of it could be contacted";
    } else {
        hint += std::string(", through its seed") + (tried.seeds.size() > 1 ? "s " : " ");
        for (std::size_t i = 0; i < tried.seeds.size(); ++i) hint += (i > 0 ? "; " : "") + tried.seeds[i];
    }
    // An example names a network that is there, never the one just tried.
    std::string other;
    for (const std::string& n : tried.others) {
        if (n != tried.network) {
            other = n;
            break;
        }
    }
    if (other.empty() && !tried.builtIn) {
        return hint + "; no other network is installed here; without " + setting + " the built-in one is used";
    }
    if (other.empty()) {
        return hint + "; no other network is installed here (a network is a directory under networks/ beside "
                      "qubrix-cli, named with " + setting + "=NAME)";
    }
    return hint + "; to log in to another network, name it with " + setting + ", e.g. " + setting + "=" + other +
           " qubrix-cli start USER";
}

}  // namespace qbxcli
