#pragma once
// The CARIS logic (Cancel, Accept, Reject, Invite, Sunder): the five buddy
// operations carried out in the DHT as PAL datums, access-list changes and
// subscription changes.
//
//   initiateOp            an operation of the local user here: posts its
//                         fixed sequence of requests and forgets it
//   notifiedOfPalDatum /  a datum under my PAL topic, notified or fetched at
//   parsePalGDatums8Login login: checked, turned into an operation of my other
//                         location (flow 2) or of the peer (flow 3), given
//                         this location's share of DHT changes, handed to
//                         the buddy manager
//   done_PASop            the completion of every request
//
// A template over the presence type, which gives the buddy manager type
// (Mgr) and the DHT command client (DhtCmd, JfsDhtCmd's statics), so that it
// runs against fakes in tests. Everything runs on the session thread;
// completions hold the object weakly and are dropped after logout. No entry
// point lets an exception out: a request refused at posting is logged and
// handed to the manager's handlePrezError.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "JdbTypes.h"
#include "JdbUtils.h"
#include "JghTypes.h"
#include "JgpMidDatum.h"
#include "JgpPalDatum.h"
#include "JgpPresenceConstants.h"
#include "JprFmt.h"
#include "JprLog.h"

namespace jelvan {

template <class Presence>
class JgpCARIS {
public:
    using Ptr = std::shared_ptr<JgpCARIS>;
    using WPtr = std::weak_ptr<JgpCARIS>;
    using Mgr = typename Presence::Mgr;
    using DhtCmd = typename Presence::DhtCmd;
    using GotumCPtr = std::shared_ptr<const JdbGotum>;
    using TypeList = std::vector<PAL_DATUM_TYPE>;

    // Empty (and logged) while the DHT command client is not started.
    static Ptr create(Presence& presence) {
        if (!DhtCmd::isStarted()) {
            JLOG_ERROR("CARIS Logic cannot run before DhtCmd subsystem is ready");
            return Ptr();
        }
        Ptr p(new JgpCARIS(presence));
        p->mSelf = p;
        return p;
    }

    JgpCARIS(const JgpCARIS&) = delete;
    JgpCARIS& operator=(const JgpCARIS&) = delete;
    virtual ~JgpCARIS() = default;

    // ---- builders and parsers (no state) -------------------------------------

    static std::string build_PALPutValue(PAL_DATUM_TYPE t, const JipHIT::ConstPtr& h, const std::string& n) {
        return jelvan::build_PALPutValue(t, h, n);
    }
    static int parse_PALPutValue(const std::string& v, PAL_DATUM_TYPE& t, JipHIT::ConstPtr& h, std::string& n) {
        return jelvan::parse_PALPutValue(v, t, h, n);
    }
    static std::string build_PALRmAnnex(PREZ_OP_TYPE r, std::uint32_t id, const JipHIT::ConstPtr& h,
                                        const std::string& text) {
        return jelvan::build_PALRmAnnex(r, id, h, text);
    }
    static int parse_PALRmAnnex(const std::string& a, PREZ_OP_TYPE& r, std::uint32_t& id, JipHIT::ConstPtr& h,
                                std::string& text) {
        return jelvan::parse_PALRmAnnex(a, r, id, h, text);
    }

    // ---- operations of the local user ----------------------------------------

    // 0 when every request was posted; -1 for an unknown operation (nothing
    // posted); otherwise the refused posting's result (already reported).
    int initiateOp(const prez_caris_op& op) {
        return jgpGuarded("initiateOp", -1, [&] {
            switch (op.op) {
            case POP_INVITE: return invite_fromLocalMe2Peer(op);
            case POP_CANCEL: return cancel_fromLocalMe2Peer(op);
            case POP_ACCEPT: return accept_fromLocalMe2Peer(op);
            case POP_REJECT: return reject_fromLocalMe2Peer(op);
            case POP_REMOVE: return sunder_fromLocalMe2Peer(op);
            default:
                JLOG_WARNING("bad OP TYPE: %d", static_cast<int>(op.op));
                return -1;
            }
        });
    }

    int invite_fromLocalMe2Peer(const prez_caris_op& op) {
        const std::string peer = jgpHitText(op.target);
        int rc = DhtCmd::post2ACLAddSubberAllowed(myUserHIT(), getTopicStr4MID(myUserHIT()), op.target, completion(op));
        if (rc != 0) return refused(rc, op, JprFmt("ACL error (%s)", peer).str());
        for (PAL_DATUM_TYPE t : {PDT_RESPONDER, PDT_COMMIT, PDT_INITIATOR}) {
            rc = publish_PAL_Datum(op, t);
            if (rc != 0) return refused(rc, op, JprFmt("PUB error (%s)", peer).str());
        }
        return 0;
    }

    int cancel_fromLocalMe2Peer(const prez_caris_op& op) {
        const std::string peer = jgpHitText(op.target);
        int rc = DhtCmd::post2ACLDelSubberAllowed(mgr().refMyIdentity(), getTopicStr4MID(myUserHIT()), op.target,
                                                  completion(op));
        if (rc != 0) return refused(rc, op, JprFmt("ACL error (%s)", peer).str());
        for (PAL_DATUM_TYPE t : {PDT_RESPONDER, PDT_COMMIT, PDT_INITIATOR}) {
            rc = unpub_PAL_Datum_pubByME(op, t);
            if (rc != 0) return refused(rc, op, JprFmt("UNPUB error (%s)", peer).str());
        }
        return 0;
    }

    int accept_fromLocalMe2Peer(const prez_caris_op& op) {
        const std::string peer = jgpHitText(op.target);
        int rc = DhtCmd::post2ACLAddSubberAllowed(myUserHIT(), getTopicStr4PAL(myUserHIT()), op.target, completion(op));
        if (rc != 0) return refused(rc, op, JprFmt("ACL error (%s)", peer).str());
        // The inviter follows my machines from now on, and the storing peers
        // let only those on my MID topic's access list subscribe to it; his
        // invitation opened only his own MID topic to me.
        rc = DhtCmd::post2ACLAddSubberAllowed(myUserHIT(), getTopicStr4MID(myUserHIT()), op.target, completion(op));
        if (rc != 0) return refused(rc, op, JprFmt("ACL error (%s)", peer).str());
        rc = publish_PAL_Datum(op, PDT_COMMIT);
        if (rc != 0) return refused(rc, op, JprFmt("PUB error (%s)", peer).str());
        rc = unpub_PAL_Datum_pubByPEER__A(op, {PDT_INITIATOR});
        if (rc != 0) return refused(rc, op, JprFmt("UNPUB error (%s)", peer).str());
        rc = unpub_PAL_Datum_pubByPEER__A(op, {PDT_RESPONDER});
        if (rc != 0) return refused(rc, op, JprFmt("UNPUB error (%s)", peer).str());
        Presence::renewPrez(mPresence.weakSelf(), PRT_BUDDY_MIDS, boost::system::error_code());
        return 0;
    }

    int reject_fromLocalMe2Peer(const prez_caris_op& op) {
        const std::string peer = jgpHitText(op.target);
        int rc = unpub_PAL_Datum_pubByPEER__A(op, {PDT_INITIATOR});
        if (rc != 0) return refused(rc, op, JprFmt("UNPUB error (%s)", peer).str());
        rc = unpub_PAL_Datum_pubByPEER__A(op, {PDT_RESPONDER, PDT_COMMIT});
        if (rc != 0) return refused(rc, op, JprFmt("UNPUB error (%s)", peer).str());
        return 0;
    }

    int sunder_fromLocalMe2Peer(const prez_caris_op& op) {
        const std::string peer = jgpHitText(op.target);
        int rc = DhtCmd::post2ACLDelSubberAllowed(mgr().refMyIdentity(), getTopicStr4MID(myUserHIT()), op.target,
                                                  completion(op));
        if (rc != 0) return refused(rc, op, JprFmt("ACL error:%d(%s)", rc, peer).str());
        rc = unsubPeerMID(op);
        if (rc != 0) return refused(rc, op, JprFmt("UNSUB error:%d(%s)", rc, peer).str());
        rc = unpub_PAL_Datum_pubByME(op, PDT_COMMIT);
        if (rc != 0) return refused(rc, op, JprFmt("UNPUB error:%d(%s)", rc, peer).str());
        rc = unpub_PAL_Datum_pubByPEER__A(op, {PDT_COMMIT});
        if (rc != 0) return refused(rc, op, JprFmt("UNPUB4 error:%d(%s)", rc, peer).str());
        return 0;
    }

    // Type 1 goes under the peer's PAL topic and names me; 2 and 3 go under
    // mine and name the peer. The annex is the datum's removal token, with
    // which the peer may withdraw it later.
    int publish_PAL_Datum(const prez_caris_op& op, PAL_DATUM_TYPE type) {
        const std::string key = DhtCmd::topic2PutKeyStr(palTopicFor(op, type));
        const std::string value = palValueFor(op, type);
        const auto& me = mgr().refMyIdentity();
        std::shared_ptr<std::string> token =
            me ? JdbUtils::createRemLicStr(*me, op.inviteId, value, key) : std::shared_ptr<std::string>();
        if (!token) {
            JLOG_WARNING("unable to build Rem.Lic (%d, %s/%s)", static_cast<int>(type), jgpHitText(op.target),
                         jgpHitText(myUserHIT()));
            return -1;
        }
        return DhtCmd::put(myUserHIT(), key, value, std::string(), static_cast<std::int32_t>(op.inviteId), *token,
                           kJgpPalPutTTLSec, completion(op));
    }

    int unpub_PAL_Datum_pubByME(const prez_caris_op& op, PAL_DATUM_TYPE type) {
        const std::string key = DhtCmd::topic2PutKeyStr(palTopicFor(op, type));
        const std::string annex = build_PALRmAnnex(op.op, op.inviteId, op.target, op.name);
        return DhtCmd::removeMyDatum(mgr().refMyIdentity(), key, palValueFor(op, type),
                                     static_cast<std::int32_t>(op.inviteId), std::string(), kJgpPalRemovalTTLSec,
                                     completion(op), annex);
    }

    // A: fetch the peer's datums of these types (type 1 only alone: it lies
    // under my topic, the others under the peer's).
    int unpub_PAL_Datum_pubByPEER__A(const prez_caris_op& op, const TypeList& types) {
        const bool initiator = std::find(types.begin(), types.end(), PDT_INITIATOR) != types.end();
        if (initiator && types.size() != 1) {
            JLOG_ERROR("PDT_INITIATOR cannot be mixed w/ RESPONDER/COMMIT");
            return -1;
        }
        const std::string key =
            DhtCmd::topic2PutKeyStr(getTopicStr4PAL(initiator ? myUserHIT() : op.target));
        WPtr w = mSelf;
        const prez_caris_op copy = op;
        auto cb = JdbGetCB::create(mgr().getThread(), [w, types, copy](const GDatumQs_info::ConstPtr& r) {
            jgpGuarded("got_PALs2Unpub4Peer__B", -1, [&] { return got_PALs2Unpub4Peer__B(w, r, types, copy); });
        });
        return DhtCmd::get(op.target, key, cb);
    }

    // B: withdraw each datum of the peer that belongs to this invitation and
    // is of a type asked for, with the token he left in its annex.
    static int got_PALs2Unpub4Peer__B(const WPtr& w, const GDatumQs_info::ConstPtr& result, const TypeList& types,
                                      const prez_caris_op& op) {
        Ptr self = w.lock();
        if (!self) {
            JLOG_NOTICE("JghPrence object is already freed. No-Op here.");
            return -1;
        }
        if (!result || !result->mqGDatumQs) {
            JLOG_NOTICE("No datums found (%d,%d,%d)", op.inviteId, static_cast<int>(op.op), static_cast<int>(op.flow));
            JLOG_ERROR("CLEARME: unub_PAL_Datum_pubByPEER__A() is called iff PEER does publish some PAL datum !?!?! %s (%d)",
                       jgpHitText(self->myUserHIT()), static_cast<int>(types.size()));
            return -1;
        }
        int posted = 0;
        for (const GotumCPtr& d : *result->mqGDatumQs) {
            if (!d) continue;
            if (!jgpSameHit(d->refPutterHITPtr(), op.target)) {
                JLOG_NOTICE("internal ERROR: JdbGotum w/ mismatched PutterHIT: %s/%s", jgpHitText(d->refPutterHITPtr()),
                            jgpHitText(op.target));
                continue;
            }
            if (d->getNonce() < 0 || static_cast<std::uint32_t>(d->getNonce()) != op.inviteId) {
                JLOG_NOTICE("mismatched PAL-List Nonce: %d (%d); skip it", d->getNonce(), op.inviteId);
                continue;
            }
            PAL_DATUM_TYPE type{};
            JipHIT::ConstPtr hit;
            std::string name;
            if (parse_PALPutValue(d->refValueStr(), type, hit, name) < 0 || !hit) {
                JLOG_WARNING("wrong PAL-List Value: %s", d->refValueStr());
                continue;
            }
            if (std::find(types.begin(), types.end(), type) == types.end()) continue;
            const prez_caris_op peerOp(op.op, op.flow, d->refPutterHITPtr(), name, op.inviteId);
            const int rc = self->unpub_PAL_Datum_pubByPEER__C(peerOp, d->refAnnexStr(), type);
            if (rc == 0) {
                ++posted;
            } else {
                JLOG_WARNING("error unpub4Peer: %d (%s,%d,%d,%d,%d)", rc, jgpHitText(d->refPutterHITPtr()),
                             static_cast<int>(type), op.inviteId, static_cast<int>(op.op), static_cast<int>(op.flow));
                self->mgr().handlePrezError(rc, op);
            }
        }
        return posted;
    }

    // C: the removal of one datum of the peer.
    int unpub_PAL_Datum_pubByPEER__C(const prez_caris_op& op, const std::string& token, PAL_DATUM_TYPE type) {
        const std::string topic = getTopicStr4PAL(type == PDT_INITIATOR ? myUserHIT() : op.target);
        const std::string annex = build_PALRmAnnex(op.op, op.inviteId, op.target, op.name);
        return DhtCmd::remove(myUserHIT(), DhtCmd::topic2PutKeyStr(topic), token, std::string(), kJgpPalRemovalTTLSec,
                              completion(op), annex);
    }

    static int done_PASop(const WPtr& w, int status, const prez_caris_op& op) {
        Ptr self = w.lock();
        if (!self) {
            JLOG_NOTICE("JghPrence object is freed & done");
            return -1;
        }
        if (status == 1) return 0;
        if (status == 2) {
            JLOG_DEBUG("dup'ed PASop entry exists (from TRY_AGAIN?): %s/%d: %d/%d", jgpHitText(op.target), op.inviteId,
                       static_cast<int>(op.op), static_cast<int>(op.flow));
            return 0;
        }
        JLOG_WARNING("CARIS PASop Error: %d (%s/%d: %d/%d)", status, jgpHitText(op.target), op.inviteId,
                     static_cast<int>(op.op), static_cast<int>(op.flow));
        self->mgr().handlePrezError(status, op);
        return -1;
    }

    // ---- operations received ---------------------------------------------------

    static int notifiedOfPalDatum(const WPtr& w, const GotumCPtr& datum) {
        Ptr self = w.lock();
        if (!self) {
            JLOG_NOTICE("JghPrence object is already freed. No-Op here.");
            return -1;
        }
        jgpGuarded("notifiedOfPalDatum", -1, [&] { return self->parse_PalGDatum(datum, false); });
        return 0;
    }

    int parsePalGDatums8Login(const std::shared_ptr<GDatumQs_info::GotumList>& datums) {
        if (!datums) return 0;
        for (const GotumCPtr& d : *datums) jgpGuarded("parsePalGDatums8Login", -1, [&] { return parse_PalGDatum(d, true); });
        return 0;
    }

    // 0 taken (or nothing to do); -1 another key; -2 a put value that does
    // not parse or a nonce that is no invite id; -3 a removal annex that does
    // not parse; -4 a datum from a putter who may not have put it.
    int parse_PalGDatum(const GotumCPtr& d, bool atLogin) {
        if (!d) return -1;
        const JipHIT::ConstPtr me = myUserHIT();
        if (d->refKeyStr() != DhtCmd::topic2PutKeyStr(getTopicStr4PAL(me))) {
            JLOG_WARNING("notifiedPAL with wrong key: %s", d->refKeyStr());
            return -1;
        }
        const JipHIT::ConstPtr& putter = d->refPutterHITPtr();
        if (d->getNonce() < 0) return parseRemoval(*d, me, putter);

        PAL_DATUM_TYPE type{};
        JipHIT::ConstPtr hit;
        std::string name;
        if (parse_PALPutValue(d->refValueStr(), type, hit, name) < 0 || !hit) {
            JLOG_WARNING("bad PAL-List Value: %s", d->refValueStr());
            return -2;
        }
        const std::uint32_t inviteId = static_cast<std::uint32_t>(d->getNonce());
        if (inviteId < gsMIN_INVITE_ID || inviteId > gsMAX_INVITE_ID) {
            JLOG_WARNING("bad PAL-List Nonce: %d (%s)", d->getNonce(), d->refValueStr());
            return -2;
        }
        // Anyone may put under my topic; only an invitation in the inviter's
        // own name, or my own records, are believed. Lines about drops are
        // limited per putter: a stranger may put as many as he likes.
        const bool byMe = jgpSameHit(putter, me);
        const bool believed = type == PDT_INITIATOR ? (!byMe && jgpSameHit(putter, hit)) : byMe;
        if (!believed) {
            JLOG_DROP(JLL_WARNING, jgpHitText(putter), "forged PAL datum dropped: type %d put by %s naming %s",
                      static_cast<int>(type), jgpHitText(putter), jgpHitText(hit));
            return -4;
        }
        // The name an invitation shows must be its putter's account name: any
        // identity on the overlay could else pose as a user (or as me).
        if (type == PDT_INITIATOR) {
            const JghInviterClaim claim = mgr().judgeInviterClaim(name, hit);
            if (claim != JGH_CLAIM_HOLDS) {
                JLOG_DROP(JLL_WARNING, jgpHitText(putter), "PAL invitation dropped: put by %s as '%s' (%s)",
                          jgpHitText(putter), name, jghClaimText(claim));
                return -4;
            }
        }
        switch (type) {
        case PDT_INITIATOR:
            mgr().handleInbPalOp(prez_caris_op(POP_INVITE, PFT_PEER, hit, name, inviteId));
            break;
        case PDT_RESPONDER:
            mgr().handleInbPalOp(prez_caris_op(POP_INVITE, PFT_REMOTE_ME, hit, name, inviteId));
            break;
        case PDT_COMMIT:
            if (atLogin) mgr().addExistingPAL(hit, name, inviteId);
            break;
        }
        return 0;
    }

    // The invitations among datums of my PAL topic that are put in that
    // user's name, each taken as its notification would be. Nothing else
    // is read again: a removal or another put taken a second time could
    // undo what came after it. Returns how many were taken.
    int takeInvitationsFrom(const std::string& name, const GDatumQs_info::GotumList& datums) {
        int taken = 0;
        for (const GotumCPtr& d : datums) {
            if (!d || d->getNonce() < 0) continue;
            PAL_DATUM_TYPE type{};
            JipHIT::ConstPtr hit;
            std::string claimed;
            if (parse_PALPutValue(d->refValueStr(), type, hit, claimed) < 0 || type != PDT_INITIATOR) continue;
            if (claimed != name) continue;
            if (jgpGuarded("takeInvitationsFrom", -1, [&] { return parse_PalGDatum(d, false); }) == 0) ++taken;
        }
        return taken;
    }

    int accept_fromPeer2Me(const prez_caris_op& op) { return acceptReceived(op); }
    int accept_fromRemoteMe2Peer(const prez_caris_op& op) { return acceptReceived(op); }

    // The peer may no longer follow my machines. A refused request is
    // reported but the manager still learns of the rejection: it happened in
    // the DHT, and the access list is cleaned at the next login.
    int reject_fromPeer2Me(const prez_caris_op& op) {
        const int rc = DhtCmd::post2ACLDelSubberAllowed(mgr().refMyIdentity(), getTopicStr4MID(myUserHIT()), op.target,
                                                        completion(op));
        if (rc != 0) refused(rc, op, JprFmt("ACL error (%s)", jgpHitText(op.target)).str());
        return mgr().handleInbPalOp(op);
    }

    int sunder_fromPeer2Me(const prez_caris_op& op) {
        int rc = DhtCmd::post2ACLDelSubberAllowed(mgr().refMyIdentity(), getTopicStr4MID(myUserHIT()), op.target,
                                                  completion(op));
        if (rc != 0) refused(rc, op, JprFmt("ACL error:%d(%s)", rc, jgpHitText(op.target)).str());
        rc = unsubPeerMID(op);
        if (rc != 0) refused(rc, op, JprFmt("UNSUB error:%d(%s)", rc, jgpHitText(op.target)).str());
        return mgr().handleInbPalOp(op);
    }

    // The access list belongs to the user, and my location that removed the
    // buddy changed it already; this location only stops following him.
    int sunder_fromRemoteMe2Peer(const prez_caris_op& op) {
        const int rc = unsubPeerMID(op);
        if (rc != 0) refused(rc, op, JprFmt("UNSUB error:%d(%s)", rc, jgpHitText(op.target)).str());
        return mgr().handleInbPalOp(op);
    }

private:
    explicit JgpCARIS(Presence& presence) : mPresence(presence) {}

    Mgr& mgr() const { return mPresence.refMgr(); }
    JipHIT::ConstPtr myUserHIT() const { return mgr().refMyUserHIT(); }

    std::string palTopicFor(const prez_caris_op& op, PAL_DATUM_TYPE type) const {
        return getTopicStr4PAL(type == PDT_INITIATOR ? op.target : myUserHIT());
    }
    std::string palValueFor(const prez_caris_op& op, PAL_DATUM_TYPE type) const {
        return type == PDT_INITIATOR ? build_PALPutValue(PDT_INITIATOR, myUserHIT(), mgr().refMyUserName())
                                     : build_PALPutValue(type, op.target, op.name);
    }

    std::shared_ptr<JdbStatusCB> completion(const prez_caris_op& op) const {
        WPtr w = mSelf;
        const prez_caris_op copy = op;
        return JdbStatusCB::create(mgr().getThread(), [w, copy](int status) {
            jgpGuarded("done_PASop", -1, [&] { return done_PASop(w, status, copy); });
        });
    }

    int unsubPeerMID(const prez_caris_op& op) {
        return DhtCmd::post2Unsub(mgr().refMyIdentity(), op.target, getTopicStr4MID(op.target), mgr().refMyMachineHIT(),
                                  kJgpMidTTLSec, completion(op));
    }

    // A request the DHT command client refused at posting (it stops during
    // logout): logged and reported; the caller ends its sequence.
    int refused(int rc, const prez_caris_op& op, const std::string& what) {
        JLOG_ERROR("%s (refused at posting: %d)", what, rc);
        mgr().handlePrezError(rc, op);
        return rc;
    }

    int acceptReceived(const prez_caris_op& op) {
        const int rc = mgr().handleInbPalOp(op);
        Presence::renewPrez(mPresence.weakSelf(), PRT_BUDDY_MIDS, boost::system::error_code());
        return rc;
    }

    // A removal under my topic names as target the other user as seen by its
    // putter: mine name a peer, a peer's name me. Any other pairing cannot
    // come from a real operation and is dropped.
    int parseRemoval(const JdbGotum& d, const JipHIT::ConstPtr& me, const JipHIT::ConstPtr& putter) {
        const bool mine = jgpSameHit(putter, me);
        PREZ_OP_TYPE reason{};
        std::uint32_t inviteId = 0;
        JipHIT::ConstPtr target;
        std::string text;
        if (parse_PALRmAnnex(d.refAnnexStr(), reason, inviteId, target, text) != 0) {
            JLOG_WARNING("bad RD Annex: %s", d.refAnnexStr());
            return -3;
        }
        if (!putter || mine == jgpSameHit(target, me)) {
            JLOG_WARNING("PAL removal with impossible target dropped: put by %s, target %s (%s)", jgpHitText(putter),
                         jgpHitText(target), d.refAnnexStr());
            return -4;
        }
        const prez_caris_op op = mine ? prez_caris_op(reason, PFT_REMOTE_ME, target, text, inviteId)
                                      : prez_caris_op(reason, PFT_PEER, putter, std::string(), inviteId);
        switch (reason) {
        case POP_ACCEPT:
            mine ? accept_fromRemoteMe2Peer(op) : accept_fromPeer2Me(op);
            break;
        case POP_REJECT:
            mine ? mgr().handleInbPalOp(op) : reject_fromPeer2Me(op);
            break;
        case POP_REMOVE:
            mine ? sunder_fromRemoteMe2Peer(op) : sunder_fromPeer2Me(op);
            break;
        default:  // cancel, in either flow
            mgr().handleInbPalOp(op);
            break;
        }
        return 0;
    }

    Presence& mPresence;
    WPtr mSelf;
};

}  // namespace jelvan
