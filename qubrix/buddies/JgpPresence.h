#pragma once
// The presence of a logged-in user in the DHT: four kinds of registration
// kept alive on the session thread.
//
//   step 1  subscribe my PAL topic            (buddy requests and answers)
//   step 2  subscribe each committed buddy's MID topic
//   step 4  subscribe my own MID topic        (my other machines)
//   step 8  publish this machine's MID datum
//
// Login chains them: atLogin -> step 1 -> fetch my PAL datums (got8init_MyPALs)
// -> steps 2 and 4 and the access-list cleanup -> fetch each MID topic
// (got8init_MIDs) -> step 8 -> donePrezLogin and the renewal timer, which then
// repeats all four every 300 s (type 15). A step that fails with a transient
// status is retried once per type after 150 s. Logout unsubscribes, withdraws
// every MID datum of this session that the store may still hold and reports
// presence status 4 when every request has an answer.
//
// Every publication is a datum of its own (its nonce is new), so one machine
// has several datums under its user's topic, and an earlier session's may
// outlive it. The newest datum of a machine decides who holds it and where:
// an older one read later changes nothing, and a withdrawal counts only when
// it withdraws that newest datum. At login the datums of earlier sessions of
// this machine are withdrawn.
//
// A template over the buddy manager type (Mgr, whose DhtCmd is the DHT command
// client), so that tests run it against a fake manager and a recording
// client. Every callback holds the object weakly; nothing lets an exception
// out to the session thread.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "JdbTypes.h"
#include "JghTypes.h"
#include "JgpCARIS.h"
#include "JgpMidDatum.h"
#include "JgpPalDatum.h"
#include "JgpPresenceConstants.h"
#include "JasClock.h"
#include "JprLog.h"

namespace jelvan {

template <class MgrT>
class JgpPresence : public JghPresenceLink {
public:
    using Mgr = MgrT;
    using DhtCmd = typename Mgr::DhtCmd;
    using Caris = JgpCARIS<JgpPresence>;
    using Ptr = std::shared_ptr<JgpPresence>;
    using WPtr = std::weak_ptr<JgpPresence>;
    using GotumCPtr = std::shared_ptr<const JdbGotum>;
    using ErrorCode = boost::system::error_code;

    // Empty (and logged) when the CARIS object cannot be made (the DHT
    // command client is not started).
    // renewPeriodMs: kJgpRenewPeriodMs but where a benchmark shortens it.
    static Ptr create(Mgr& mgr, unsigned int renewPeriodMs = kJgpRenewPeriodMs) {
        return create(mgr, JasSysClock::create(), renewPeriodMs);
    }
    // clock: the timers (the 300 s renewal, the 150 s retries) and the
    // monotonic time that says how old the publications are (the process's
    // clock when empty; tests step theirs).
    static Ptr create(Mgr& mgr, JasClock::Ptr clock, unsigned int renewPeriodMs = kJgpRenewPeriodMs) {
        if (!clock) clock = JasSysClock::create();
        Ptr p(new JgpPresence(mgr, std::move(clock), renewPeriodMs));
        p->mqCarisImpl = Caris::create(*p);
        if (!p->mqCarisImpl) {
            JLOG_WARNING("out of memory");
            return Ptr();
        }
        p->mSelf = p;
        return p;
    }

    JgpPresence(const JgpPresence&) = delete;
    JgpPresence& operator=(const JgpPresence&) = delete;
    ~JgpPresence() override = default;

    // ---- what the buddy manager calls ----------------------------------------

    void atLogin() override { renewPrez(mSelf, PRT_PAL_SUB, ErrorCode()); }
    int initiateOp(const prez_caris_op& op) override { return mqCarisImpl->initiateOp(op); }

    // An invitation already stored may not have been told to this machine
    // yet: the store has it, so one read of my PAL topic finds it.
    int lookForInvitation(const std::string& name, std::function<void()> done) override {
        WPtr w = mSelf;
        auto cb = JdbGetCB::create(mMgr.getThread(), [w, name, done](const GDatumQs_info::ConstPtr& r) {
            gotInvitationLook(w, name, r, done);
        });
        if (!cb) return -1;
        return DhtCmd::get(JipHIT::srefKeyZeroPtr(), DhtCmd::topic2PutKeyStr(getTopicStr4PAL(mMgr.refMyUserHIT())),
                           cb);
    }

    void atLogout() override {
        jgpGuarded("atLogout", -1, [&] {
            const auto& me = mMgr.refMyIdentity();
            const JipHIT::ConstPtr u = mMgr.refMyUserHIT();
            const JipHIT::ConstPtr& m = mMgr.refMyMachineHIT();
            const std::string myMid = getTopicStr4MID(u);
            logoutRequest("logout UNSUB error:%d",
                          [&](const std::shared_ptr<JdbStatusCB>& cb) {
                              return DhtCmd::post2Unsub(me, u, myMid, m, kJgpMidTTLSec, cb);
                          });
            // Every publication the store may still hold, else a buddy who
            // reads the topic later finds this machine under an old session.
            forgetExpiredPublications();
            std::vector<Published> held = mPublished;
            if (held.empty()) held.push_back(Published{mMidNonce, build_myMIDPutValue(), 0});
            for (const Published& p : held) {
                logoutRequest("logout UNPUB error:%d", [&](const std::shared_ptr<JdbStatusCB>& cb) {
                    return DhtCmd::removeMyDatum(me, DhtCmd::topic2PutKeyStr(myMid), p.value,
                                                 static_cast<std::int32_t>(p.nonce), std::string(), kJgpMidTTLSec,
                                                 cb, p.value);
                });
            }
            auto buddies = mMgr.getCommitedPalUidHITQs();
            if (buddies) {
                for (const JipHIT::ConstPtr& b : *buddies) {
                    logoutRequest("logout UNSUB error:%d", [&](const std::shared_ptr<JdbStatusCB>& cb) {
                        return DhtCmd::post2Unsub(me, b, getTopicStr4MID(b), m, kJgpMidTTLSec, cb);
                    });
                }
            }
            logoutRequest("logout UNSUB error:%d", [&](const std::shared_ptr<JdbStatusCB>& cb) {
                return DhtCmd::post2Unsub(me, JipHIT::srefKeyZeroPtr(), getTopicStr4PAL(u), m, kJgpMidTTLSec, cb);
            });
            if (mqRenewTimer) {
                mqRenewTimer->clear();
                mqRenewTimer.reset();
            } else {
                JLOG_DEBUG("Renew Timer is not started yet at logout time");
            }
            // Requests refused at posting count as answered: when all were,
            // no answer will come to report the end.
            if (mLogoutPending.empty()) mMgr.reportPrezStatus(PREZ_ST_LOGOUT_DONE);
            return 0;
        });
    }

    // ---- renewal ---------------------------------------------------------------

    static void renewPrez(const WPtr& w, std::uint32_t bits, const ErrorCode& ec) {
        if (ec) return;
        Ptr self = w.lock();
        if (!self) return;
        jgpGuarded("renewPrez", -1, [&] { return self->runRenewal(bits); });
    }

    static int done_prezRenew(const WPtr& w, int status, const JipHIT::ConstPtr& subject, std::uint32_t type) {
        Ptr self = w.lock();
        if (!self) return -1;
        Mgr& mgr = self->mMgr;
        const std::string subj = jgpHitText(subject);
        bool success = status == 1;
        if (status == 2) {
            JLOG_NOTICE("duplicated Renew Entry exists (from TRY_AGAIN?): %s/%d)", subj, type);
            success = true;
        } else if (status == 10 || status == 11) {
            JLOG_ERROR("error prezRenew (%d,%s,%d) should have handled/returned by now", status, subj, type);
            success = true;
        }
        if (success) return self->renewalSucceeded(subject, type);
        if ((status == 9 || status == 12) && type != PRT_ALL) self->retry8init_viaOneShotTimer(type);
        JLOG_WARNING("error renewing Presence: %d (%s/%d)", status, subj, type);
        self->mErrorReported = true;
        mgr.handlePrezRenewError(subject, type, status);
        return -2;
    }

    int retry8init_viaOneShotTimer(std::uint32_t type) {
        if (mRetryTimers.count(type)) return 0;
        WPtr w = mSelf;
        JasClockTimer::Ptr t = mClock->makeTimer(mMgr.getThread(), [w, type] {
            jgpGuarded("retry8init_due", -1, [&] { return retry8init_due(w, type, ErrorCode()); });
        });
        if (!t) {
            JLOG_ERROR("unable to create Retry Timer");
            return -1;
        }
        t->set(kJgpRetryDelayMs);
        mRetryTimers[type] = t;
        return 1;
    }

    static int retry8init_due(const WPtr& w, std::uint32_t type, const ErrorCode& ec) {
        if (ec) return -1;
        Ptr self = w.lock();
        if (!self) return -2;
        self->mRetryTimers.erase(type);
        renewPrez(w, type, ErrorCode());
        return 0;
    }

    // ---- login -----------------------------------------------------------------

    static int got8init_MyPALs(const WPtr& w, const GDatumQs_info::ConstPtr& result) {
        Ptr self = w.lock();
        if (!self) return -1;
        Mgr& mgr = self->mMgr;
        if (!result) {
            self->mErrorReported = true;
            mgr.handlePrezRenewError(mgr.refMyUserHIT(), PRT_PAL_SUB, kJgpEmptyFetchStatus);
            return -2;
        }
        mgr.setNextInviteId(nextInviteIdAfter(result->mqPutNonces));
        if (result->mqGDatumQs) {
            self->mqCarisImpl->parsePalGDatums8Login(result->mqGDatumQs);
        } else {
            JLOG_DEBUG("No PAL found");
            JLOG_ERROR("when no Datum, use rqGDatumQs->empty(), not NULL Ptr ???");
        }
        mgr.doneGotMyPALs();
        renewPrez(w, PRT_BUDDY_MIDS, ErrorCode());
        renewPrez(w, PRT_MY_MID, ErrorCode());
        self->cleanup_ACLs4MyMID();
        return 0;
    }

    // done runs whatever the read gave: the order that waits for it is
    // answered either way.
    static void gotInvitationLook(const WPtr& w, const std::string& name, const GDatumQs_info::ConstPtr& result,
                                  const std::function<void()>& done) {
        Ptr self = w.lock();
        if (!self) return;
        if (!result || !result->mqGDatumQs) {
            JLOG_NOTICE("no PAL datums read for an invitation from '%s'", name);
        } else {
            const int taken = jgpGuarded("lookForInvitation", 0, [&] {
                return self->mqCarisImpl->takeInvitationsFrom(name, *result->mqGDatumQs);
            });
            JLOG_DEBUG("invitations from '%s' read again: %d", name, taken);
        }
        jgpGuarded("lookForInvitation", -1, [&] {
            done();
            return 0;
        });
    }

    // The first invitation after login: one above every invite id found,
    // back to the lowest when that leaves the range.
    static std::uint32_t nextInviteIdAfter(const std::shared_ptr<GDatumQs_info::NonceSet>& nonces) {
        if (!nonces || nonces->empty()) return gsMIN_INVITE_ID;
        const std::uint64_t next = static_cast<std::uint64_t>(*nonces->rbegin()) + 1;
        if (next < gsMIN_INVITE_ID || next > gsMAX_INVITE_ID) return gsMIN_INVITE_ID;
        return static_cast<std::uint32_t>(next);
    }

    static int got8init_MIDs(const WPtr& w, const JipHIT::ConstPtr& subject, const GDatumQs_info::ConstPtr& result) {
        Ptr self = w.lock();
        if (!self) return -1;
        if (result && result->mqPutNonces && !result->mqPutNonces->empty())
            self->mMidNonce = *result->mqPutNonces->rbegin();
        renewPrez(w, PRT_PUB_MID, ErrorCode());
        if (!result || !result->mqGDatumQs) {
            JLOG_DEBUG("No MID-%s found", jgpHitText(subject));
            return 0;
        }
        if (jgpSameHit(subject, self->mMgr.refMyUserHIT())) self->withdrawEarlierSessions(*result->mqGDatumQs);
        return self->process_MidGDatumQsInfo(result);
    }

    // My own topic's datums that name this machine but are none of this
    // session's publications: an earlier session left them (it ended without
    // logging out, or withdrew only some). This session supersedes them.
    int withdrawEarlierSessions(const GDatumQs_info::GotumList& datums) {
        int withdrawn = 0;
        for (const GotumCPtr& d : datums) {
            if (!d || d->getNonce() < 0 || !jgpSameHit(d->refPutterHITPtr(), mMgr.refMyUserHIT())) continue;
            JipHIT::ConstPtr machine;
            std::string location, field4;
            std::vector<std::uint32_t> vips;
            std::list<JipHIT::ConstPtr> apps;
            if (parse_MIDPutValue(d->refValueStr(), machine, location, vips, field4, apps) < 0 ||
                !jgpSameHit(machine, mMgr.refMyMachineHIT()) || isMyPublication(*d))
                continue;
            const std::string what = d->refValueStr();
            auto cb = JdbStatusCB::create(mMgr.getThread(), [what](int status) {
                if (status != 1 && status != 2)
                    JLOG_WARNING("earlier MID datum not withdrawn: %d (%s)", status, what);
            });
            const int rc = DhtCmd::removeMyDatum(mMgr.refMyIdentity(), d->refKeyStr(), d->refValueStr(),
                                                 d->getNonce(), std::string(), kJgpMidTTLSec, cb, d->refValueStr());
            if (rc != 0) {
                JLOG_WARNING("earlier MID datum not withdrawn: refused at posting %d (%s)", rc, what);
                continue;
            }
            JLOG_INFO("earlier MID datum of this machine withdrawn: nonce %d (%s)", d->getNonce(), what);
            ++withdrawn;
        }
        return withdrawn;
    }

    static int notifiedOfMidDatum(const WPtr& w, const GotumCPtr& datum) {
        Ptr self = w.lock();
        if (!self) {
            JLOG_NOTICE("JghPrence object is already freed. No-Op here.");
            return -1;
        }
        return self->process_MidGDatum(datum);
    }

    int process_MidGDatumQsInfo(const GDatumQs_info::ConstPtr& result) {
        if (!result || !result->mqGDatumQs) return 0;
        for (const GotumCPtr& d : *result->mqGDatumQs) process_MidGDatum(d);
        return 0;
    }

    // 0 handed to the manager; -1 not put by the topic's owner; -2 a bad
    // value; -3 and -6 this machine's own datum; -5 a bad withdrawal annex;
    // -7 older than the newest datum of its machine; -8 a withdrawal of
    // another datum than the newest of its machine.
    int process_MidGDatum(const GotumCPtr& d) {
        if (!d) return -1;
        const JipHIT::ConstPtr& putter = d->refPutterHITPtr();
        if (!putter || d->refKeyStr() != DhtCmd::topic2PutKeyStr(getTopicStr4MID(putter))) {
            JLOG_NOTICE("bogus MID put by non-owner: %s (%s)", d->refKeyStr(), jgpHitText(putter));
            return -1;
        }
        JipHIT::ConstPtr machine;
        std::string location;
        std::vector<std::uint32_t> vips;
        if (d->getNonce() < 0) {
            const int rc = parse_MIDRmAnnex(d->refAnnexStr(), machine, location, vips);
            if (rc < 0 || !machine || location.empty() || vips.empty()) {
                JLOG_WARNING("bad MID Annex (Rm): %s", d->refAnnexStr());
                return -5;
            }
            if (jgpSameHit(machine, mMgr.refMyMachineHIT())) return -6;
            if (!takeWithdrawal(machine, *d)) return -8;
            mMgr.recvPalLogout8Buddy(machine, location, vips, putter);
            return 0;
        }
        std::string field4;
        std::list<JipHIT::ConstPtr> appTypeIds;
        const int rc = parse_MIDPutValue(d->refValueStr(), machine, location, vips, field4, appTypeIds);
        if (rc < 0 || !machine || location.empty() || vips.empty()) {
            JLOG_WARNING("bad MID value (PUT): %s", d->refValueStr());
            return -2;
        }
        if (jgpSameHit(machine, mMgr.refMyMachineHIT())) return -3;
        if (!takePublication(machine, location, *d)) return -7;
        mMgr.recvPalLogin8Buddy(machine, location, vips, putter, appTypeIds);
        return 0;
    }

    // Whether a publication naming machine is its newest datum (and so now
    // decides who holds it and where); remembered when it is.
    bool takePublication(const JipHIT::ConstPtr& machine, const std::string& location, const JdbGotum& d) {
        const std::string key = jgpHitText(machine);
        const auto it = mNewest.find(key);
        if (it != mNewest.end() && d.get2CTime() < it->second.ctimeUs) {
            JLOG_INFO("older MID datum of machine %s ignored: %s put by %s", key, location,
                      jgpHitText(d.refPutterHITPtr()));
            return false;
        }
        mNewest[key] = Newest{d.refPutterHITPtr(), d.get2CTime(), d.hash4PNVK(), false};
        return true;
    }

    // Whether a withdrawal ends its machine: it must withdraw the newest
    // datum seen of that machine (a withdrawal carries the PNVK hash of the
    // datum it withdraws). A machine never seen is handed on as before.
    bool takeWithdrawal(const JipHIT::ConstPtr& machine, const JdbGotum& d) {
        const std::string key = jgpHitText(machine);
        const auto it = mNewest.find(key);
        if (it != mNewest.end()) {
            const Newest& n = it->second;
            if (n.gone || !jgpSameHit(n.user, d.refPutterHITPtr()) || n.pnvk != d.hash4PNVK()) {
                JLOG_INFO("withdrawal of an older MID datum of machine %s ignored (put by %s)", key,
                          jgpHitText(d.refPutterHITPtr()));
                return false;
            }
        }
        const std::int64_t since = it == mNewest.end() ? d.get2CTime() : std::max(it->second.ctimeUs, d.get2CTime());
        mNewest[key] = Newest{d.refPutterHITPtr(), since, d.hash4PNVK(), true};
        return true;
    }

    int cleanup_ACLs4MyMID() {
        WPtr w = mSelf;
        auto cb = JdbAclListCB::create(mMgr.getThread(), [w](const JdbHitSetPtr& allowed, const JdbHitSetPtr& denied) {
            jgpGuarded("done_ListACLs4MyMID", -1, [&] { return done_ListACLs4MyMID(w, allowed, denied); });
        });
        return DhtCmd::post2ListACL(mMgr.refMyUserHIT(), getTopicStr4MID(mMgr.refMyUserHIT()), cb);
    }

    // Whoever may still follow my machines but is no longer a buddy loses
    // that right.
    static int done_ListACLs4MyMID(const WPtr& w, const JdbHitSetPtr& allowed, const JdbHitSetPtr&) {
        Ptr self = w.lock();
        if (!self) return -1;
        if (!allowed) return 0;
        Mgr& mgr = self->mMgr;
        const std::string topic = getTopicStr4MID(mgr.refMyUserHIT());
        for (const JipHIT::ConstPtr& h : *allowed) {
            if (!h || mgr.existsPAL(h)) continue;
            auto cb = JdbStatusCB::create(mgr.getThread(), [w, topic, h](int status) {
                jgpGuarded("done_ACLop", -1, [&] { return done_ACLop(w, status, topic, h); });
            });
            const int rc = DhtCmd::post2ACLDelSubberAllowed(mgr.refMyIdentity(), topic, h, cb);
            // Refused, the entry stays until the next login's cleanup; the
            // manager learns of the removal all the same.
            if (rc != 0) JLOG_ERROR("ACL error (%s) (refused at posting: %d)", jgpHitText(h), rc);
            mgr.recvPriorUnpal(h);
        }
        return 0;
    }

    static int done_ACLop(const WPtr& w, int status, const std::string& topic, const JipHIT::ConstPtr& subject) {
        if (status != 1 && status != 2)
            JLOG_WARNING("ACL operation error : %d (Topic: %s, SubjectHIT: %s)", status, topic, jgpHitText(subject));
        if (!w.lock()) {
            JLOG_NOTICE("JgpPresence object is already freed.");
            return -1;
        }
        return 0;
    }

    static int done_logoutUnPSub(const WPtr& w, int status, int logoutId) {
        if (status != 1 && status != 2) JLOG_WARNING("logout error : %d (logoutID=%d)", status, logoutId);
        Ptr self = w.lock();
        if (!self) {
            JLOG_NOTICE("JgpPresence object is already freed.");
            return -1;
        }
        // Only the answer that empties the set reports the end, once.
        if (self->mLogoutPending.erase(logoutId) && self->mLogoutPending.empty())
            self->mMgr.reportPrezStatus(PREZ_ST_LOGOUT_DONE);
        return 0;
    }

    std::string build_myMIDPutValue() const {
        return build_MIDPutValue(mMgr.refMyMachineHIT(), mMgr.refLocationStr(), mMgr.getMyVIPs(), mMgr.refMyApps());
    }

    // ---- for the CARIS object and tests ------------------------------------------

    Mgr& refMgr() const { return mMgr; }
    WPtr weakSelf() const { return mSelf; }
    const std::shared_ptr<Caris>& refCaris() const { return mqCarisImpl; }
    std::uint32_t getMidNonce() const { return mMidNonce; }
    std::size_t countRetryTimers() const { return mRetryTimers.size(); }
    bool hasRenewTimer() const { return mqRenewTimer != nullptr; }
    int getLogoutCounter() const { return mLogoutCounter; }
    std::size_t countPublications() const { return mPublished.size(); }

private:
    JgpPresence(Mgr& mgr, JasClock::Ptr clock, unsigned int renewPeriodMs)
        : mRenewPeriodMs(renewPeriodMs), mMgr(mgr), mClock(std::move(clock)) {}

    // One publication of this session's MID datum.
    struct Published {
        std::uint32_t nonce;
        std::string value;
        std::int64_t atMs;
    };
    // The newest datum seen of a machine (a withdrawal leaves gone set).
    struct Newest {
        JipHIT::ConstPtr user;  // its putter
        std::int64_t ctimeUs;
        std::uint32_t pnvk;
        bool gone;
    };

    // How old the publications are: milliseconds on the monotonic clock.
    std::int64_t nowMs() const { return mClock->monoUs() / 1000; }

    void forgetExpiredPublications() {
        const std::int64_t now = nowMs();
        mPublished.erase(std::remove_if(mPublished.begin(), mPublished.end(),
                                        [now](const Published& p) { return now - p.atMs > kJgpMidHeldMs; }),
                         mPublished.end());
    }

    bool isMyPublication(const JdbGotum& d) const {
        for (const Published& p : mPublished) {
            if (static_cast<std::int64_t>(p.nonce) == d.getNonce() && p.value == d.refValueStr()) return true;
        }
        return false;
    }

    std::shared_ptr<JdbStatusCB> renewCompletion(const JipHIT::ConstPtr& subject, std::uint32_t bits) const {
        WPtr w = mSelf;
        return JdbStatusCB::create(mMgr.getThread(), [w, subject, bits](int status) {
            jgpGuarded("done_prezRenew", -1, [&] { return done_prezRenew(w, status, subject, bits); });
        });
    }

    std::shared_ptr<JdbNotifyCB> midNotifier() const {
        WPtr w = mSelf;
        return JdbNotifyCB::create(mMgr.getThread(), [w](const GotumCPtr& d) {
            jgpGuarded("notifiedOfMidDatum", -1, [&] { return notifiedOfMidDatum(w, d); });
        });
    }

    // A request the client refused at posting: logged and reported as a
    // failure of its step; the rest of this round is not posted.
    int renewRefused(int rc, std::uint32_t bits, const JipHIT::ConstPtr& subject, const std::string& what) {
        JLOG_ERROR("%s", what);
        mErrorReported = true;
        mMgr.handlePrezRenewError(subject, bits, rc);
        return rc;
    }

    int runRenewal(std::uint32_t bits) {
        const JipHIT::ConstPtr u = mMgr.refMyUserHIT();
        const JipHIT::ConstPtr& m = mMgr.refMyMachineHIT();
        const JipHIT::ConstPtr& none = JipHIT::srefNullPtr2Const();
        if (bits & PRT_PAL_SUB) {
            std::weak_ptr<Caris> wc = mqCarisImpl;
            auto notifier = JdbNotifyCB::create(mMgr.getThread(), [wc](const GotumCPtr& d) {
                jgpGuarded("notifiedOfPalDatum", -1, [&] { return Caris::notifiedOfPalDatum(wc, d); });
            });
            const int rc = DhtCmd::post2Sub(u, JipHIT::srefKeyZeroPtr(), getTopicStr4PAL(u),
                                            static_cast<std::int32_t>(kJgpSubTTLSec), m, notifier,
                                            renewCompletion(none, bits));
            if (rc != 0) return renewRefused(rc, bits, none, JprFmt("SUB error: %d (%d)", rc, bits).str());
        }
        if (bits & PRT_BUDDY_MIDS) {
            auto buddies = mMgr.getCommitedPalUidHITQs();
            if (!buddies) return renewRefused(-1, bits, none, JprFmt("unrecoverable error (%d)", bits).str());
            for (const JipHIT::ConstPtr& b : *buddies) {
                const int rc = DhtCmd::post2Sub(u, b, getTopicStr4MID(b), static_cast<std::int32_t>(kJgpSubTTLSec), m,
                                                midNotifier(), renewCompletion(b, bits));
                if (rc != 0)
                    return renewRefused(rc, bits, b, JprFmt("SUB error: %d (%d, %s)", rc, bits, jgpHitText(b)).str());
            }
        }
        if (bits & PRT_MY_MID) {
            const int rc = DhtCmd::post2Sub(u, u, getTopicStr4MID(u), static_cast<std::int32_t>(kJgpSubTTLSec), m,
                                            midNotifier(), renewCompletion(none, bits));
            if (rc != 0) return renewRefused(rc, bits, none, JprFmt("SUB error: %d (%d)", rc, bits).str());
        }
        if (bits & PRT_PUB_MID) {
            ++mMidNonce;
            const std::string value = build_myMIDPutValue();
            const int rc = DhtCmd::post2Pub(u, getTopicStr4MID(u), value, std::string(), mMidNonce, kJgpMidTTLSec,
                                            renewCompletion(none, bits));
            if (rc != 0) return renewRefused(rc, bits, none, JprFmt("PUB error: %d (%d)", rc, bits).str());
            // The same nonce and value again (the counter follows fetched
            // nonces) is the same datum, renewed.
            forgetExpiredPublications();
            const auto same = [&](const Published& p) { return p.nonce == mMidNonce && p.value == value; };
            mPublished.erase(std::remove_if(mPublished.begin(), mPublished.end(), same), mPublished.end());
            mPublished.push_back(Published{mMidNonce, value, nowMs()});
        }
        if (bits == PRT_ALL) mMgr.removeOfflineBuddyWithoutRecentInbMID();
        return 0;
    }

    int renewalSucceeded(const JipHIT::ConstPtr& subject, std::uint32_t type) {
        const JipHIT::ConstPtr u = mMgr.refMyUserHIT();
        WPtr w = mSelf;
        int rc = 0;
        switch (type) {
        case PRT_PAL_SUB: {
            auto cb = JdbGetCB::create(mMgr.getThread(), [w](const GDatumQs_info::ConstPtr& r) {
                jgpGuarded("got8init_MyPALs", -1, [&] { return got8init_MyPALs(w, r); });
            });
            rc = DhtCmd::get(JipHIT::srefKeyZeroPtr(), DhtCmd::topic2PutKeyStr(getTopicStr4PAL(u)), cb);
            break;
        }
        case PRT_BUDDY_MIDS:
        case PRT_MY_MID: {
            const JipHIT::ConstPtr who = type == PRT_MY_MID ? u : subject;
            if (!who) {
                JLOG_ERROR("unrecoverable error");
                return -1;
            }
            auto cb = JdbGetCB::create(mMgr.getThread(), [w, who](const GDatumQs_info::ConstPtr& r) {
                jgpGuarded("got8init_MIDs", -1, [&] { return got8init_MIDs(w, who, r); });
            });
            rc = DhtCmd::get(who, DhtCmd::topic2PutKeyStr(getTopicStr4MID(who)), cb);
            break;
        }
        case PRT_PUB_MID: {
            mErrorReported = false;  // the login went through; the manager says so
            mMgr.donePrezLogin();
            JasClockTimer::Ptr t = mClock->makeTimer(mMgr.getThread(), [w] { renewPrez(w, PRT_ALL, ErrorCode()); });
            if (!t) {
                JLOG_ERROR("unable to create Renewal Timer");
                return -1;
            }
            if (mqRenewTimer) mqRenewTimer->clear();
            mqRenewTimer = t;
            mqRenewTimer->set(mRenewPeriodMs, true);
            return 0;
        }
        case PRT_ALL:
            // A renewal that went through is no error; it only ends one that
            // was reported before.
            if (mErrorReported) {
                mErrorReported = false;
                mMgr.reportPrezStatus(PREZ_ST_LOGIN_DONE);
            }
            return 0;
        default:
            JLOG_ERROR("unknown Presence Renewal operation: %d", type);
            return -1;
        }
        if (rc != 0) {
            JLOG_ERROR("Get error: %d (%d)", rc, type);
            mErrorReported = true;
            mMgr.handlePrezRenewError(subject, type, rc);
        }
        return 0;
    }

    // Registers one logout request under the next logout id and posts it; a
    // refused one is logged and counts as answered.
    template <class Post>
    void logoutRequest(const char* refusedText, Post&& post) {
        const int id = mLogoutCounter++;
        mLogoutPending.insert(id);
        WPtr w = mSelf;
        auto cb = JdbStatusCB::create(mMgr.getThread(), [w, id](int status) {
            jgpGuarded("done_logoutUnPSub", -1, [&] { return done_logoutUnPSub(w, status, id); });
        });
        const int rc = post(cb);
        if (rc != 0) {
            JLOG_ERROR(refusedText, rc);
            mLogoutPending.erase(id);
        }
    }

    std::shared_ptr<Caris> mqCarisImpl;
    WPtr mSelf;
    int mLogoutCounter = 0;
    std::set<int> mLogoutPending;
    std::map<std::uint32_t, JasClockTimer::Ptr> mRetryTimers;
    JasClockTimer::Ptr mqRenewTimer;
    std::uint32_t mMidNonce = 0;
    bool mErrorReported = false;  // a presence error is showing
    unsigned int mRenewPeriodMs;
    Mgr& mMgr;
    JasClock::Ptr mClock;
    std::vector<Published> mPublished;     // this session's, oldest first
    std::map<std::string, Newest> mNewest;  // by machine HIT text
};

}  // namespace jelvan
