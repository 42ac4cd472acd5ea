#pragma once
// The buddy operations and the numbers that travel with them. The entry kinds
// and statuses (ChumObjType, ChumStatusType) are the bus's, in JcsTypes.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JcsTypes.h"
#include "JipHIT.h"

namespace jelvan {

// The buddy operation; also the reason code of a PAL removal annex.
enum PREZ_OP_TYPE : int {
    POP_UNKNOWN = 0,
    POP_INVITE = 1,
    POP_CANCEL = 2,
    POP_ACCEPT = 3,
    POP_REJECT = 4,
    POP_REMOVE = 5,
};

// Where an operation comes from.
enum PREZ_FLOW_TYPE : int {
    PFT_UNKNOWN = 0,
    PFT_LOCAL_ME = 1,   // the local user, on this machine
    PFT_REMOTE_ME = 2,  // the same user at another location, learned from the DHT
    PFT_PEER = 3,       // the buddy user, learned from the DHT
};

// The three kinds of PAL datum.
enum PAL_DATUM_TYPE : std::uint32_t {
    PDT_INITIATOR = 1,
    PDT_RESPONDER = 2,
    PDT_COMMIT = 3,
};

// A bit set of presence renewal steps.
enum PREZ_RENEWAL_TYPE : std::uint32_t {
    PRT_PAL_SUB = 1,     // subscribe to my PAL topic
    PRT_BUDDY_MIDS = 2,  // subscribe to each committed buddy's MID topic
    PRT_MY_MID = 4,      // subscribe to my own MID topic
    PRT_PUB_MID = 8,     // publish this machine's MID datum
    PRT_ALL = 15,        // the periodic renewal
};

// Invite ids run from gsMIN_INVITE_ID to gsMAX_INVITE_ID, both included.
constexpr std::uint32_t gsMIN_INVITE_ID = 0x40;
constexpr std::uint32_t gsMAX_INVITE_ID = 0x7FFFFFF;

// One buddy operation; holds its own copies.
class prez_caris_op {
public:
    prez_caris_op() = default;
    prez_caris_op(PREZ_OP_TYPE op, PREZ_FLOW_TYPE flow, JipHIT::ConstPtr target, std::string name,
                  std::uint32_t inviteId)
        : op(op), flow(flow), target(std::move(target)), name(std::move(name)), inviteId(inviteId) {}
    prez_caris_op(const prez_caris_op&) = default;
    prez_caris_op& operator=(const prez_caris_op&) = default;
    virtual ~prez_caris_op() = default;

    PREZ_OP_TYPE op = POP_UNKNOWN;
    PREZ_FLOW_TYPE flow = PFT_UNKNOWN;
    JipHIT::ConstPtr target;
    std::string name;
    std::uint32_t inviteId = 0;
};

// The verdict on the user name that an invitation received claims. Anyone
// may put under my PAL topic, so only an account of that name whose identity
// put the invitation makes it one to list.
enum JghInviterClaim : int {
    JGH_CLAIM_HOLDS = 0,          // exactly one account of that name, and the putter is it
    JGH_CLAIM_MY_NAME = 1,        // my own name: nobody else invites me under it
    JGH_CLAIM_NO_ANSWER = 2,      // the account look-up got no answer
    JGH_CLAIM_NO_ACCOUNT = 3,     // no account of that name
    JGH_CLAIM_MANY_ACCOUNTS = 4,  // more than one: the name proves nobody
    JGH_CLAIM_OTHER_ACCOUNT = 5,  // the account of that name is another identity's
};
// A short text of the verdict, for log lines.
const char* jghClaimText(JghInviterClaim claim);

// What the buddy manager reports to the user object of its presence work.
enum PrezStatusType : int {
    PREZ_ST_LOGIN_DONE = 0,     // buddies paired (or a pairing error it retries)
    PREZ_ST_PAIRING_ERROR = 1,  // never sent by the manager; a failed pairing to the user
    PREZ_ST_RENEW_ERROR = 2,    // presence running, an error is being retried
    PREZ_ST_LOGOUT_DONE = 4,    // presence withdrawn at logout
};

// What the buddy manager asks of its presence object: the presence login,
// the presence logout and the DHT work of a local buddy operation. An
// interface so that the manager can be tested without a DHT behind it.
class JghPresenceLink {
public:
    virtual ~JghPresenceLink() = default;
    virtual void atLogin() = 0;
    virtual void atLogout() = 0;
    // The CARIS logic's answer for an operation of flow 1.
    virtual int initiateOp(const prez_caris_op& op) = 0;
    // Reads my PAL datums once for the invitations put in that user's name
    // and hands each to the buddy logic as its notification would, then
    // calls done on the manager's thread, whatever the read gave. 0 when the
    // read was asked for; otherwise done is never called.
    virtual int lookForInvitation(const std::string& name, std::function<void()> done) = 0;
};

}  // namespace jelvan
