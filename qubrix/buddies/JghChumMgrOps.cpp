// The buddy operations: the local user's orders, the operations read from
// PAL datums (queued until my own PAL datums are loaded), the committed
// buddies found at login and the failures the presence logic reports.
#include <sstream>

#include "JghChumMgr.h"
#include "JghChumMgrConstants.h"
#include "LockedRef.h"

namespace jelvan {

namespace {

// A name travels in a PAL value as its last comma-separated field: a comma
// or a control character would not come back as it went, and an empty field
// is dropped by the reader.
bool nameFitsPALValue(const std::string& name) {
    if (name.empty()) return false;
    // The bytes are read as unsigned so that UTF-8 letters pass: 0xC3, the first byte of an
    // accented letter, would be negative in a signed char and be refused as a control character.
    for (unsigned char c : name) {
        if (c == ',' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Log lines and alerts can take any HIT through here, a null one included, without testing it
// first.
std::string hitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }

// Each word brings its own blanks, so callers join it without adding any: "Cannot" + " invite " +
// "bob" reads "Cannot invite bob".
const char* opWord(int op) {
    switch (op) {
        case POP_INVITE: return " invite ";
        case POP_CANCEL: return " cancel ";
        case POP_ACCEPT: return " accept ";
        case POP_REJECT: return " reject ";
        case POP_REMOVE: return " remove ";
        default: return "";
    }
}

}  // namespace

// ---- shared procedures ----

int JghChumMgr::startOp(const prez_caris_op& op) {
    // This path raises no alert and undoes nothing. The local orders change the list before they
    // come here, so -1 means the order was not sent, not that the list is unchanged.
    if (!mqPresence) {
        JLOG_ERROR("no presence object to start op %d on %s", static_cast<int>(op.op), hitText(op.target));
        return -1;
    }
    try {
        return mqPresence->initiateOp(op);
    } catch (const std::exception& e) {
        // A request the DHT client refused (it stops at logout): the list
        // keeps what the user asked for, and the user is told.
        JLOG_ERROR("buddy operation %d on %s not started: %s", static_cast<int>(op.op), hitText(op.target),
                   e.what());
        // Called directly because no request is under way that could report the failure later. The
        // -1 ends up only in the debug log; the alert text is built from the op.
        handlePrezError(-1, op);
        return -1;
    }
}

// Fetches the identity that belongs to a HIT. On success it returns 0 with out set; otherwise it
// resets out, raises an alert that starts with firstLine, and returns -1, so callers need no
// message of their own. The hit must not be null, because it is dereferenced to compare
// identities; handleInbPalOp and addExistingPAL turn null HITs away beforehand.
int JghChumMgr::lookupKey(const JipHIT::ConstPtr& hit, const std::string& name, std::uint32_t inviteId,
                          const std::string& firstLine, bool handlerLayout, JipHostID::ConstPtr& out) const {
    // Starting from "not found" makes an unset hook end in the ordinary failure path below.
    int status = JipHostID::HIQ_NOT_FOUND;
    if (mHooks.findOrQuery) status = mHooks.findOrQuery(hit, out);
    // An identity of another HIT would put the entry under the wrong key.
    if (status == JipHostID::HIQ_OK && (!out || !out->refHITPtr() || *out->refHITPtr() != *hit)) {
        status = JipHostID::HIQ_NOT_FOUND;
    }
    if (status == JipHostID::HIQ_OK) return 0;
    // The hook may have filled out with an identity that was turned down just above; the caller
    // must not see it.
    out.reset();
    const std::string reason = mHooks.hiQueryErrStr ? mHooks.hiQueryErrStr(status) : std::string();
    JLOG_WARNING("unable to get PAL public key: %d, %s (%s, %s, %d).", status, reason, hitText(hit), name, inviteId);
    std::ostringstream text;
    if (handlerLayout) {
        text << firstLine << name << "\n(Fingerprint: " << hitText(hit) << ")"
             << "\nReason: " << reason;
    } else {
        text << firstLine << name << "\n"
             << "(Fingerprint: " << hitText(hit) << ")\n"
             << "Reason: " << reason;
    }
    raiseAlert(kJghCatError, text.str());
    return -1;
}

// Adds the entry and reports a clash with one already in the table. errorFormat has to hold
// exactly two %s, for the name and then the HIT. Callers publish the list themselves after a true
// result.
bool JghChumMgr::insertUser(const JghUID::Ptr& user, const char* errorFormat) {
    LockedRef_Recursive<ChumTable> table(mChums);
    if (table->insert(user).second) return true;
    JLOG_ERROR(errorFormat, user->refNameStr(), hitText(user->refHITPtr()));
    return false;
}

// Takes a user and all machines listed under him out of the table, then publishes. It sends
// nothing to the other side: callers that owe the peer a message start that operation themselves.
int JghChumMgr::remove_Pal_in_Chum_and_GUI(const JghUID::Ptr& user) {
    JPR_FA(user != nullptr, "internal error");
    // My own entry stays: the list and the machines of my other locations hang on it.
    if (isMe(user->refHITPtr())) {
        JLOG_ERROR("my own entry cannot be removed: %s", user->refNameStr());
        return -1;
    }
    LockedRef_Recursive<ChumTable> table(mChums);
    auto& byHit = table->get<ByHit>();
    // This has to be a copy: removeMID() in the loop shrinks the user's own collection, which
    // would upset a walk over the original.
    const auto machines = user->refMIDs();
    for (const auto& m : machines) {
        linkRequest(LINK_DISABLE, m.first);
        const auto erased = byHit.erase(m.first);
        // A machine missing from the table is only logged. The loop goes on, so one mismatch does
        // not leave the user's other machines listed.
        if (erased != 1) {
            JLOG_ERROR("inconsistency betw MID/UID/Chums & GUI ListItem:\nUID: %s/%s, MID: %s/%s.", user->refNameStr(),
                       hitText(user->refHITPtr()), m.second->refNameStr(), hitText(m.first));
        }
        user->removeMID(m.second);
    }
    if (byHit.erase(user->refHITPtr()) != 1) {
        JLOG_ERROR("inconsistency betw UID/Chums & GUI ListItem: UID: %s/%s", user->refNameStr(),
                   hitText(user->refHITPtr()));
    }
    // Published once, after the user and his machines are gone and with the table still locked, so
    // no half-removed state is handed on.
    publish();
    return 0;
}

// For a name that is listed but has no invitation waiting for my answer; a name that is not listed
// at all goes to refuseUnlisted(). Some callers drop the LR_NOT_INVITED result and return
// LR_REFUSED, using this only for its alert.
int JghChumMgr::refuseAnswer(const char* verb, const std::string& name) const {
    const std::string text = std::string("Unable to ") + verb + " '" + name +
                             "'\n\nReason: there is no invitation from '" + name + "' to answer.";
    raiseAlert(kJghCatError, text);
    JLOG_NOTICE("%s", text);
    return LR_NOT_INVITED;
}

// ---- local operations ----

int JghChumMgr::onLocalMeInvitePeer(const std::string& name) {
    return guarded("JghChumMgr::onLocalMeInvitePeer", LR_REFUSED, [&]() -> int {
        if (!nameFitsPALValue(name)) {
            const std::string text = name.empty()
                ? std::string("The user name cannot be empty.")
                : "The user name '" + name + "' cannot be used: it holds a comma or a control character.";
            JLOG_NOTICE("%s", text);
            raiseAlert(kJghCatError, text);
            return LR_BAD_NAME;
        }
        // Held from the duplicate check to the insertion, so no other thread can list the same
        // name in between. The account look-up therefore runs under this lock too.
        LockedRef_Recursive<ChumTable> table(mChums);
        const std::string listed =
            "The user '" + name + "' already exists in your list.\nPlease try a different username.";
        if (findByName(name)) {
            raiseAlert(kJghCatError, listed);
            return LR_ALREADY_LISTED;
        }
        JipHostID::QListPtr records;
        // Accounts are looked up by full name: user "bob" in domain "example.net" is asked for as
        // "bob.example.net". A null result means the question got no answer, an empty list that
        // there is no such account; the two are reported differently below.
        if (mHooks.findOrQueryByName) records = mHooks.findOrQueryByName(name + "." + mDomain);
        if (!records) {
            const std::string text = "Network error while searching for user '" + name + "' at domain '" +
                                     mDomain + "\n\nPlease chech your network connection\n";
            raiseAlert(kJghCatError, text);
            JLOG_NOTICE("%s", text);
            return LR_NO_ANSWER;
        }
        if (records->empty()) {
            const std::string text = "The user '" + name + "' does not exist on the " + mDomain +
                                     " Network.\n\nPlease try a different username.\n";
            raiseAlert(kJghCatError, text);
            JLOG_NOTICE("%s", text);
            return LR_NO_ACCOUNT;
        }
        // With several records there is no telling which identity the user means, so none is
        // picked. Past this check the list holds exactly one element, which is what makes front()
        // below correct.
        if (records->size() > 1) {
            const std::string text = "Internal Error:\nMultiple Account Records for user '" + name +
                                     "' are found on the '" + mDomain + " Network. (" +
                                     std::to_string(records->size()) +
                                     ").\n\nPlease report this problem to Administrator\n";
            raiseAlert(kJghCatInternal, text);
            std::string hits;
            // A record in the list may be null, so its HIT is read only after a test.
            for (const auto& r : *records) hits += hitText(r ? r->refHITPtr() : JipHIT::ConstPtr()) + " ";
            JLOG_WARNING("Lookup Error: %s", text + ", HITs: " + hits);
            return LR_MANY_ACCOUNTS;
        }
        const auto& identity = records->front();
        // The account may be listed under the name its own invitation gave.
        if (identity && find_PalChum_Ptr(identity->refHITPtr())) {
            raiseAlert(kJghCatError, listed);
            return LR_ALREADY_LISTED;
        }
        // Taken only after every check has passed, so a refused order uses up no ID. The same
        // number goes into the entry and into the operation, and recv_PeerAcceptMe() compares the
        // answer with it.
        const std::uint32_t inviteId = takeNextInviteId();
        auto user = JghUID::create(identity, name, inviteId, CHUM_ST_PENDING);
        if (!user) {
            JLOG_ERROR("unable to create PAL Chum (for invitation) : %s", name);
            return LR_REFUSED;
        }
        if (!insertUser(user, "inconsistency betw UID/Chums & GUI ListItem:\nUID: %s/%s")) return LR_REFUSED;
        publish();
        // The entry is listed before the request starts, so a later answer finds it. If the start
        // fails, the pending entry stays and the user can cancel it.
        return startOp(prez_caris_op(POP_INVITE, PFT_LOCAL_ME, user->refHITPtr(), name, inviteId));
    });
}

int JghChumMgr::onLocalMeAcceptPeer(const std::string& name) {
    return guarded("JghChumMgr::onLocalMeAcceptPeer", LR_REFUSED, [&] { return acceptPeer(name, true); });
}

int JghChumMgr::onLocalMeRejectPeer(const std::string& name) {
    return guarded("JghChumMgr::onLocalMeRejectPeer", LR_REFUSED, [&] { return rejectPeer(name, true); });
}

// Second chance for an order on a name that is not listed: my own PAL datums are read again, and
// the order is then repeated through the callback. The repeat passes mayLook as false, so an
// invitation that is still missing ends in refuseUnlisted() and not in another round of reading.
int JghChumMgr::lookForInvitation(const std::string& name, PREZ_OP_TYPE op) {
    // Name and op are captured by copy because the callback may run after this call has returned
    // and the caller's string is gone.
    auto answer = [this, name, op] {
        guarded("JghChumMgr::lookForInvitation", LR_REFUSED,
                [&] { return op == POP_ACCEPT ? acceptPeer(name, false) : rejectPeer(name, false); });
    };
    // A non-zero result means the reading did not start, so the order is settled at once against
    // the list as it stands.
    if (!mqPresence || mqPresence->lookForInvitation(name, answer) != 0) {
        JLOG_WARNING("cannot read my PAL datums for an invitation from '%s'", name);
        return op == POP_ACCEPT ? acceptPeer(name, false) : rejectPeer(name, false);
    }
    JLOG_DEBUG("reading my PAL datums for an invitation from '%s' before the%sorder", name, opWord(op));
    // Zero says only that the reading has begun. How the order ended reaches the user through
    // alerts, since the callback's result is dropped.
    return 0;
}

int JghChumMgr::refuseUnlisted(const char* verb, const std::string& name) const {
    const std::string text = std::string("Unable to ") + verb + " '" + name + "'\n\nReason: no invitation from '" +
                             name + "' has reached this machine.";
    raiseAlert(kJghCatError, text);
    JLOG_NOTICE("%s", text);
    return LR_REFUSED;
}

// Answers an invitation that is waiting in the list. Only a user entry in state CHUM_ST_WAITING
// goes through; the tests run in the order unlisted, machine, myself, wrong state, and the type
// test must come before the cast to JghUID.
int JghChumMgr::acceptPeer(const std::string& name, bool mayLook) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = findByName(name);
    if (!chum) return mayLook ? lookForInvitation(name, POP_ACCEPT) : refuseUnlisted("accept", name);
    // A location or my own name: the front end hears why nothing happens.
    if (chum->getChumType() != CHUM_OBJ_USER) {
        JLOG_ERROR("unable to create PAL Entry: %s.", name);
        refuseAnswer("accept", name);
        return LR_REFUSED;
    }
    if (isMe(chum->refHITPtr())) {
        JLOG_ERROR("cannot accept myself as a buddy: %s", name);
        refuseAnswer("accept", name);
        return LR_REFUSED;
    }
    auto user = std::static_pointer_cast<JghUID>(chum);
    // My own invitation is answered by the invitee only: accepting it here
    // would make him my buddy while he still has to answer.
    if (user->getStatus() != CHUM_ST_WAITING) return refuseAnswer("accept", name);
    // OFFLINE already counts as a buddy: onLocalMeSunderOrCancelPal() removes such an entry where
    // it would cancel a pending one. The change stays even if the operation below cannot start.
    user->setStatus(CHUM_ST_OFFLINE);
    publish();
    // The ID comes from the entry, not from takeNextInviteId(), so the answer carries the number
    // of the invitation it belongs to.
    return startOp(prez_caris_op(POP_ACCEPT, PFT_LOCAL_ME, user->refHITPtr(), name, user->getInviteId()));
}

int JghChumMgr::rejectPeer(const std::string& name, bool mayLook) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = findByName(name);
    if (!chum && mayLook) return lookForInvitation(name, POP_REJECT);
    if (!chum) {
        JLOG_ERROR("rejected PAL is not in ChumList? %s", name);
        return refuseUnlisted("reject", name);
    }
    if (chum->getChumType() != CHUM_OBJ_USER || isMe(chum->refHITPtr())) {
        JLOG_ERROR("rejected PAL is not in ChumList? %s", name);
        refuseAnswer("reject", name);
        return LR_REFUSED;
    }
    auto user = std::static_pointer_cast<JghUID>(chum);
    // An invitation I sent is cancelled, a buddy deleted; a rejection of
    // either would leave my own datums behind.
    if (user->getStatus() != CHUM_ST_WAITING) return refuseAnswer("reject", name);
    // The operation is put together while the entry is still intact. After the removal, startOp()
    // depends on nothing in the list, and the entry stays gone even if the start fails.
    const prez_caris_op op(POP_REJECT, PFT_LOCAL_ME, user->refHITPtr(), name, user->getInviteId());
    remove_Pal_in_Chum_and_GUI(user);
    return startOp(op);
}

int JghChumMgr::onLocalMeSunderOrCancelPal(const std::string& name) {
    return guarded("JghChumMgr::onLocalMeSunderOrCancelPal", LR_REFUSED, [&]() -> int {
        LockedRef_Recursive<ChumTable> table(mChums);
        auto chum = findByName(name);
        if (!chum) {
            JLOG_WARNING("inconsistency betw Chum & FrontEnd: %s.", name);
            return LR_REFUSED;
        }
        if (chum->getChumType() != CHUM_OBJ_USER) {
            const std::string text = "Cannot remove '" + name +
                                     "' from Buddy List;  only Username can be removed, not machine Location";
            raiseAlert(kJghCatError, text);
            JLOG_NOTICE("%s", text);
            return LR_REFUSED;
        }
        if (isMe(chum->refHITPtr())) {
            raiseAlert(kJghCatError, "You cannot remove yourself from the list.");
            return LR_REFUSED;
        }
        auto user = std::static_pointer_cast<JghUID>(chum);
        const auto status = user->getStatus();
        const PREZ_OP_TYPE kind = status == CHUM_ST_ONLINE || status == CHUM_ST_OFFLINE ? POP_REMOVE : POP_CANCEL;
        const prez_caris_op op(kind, PFT_LOCAL_ME, user->refHITPtr(), name, user->getInviteId());
        remove_Pal_in_Chum_and_GUI(user);
        return startOp(op);
    });
}

// ---- inbound operations ----

const char* jghClaimText(JghInviterClaim claim) {
    // There is no default label, so a compiler can warn when a new claim value is left out here; a
    // value outside the enumeration falls through to "unknown".
    switch (claim) {
        case JGH_CLAIM_HOLDS: return "its own account";
        case JGH_CLAIM_MY_NAME: return "my own name";
        case JGH_CLAIM_NO_ANSWER: return "no answer from the account look-up";
        case JGH_CLAIM_NO_ACCOUNT: return "no account of that name";
        case JGH_CLAIM_MANY_ACCOUNTS: return "several accounts of that name";
        case JGH_CLAIM_OTHER_ACCOUNT: return "another identity's account";
    }
    return "unknown";
}

// Decides whether the identity that put an invitation owns the account whose name it uses. The
// tests go from no answer to none, several and exactly one record, and front() is reached only in
// the last case. For putter A and a single record of B the result is JGH_CLAIM_OTHER_ACCOUNT.
JghInviterClaim jghJudgeAccountClaim(const JipHIT::ConstPtr& putter, const JipHostID::QListPtr& records) {
    if (!records) return JGH_CLAIM_NO_ANSWER;
    if (records->empty()) return JGH_CLAIM_NO_ACCOUNT;
    if (records->size() > 1) return JGH_CLAIM_MANY_ACCOUNTS;
    const auto& account = records->front();
    const JipHIT::ConstPtr hit = account ? account->refHITPtr() : JipHIT::ConstPtr();
    // The HITs are compared by value, not by pointer. A null on either side counts as another
    // account, so a missing HIT can never make the claim hold.
    if (!putter || !hit || *hit != *putter) return JGH_CLAIM_OTHER_ACCOUNT;
    return JGH_CLAIM_HOLDS;
}

JghInviterClaim JghChumMgr::judgeInviterClaim(const std::string& name, const JipHIT::ConstPtr& putter) const {
    // Cheap first: my own name needs no look-up.
    if (name == mUserName) return JGH_CLAIM_MY_NAME;
    JipHostID::QListPtr records;
    // The lambda itself returns only 0, so any other value comes from guarded(). A failed look-up
    // and an unset hook, which leaves records null, both end as JGH_CLAIM_NO_ANSWER.
    const int looked = guarded("JghChumMgr::judgeInviterClaim", -1, [&] {
        if (mHooks.findOrQueryByName) records = mHooks.findOrQueryByName(name + "." + mDomain);
        return 0;
    });
    if (looked != 0) return JGH_CLAIM_NO_ANSWER;
    return jghJudgeAccountClaim(putter, records);
}

int JghChumMgr::handleInbPalOp(const prez_caris_op& op) {
    return guarded("JghChumMgr::handleInbPalOp", -1, [&]() -> int {
        // While the queue exists, operations are stored unchecked in order of arrival, and 0 means
        // no more than "queued". The checks below run when doneGotMyPALs() replays them.
        if (mqPendingInbOps) {
            mqPendingInbOps->push_back(op);
            return 0;
        }
        // The range test relies on the enumerators lying in sequence from POP_UNKNOWN to
        // POP_REMOVE; a new operation placed after POP_REMOVE would be refused here. An unknown
        // type gives -2, the other refusals -1.
        if (op.op <= POP_UNKNOWN || op.op > POP_REMOVE) {
            JLOG_ERROR("unknown PrezOp Type: %d/%d (%s,%s,%d)", static_cast<int>(op.op), static_cast<int>(op.flow),
                       hitText(op.target), op.name, op.inviteId);
            return -2;
        }
        // PFT_LOCAL_ME is refused as well: my own orders enter through the onLocalMe methods and
        // never come in this way.
        if (op.flow != PFT_REMOTE_ME && op.flow != PFT_PEER) {
            JLOG_ERROR("illegal Flow Type: %d/%d (%s,%s,%d)", static_cast<int>(op.op), static_cast<int>(op.flow),
                       hitText(op.target), op.name, op.inviteId);
            return -1;
        }
        if (!op.target) {
            JLOG_ERROR("buddy operation without a user HIT: %d/%d (%s,%d)", static_cast<int>(op.op),
                       static_cast<int>(op.flow), op.name, op.inviteId);
            return -1;
        }
        const bool peer = op.flow == PFT_PEER;
        switch (op.op) {
            case POP_INVITE: return peer ? recv_PeerInviteMe(op) : recv_RemoteMeInvitePeer(op);
            case POP_ACCEPT: return peer ? recv_PeerAcceptMe(op) : recv_RemoteMeAcceptPeer(op);
            // Cancel, reject and remove all land here, since each of them ends the entry whatever
            // state it was in.
            default: return peer ? recv_PeerDropMe(op) : recv_RemoteMeDropPeer(op);
        }
    });
}

// Checks the entry type before the cast that the handlers depend on. A null result means the HIT
// belongs to a machine, and the handlers turn it into -1.
JghUID::Ptr JghChumMgr::asInboundUser(const JghChum::Ptr& entry, const prez_caris_op& op) const {
    if (entry->getChumType() == CHUM_OBJ_USER) return std::static_pointer_cast<JghUID>(entry);
    JLOG_ERROR("buddy operation %d/%d names a machine: %s (%s)", static_cast<int>(op.op), static_cast<int>(op.flow),
               hitText(op.target), op.name);
    return JghUID::Ptr();
}

// Lists a user first heard of through a PAL datum, in the state the handler chose. The key must be
// found first: without an identity nothing is inserted and -1 is returned. The handlers already
// hold the table lock, so the lock taken here has to be recursive.
int JghChumMgr::createInboundUser(const prez_caris_op& op, ChumStatusType status, const char* firstLine) {
    JipHostID::ConstPtr identity;
    if (lookupKey(op.target, op.name, op.inviteId, firstLine, true, identity) != 0) return -1;
    auto user = JghUID::create(identity, op.name, op.inviteId, status);
    if (!user) {
        JLOG_ERROR("error creating PAL entry: %s/%s", op.name, hitText(op.target));
        return -1;
    }
    LockedRef_Recursive<ChumTable> table(mChums);
    if (!insertUser(user, "inconsistency betw UID/Chums & GUI ListItem:\nUID: %s/%s")) return -1;
    publish();
    return 0;
}

int JghChumMgr::recv_PeerInviteMe(const prez_caris_op& op) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = find_PalChum_Ptr(op.target);
    if (!chum) return createInboundUser(op, CHUM_ST_WAITING, "Error receiving buddy invitation:\nUnable to find Public Key for: ");
    auto user = asInboundUser(chum, op);
    if (!user) return -1;
    const auto status = user->getStatus();
    // The same invitation read again changes nothing; 1 sets this case apart from the 0 for a
    // newly listed invitation.
    if (status == CHUM_ST_WAITING) return 1;
    if (status != CHUM_ST_ONLINE && status != CHUM_ST_OFFLINE) {
        JLOG_ERROR("PAL is already approved (%d)", static_cast<int>(status));
    }
    return startOp(prez_caris_op(POP_ACCEPT, PFT_LOCAL_ME, user->refHITPtr(), op.name, op.inviteId));
}

int JghChumMgr::recv_PeerAcceptMe(const prez_caris_op& op) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = find_PalChum_Ptr(op.target);
    if (!chum) {
        // An acceptance can arrive for a user this list does not hold; he is then entered directly
        // as a buddy.
        return createInboundUser(op, CHUM_ST_OFFLINE,
                                 "Error reading buddy acceptance of my invitation:\nUnable to find Public Key for: ");
    }
    auto user = asInboundUser(chum, op);
    if (!user) return -1;
    // A differing ID is only logged. The acceptance still takes effect, and the entry keeps its
    // old ID.
    if (user->getInviteId() != op.inviteId) JLOG_ERROR("VERIFYME: why? multiple invites at the same time???");
    const auto status = user->getStatus();
    if (status != CHUM_ST_PENDING && status != CHUM_ST_OFFLINE) {
        JLOG_ERROR("why? Pal-Status=%d", static_cast<int>(status));
    }
    // PENDING turns into OFFLINE, which makes the invitee a buddy. An ONLINE entry is left alone,
    // or a datum read again would show a connected buddy as offline.
    if (status != CHUM_ST_ONLINE) user->setStatus(CHUM_ST_OFFLINE);
    publish();
    return 0;
}

int JghChumMgr::recv_RemoteMeInvitePeer(const prez_caris_op& op) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = find_PalChum_Ptr(op.target);
    if (!chum) {
        return createInboundUser(op, CHUM_ST_PENDING, "Error reading my buddy invitation:\nUnable to find Public Key for: ");
    }
    auto user = asInboundUser(chum, op);
    if (!user) return -1;
    const auto status = user->getStatus();
    // In both states an invitation is already open between us, so one sent from my other location
    // adds nothing. A WAITING entry in particular keeps its state, because acceptPeer() and
    // rejectPeer() work on no other.
    if (status == CHUM_ST_PENDING || status == CHUM_ST_WAITING) return 0;
    user->setStatus(CHUM_ST_PENDING);
    publish();
    return 0;
}

int JghChumMgr::recv_RemoteMeAcceptPeer(const prez_caris_op& op) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = find_PalChum_Ptr(op.target);
    if (!chum) {
        return createInboundUser(op, CHUM_ST_OFFLINE,
                                 "Error reading my acceptance to buddy invitation:\nUnable to find Public Key for: ");
    }
    auto user = asInboundUser(chum, op);
    if (!user) return -1;
    if (user->getInviteId() != op.inviteId) JLOG_ERROR("VERIFYME: why? multiple invites at the same time");
    // Usually this ends a WAITING state, as the invitation was answered at my other location. No
    // operation is started, since that location has already sent the acceptance.
    if (user->getStatus() != CHUM_ST_ONLINE) user->setStatus(CHUM_ST_OFFLINE);
    publish();
    return 0;
}

int JghChumMgr::recv_PeerDropMe(const prez_caris_op& op) {
    LockedRef_Recursive<ChumTable> table(mChums);
    auto chum = find_PalChum_Ptr(op.target);
    // An entry that is already gone counts as success, so a drop can be read twice without harm.
    if (!chum) return 0;
    auto user = asInboundUser(chum, op);
    if (!user) return -1;
    if (user->getInviteId() != op.inviteId) JLOG_ERROR("VERIFYME: why? multiple invites at the same time");
    // The removal happens even when the IDs differed above. It starts no operation in return, so a
    // drop is not answered with another drop.
    return remove_Pal_in_Chum_and_GUI(user);
}

int JghChumMgr::recv_RemoteMeDropPeer(const prez_caris_op& op) {
    // The same rule: a drop made at my other location ends the entry here too.
    return recv_PeerDropMe(op);
}

// ---- login ----

int JghChumMgr::addExistingPAL(const JipHIT::ConstPtr& userHIT, const std::string& name, std::uint32_t inviteId) {
    return guarded("JghChumMgr::addExistingPAL", -1, [&]() -> int {
        // A call after the queue has been released is logged but still carried out.
        if (!mqPendingInbOps) {
            JLOG_ERROR(
                "JgpCaris::parsePalGDatums()-->JgpPresence::gotCommitedPAL()-->addExistingPAL() should be called "
                "BEFORE doneGotMyPALs().");
        }
        if (!userHIT) return -1;
        LockedRef_Recursive<ChumTable> table(mChums);
        // A buddy who is already listed is left as he is, state and invite ID included, and his
        // key is not looked up again.
        if (find_PalChum_Ptr(userHIT)) return 0;
        JipHostID::ConstPtr identity;
        if (lookupKey(userHIT, name, inviteId, "Unable to find Public Key for: ", false, identity) != 0) return -1;
        // The buddy is already committed, so he starts as OFFLINE and not as PENDING or WAITING.
        auto user = JghUID::create(identity, name, inviteId, CHUM_ST_OFFLINE);
        if (!user) {
            JLOG_ERROR("unable to create PAL Chum: %s (%s,%d).", name, hitText(userHIT), inviteId);
            return -1;
        }
        if (!insertUser(user, "inconsistency betw UID/Chums & GUI ListItem: %s/%s;\n")) return -1;
        publish();
        return 0;
    });
}

int JghChumMgr::recvPriorUnpal(const JipHIT::ConstPtr& userHIT) {
    return guarded("JghChumMgr::recvPriorUnpal", -1, [&]() -> int {
        if (mqPendingInbOps) {
            JLOG_ERROR(
                "doneGotMyPALs() should have been called BEFORE "
                "JgpPresence::cleanup_ACLs4MyMID()--..-->done_listACLs4MyMID()-->recvPriorUnpal() here");
        }
        LockedRef_Recursive<ChumTable> table(mChums);
        auto chum = find_PalChum_Ptr(userHIT);
        if (!chum) return 0;
        // This must precede the cast to JghUID below, and it also keeps the "has removed you"
        // notice from being raised about a machine or myself.
        if (chum->getChumType() != CHUM_OBJ_USER || isMe(chum->refHITPtr())) {
            JLOG_ERROR("not a buddy that could have removed me: %s (%s)", hitText(userHIT), chum->refNameStr());
            return -1;
        }
        raiseAlert(kJghCatNotice, "'" + chum->refNameStr() + "' has removed you " +
                                      "from their buddy list while you were offline.");
        return remove_Pal_in_Chum_and_GUI(std::static_pointer_cast<JghUID>(chum));
    });
}

int JghChumMgr::doneGotMyPALs() {
    return guarded("JghChumMgr::doneGotMyPALs", -1, [&]() -> int {
        // The member has to be empty before the replay: as long as it is set, handleInbPalOp()
        // queues what it is given, and the operations would never be carried out. A second call
        // finds no queue and only raises the progress notice.
        auto pending = std::move(mqPendingInbOps);
        mqPendingInbOps.reset();
        if (pending) {
            // Each op on its own: one that fails must not lose the rest.
            for (const auto& op : *pending) handleInbPalOp(op);
        }
        raiseAlert(kJghCatProgress, "received my Buddy list; connecting...");
        return 0;
    });
}

// Tells the user that an operation failed and leaves the list as it is. The "Error code" in the
// alert is op, flow and invite ID joined by slashes, so an invite ID of 12 appears as its last
// part; the status in code goes only to the debug log.
int JghChumMgr::handlePrezError(int code, const prez_caris_op& op) {
    return guarded("JghChumMgr::handlePrezError", -1, [&]() -> int {
        std::ostringstream text;
        text << "Cannot" << opWord(op.op) << op.name << " as my buddy. (Error code: " << static_cast<int>(op.op)
             << "/" << static_cast<int>(op.flow) << "/" << op.inviteId << ")";
        raiseAlert(kJghCatError, text.str());
        JLOG_WARNING("%s. PalHIT=%s", text.str(), hitText(op.target));
        JLOG_DEBUG("buddy operation failed with status %d", code);
        return 0;
    });
}

}  // namespace jelvan
