// The checks of received base-exchange packets, in the order that makes a
// forged or stale packet cost least: header and sizes, then the puzzle,
// then Diffie-Hellman, HMAC and signature; nothing of the association is
// replaced until every check passed. Each returns a RcvStatus; a failed
// check never throws. Side effects of the steps before a failing one stay
// (the peer identity and R1 counter of processR1, the epoch of processI2 and
// processR2, the address refresh of processR2). Addresses are learnt only
// from the I2 that starts an exchange and the R2 that ends it, never from
// a copy of either.
#include <algorithm>
#include <cstring>

#include "JhcEncrypted.h"
#include "JhcHmac.h"
#include "JhcSuites.h"
#include "JpcException.h"
#include "JprLog.h"
#include "JpsVersion.h"
#include "JscConstants.h"
#include "JscLinkFSM.h"
#include "JscParams.h"
#include "JscPuzzleJob.h"
#include "JscResponder.h"
#include "JtvTypes.h"
#include "JtvValues.h"

namespace jelvan {

namespace {

// Signatures are checked once per received parameter.
bool verifyOnce(const JtvTypeBase& type, const JtvSignatureValue& sig, const JipPacket& packet,
                const JipHostID& signer) {
    if (sig.cachedCheck() >= 0) return sig.cachedCheck() == 1;
    const bool ok = JtvVal_HIP_SIGNATURE::verify(type, sig, packet, signer);
    sig.setCachedCheck(ok);
    return ok;
}

bool sameHIT(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) { return a == b || (a && b && *a == *b); }

}  // namespace

// ---- R1 (initiator) -------------------------------------------------------------

int JscLinkFSM::processR1(const JipPacket::ConstPtr& r1) {
    if (!r1) return RCV_MISSING_PARAM;
    const JipPacket& p = *r1;
    const auto hostIdVal = p.getParam(JtvTypes::HOST_ID);
    if (!hostIdVal) return RCV_MISSING_PARAM;
    const JipHostID::ConstPtr peerHI = hostIdVal->refParse();
    if (!peerHI) return RCV_BAD_HOST_ID;
    if (!sameHIT(peerHI->refHITPtr(), refPeerHITPtr()) || !isInbPacket4Me(p)) return RCV_NOT_FOR_ME;
    mqPeerHostID = peerHI;

    const auto sig2 = p.getParam(JtvTypes::HIP_SIGNATURE_2);
    if (!sig2) return RCV_MISSING_PARAM;
    if (!verifyOnce(JtvTypes::HIP_SIGNATURE_2, *sig2, p, *mqPeerHostID)) return RCV_BAD_SIGNATURE;

    // Without R1_COUNTER no I2 could be built: refused here, not later.
    const auto counterVal = p.getParam(JtvTypes::R1_COUNTER);
    if (!counterVal) return RCV_MISSING_PARAM;
    const JipR1GenCounter received = counterVal->getCounter();
    if (mR1GenCounter.counter() != 0 && mR1GenCounter.counter() > received.counter()) return RCV_OLD_R1_COUNTER;
    mR1GenCounter = received;

    const auto puzzle = p.getParam(JtvTypes::PUZZLE);
    if (!puzzle) return RCV_MISSING_PARAM;
    if (!puzzle->solveTried()) {
        if (puzzle->getK() > kPuzzleMaxK) {
            JLOG_DROP(JLL_NOTICE, peerText(), "puzzle difficulty K=%d above %d refused [%s]",
                      static_cast<int>(puzzle->getK()), static_cast<int>(kPuzzleMaxK), hitsText());
            puzzle->setCachedSolution({});
        } else {
            return startPuzzleJob(r1, *puzzle);
        }
    }
    const JtvVal_SOLUTION::Ptr solution = puzzle->cachedSolution();
    if (!solution) return RCV_PUZZLE_UNSOLVED;

    const auto dhVal = p.getParam(JtvTypes::DIFFIE_HELLMAN);
    if (!dhVal) return RCV_MISSING_PARAM;
    const auto peerPub = dhVal->getPublicValue();
    if (!peerPub.first || peerPub.second == 0) {
        JLOG_DEBUG("<%d,%s> processR1: internal error; cannot convert big number.\n", mStateCode, hitsText());
        return RCV_BAD_DH_PUBLIC;
    }
    const std::uint8_t groupId = dhVal->getGroupId();
    if (groupId < 1 || groupId > 6) return RCV_BAD_DH_GROUP;
    // A later R1 of another group (or after the group's key pair changed)
    // starts the exchange afresh with that key pair.
    const JipDH::Ptr dh = JipDhGroups::refById(groupId).getLatestDH();
    if (!dh || !dh->hasKey()) return RCV_DH_FAILED;
    const JipDH::BytesPtr kij = dh->computeKij(*dhVal);
    if (!kij || kij->empty()) return RCV_DH_FAILED;

    const auto hipXform = p.getParam(JtvTypes::HIP_TRANSFORM);
    if (!hipXform) return RCV_MISSING_PARAM;
    const std::int32_t hipSuite = JhcSuites::choose(hipXform->value(), mHost.supportedHipXformsMask());
    if (hipSuite == JhcSuites::kNone) return RCV_NO_HIP_SUITE;
    std::int32_t espSuite = JhcSuites::kNone;
    if (const auto espXform = p.getParam(JtvTypes::ESP_TRANSFORM)) {
        espSuite = JhcSuites::choose(espXform->value(), mHost.supportedEspXformsMask());
        if (espSuite == JhcSuites::kNone) return RCV_NO_ESP_SUITE;
    }
    JioAddr::Ptr firstHop;
    if (const auto fh = p.getParam(JtvTypes::FIRSTHOP_SRCADDR)) firstHop = fh->getJioAddr();

    const JipKeyVault::Ptr vault =
        JipKeyVault::create(refMyHITPtr(), refPeerHITPtr(), *kij, solution.get(), hipSuite, espSuite);
    if (!vault) return RCV_NO_KEY_VAULT;

    JPR_FA(solution->bufStatus()==JtvValueBase::OUTB_INTBUF_READY,
           "bad TLV buffer status : %d.\nTo keep reference to TLV_SOLUTION (for later I2-Send), the TLV buffer must "
           "be *internal*, in order to avoid it being freed (when R1's inbound buffer here is deleted) with dangling "
           "TLV  buffer pointer in mqTlvSolution.\n",
           static_cast<int>(solution->bufStatus()));
    mqKeyVault = vault;
    mqTlvSolution = solution;
    mPeerDhPublic.assign(peerPub.first, peerPub.first + peerPub.second);
    mPeerI2Solution.clear();
    mDhGroupId = groupId;
    mqDH = dh;
    if (firstHop) mPeerTrialAddrs.update(firstHop, kPeerAddrLifetimeMs, mHost.wallClockUs());
    return RCV_OK;
}

int JscLinkFSM::startPuzzleJob(const JipPacket::ConstPtr& r1, const JtvVal_PUZZLE& puzzle) {
    const std::int64_t now = mHost.wallClockUs();
    if (mqPuzzleJob && now - mqPuzzleJob->createdUs() < kPuzzleJobStaleUs) {
        JLOG_DROP(JLL_DEBUG, peerText(), "R1 while a puzzle is being solved; dropped [%s]", hitsText());
        return RCV_PUZZLE_PENDING;
    }
    const JscPuzzleJob::Ptr job = JscPuzzleJob::create(r1, puzzle, now);
    if (!job || !mLink.post2solvePuzzle(job)) {
        JLOG_NOTICE("unable to hand the puzzle to a worker [%s]", hitsText());
        puzzle.setCachedSolution({});
        return RCV_PUZZLE_UNSOLVED;
    }
    mqPuzzleJob = job;
    return RCV_PUZZLE_PENDING;
}

int JscLinkFSM::recvPuzzleSolved(const JevPuzzleSolved& ev) {
    const JscPuzzleJob::Ptr& job = ev.refJob();
    if (!job || !job->isDone() || !job->refR1()) return RCV_PUZZLE_PENDING;
    dropPuzzleJob(job);
    const auto puzzle = job->refR1()->getParam(JtvTypes::PUZZLE);
    if (!puzzle) return RCV_MISSING_PARAM;
    if (!puzzle->solveTried()) puzzle->setCachedSolution(job->solution());
    return processR1(job->refR1());
}

// ---- I2 (responder) -------------------------------------------------------------

int JscLinkFSM::examinePeerCert(const JipPacket& packet, const char* who, std::int64_t& expiry) {
    const auto datum = packet.getParam(JtvTypes::DHT_DATUM);
    if (!datum) {
        JLOG_DROP(JLL_WARNING, peerText(), "<%d,%s> %s: No JCert-Datum found", mStateCode, hitsText(), who);
        return RCV_NO_CERT;
    }
    const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();
    JscCertIf* svc = mHost.refCertService();
    if (!svc) JLOG_WARNING("JCERT subsystem is not running");
    // A host that holds no network identity yet cannot name the signer: the
    // service answers "no signer" (-3) and the peer is refused, never an
    // invariant on this thread.
    expiry = svc ? svc->examineJCertDatum(datum, refPeerHITPtr(), me ? me->peekNetHIPtr() : JipHostID::ConstPtr())
                 : -1;
    if (expiry <= 0) {
        JLOG_DROP(JLL_WARNING, peerText(), "<%d,%s> %s: Bad JCert-Datum found", mStateCode, hitsText(), who);
        return RCV_BAD_CERT;
    }
    const std::int64_t now = mHost.epochNowUs();
    if (expiry <= now) {
        JLOG_DROP(JLL_WARNING, peerText(), "<%d,%s> %s: expired JCert-Datum: %s (%s)", mStateCode, hitsText(), who,
                  utcText(expiry), utcText(now));
        return RCV_BAD_CERT;
    }
    return RCV_OK;
}

int JscLinkFSM::checkProtocolVersion(const JipPacket& packet, const JtvVal_DHT_JOIN& join) {
    const std::uint8_t major = join.getMajor();
    const std::uint8_t minor = join.getMinor();
    if (major == kMinPeerMajor && minor >= kMinPeerMinor) {
        mLink.updateVerNos(major, minor, join.getPatch());
        return RCV_OK;
    }
    const std::string text = "Incompatible Protocol Version: " + JpsUtils::getProtoNumStr() + " (remote: " +
                             std::to_string(major) + "." + std::to_string(minor) + ")";
    mLink.post4gotConnError(RCV_INCOMPATIBLE_VERSION, text, packet.refSndrHITPtr(), packet.refRcvrHITPtr());
    return RCV_INCOMPATIBLE_VERSION;
}

int JscLinkFSM::processI2(const JipPacket::ConstPtr& i2) {
    if (!i2) return RCV_MISSING_PARAM;
    const JipPacket& p = *i2;
    const auto epoch = p.getParam(JtvTypes::EPOCH_TIME);
    const std::int64_t epochDelta =
        epoch ? epoch->getEpochDeltaInUSec(static_cast<std::uint64_t>(mHost.epochNowUs())) : 0;
    if (!isInbPacket4Me(p)) return RCV_NOT_FOR_ME;
    // A copy of an I2 already answered is known by its bytes, before any
    // Diffie-Hellman, decryption, certificate, HMAC or signature work: a
    // stream of copies would otherwise cost a full check each.
    if (isCopyOfKnownI2(p)) return RCV_DUPLICATE_I2;
    const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();

    const auto dhVal = p.getParam(JtvTypes::DIFFIE_HELLMAN);
    if (!dhVal) return RCV_MISSING_PARAM;
    const std::uint8_t groupId = dhVal->getGroupId();
    if (groupId < 1 || groupId > 6) return RCV_BAD_DH_GROUP;

    const auto solution = p.getParam(JtvTypes::SOLUTION);
    if (!solution) return RCV_MISSING_PARAM;
    // Once established, an I2 with the Diffie-Hellman value and puzzle
    // solution of the exchange in use makes the same keys: at best it repeats
    // that exchange, and, not being the accepted I2's copy, gets no R2. It
    // can start or change nothing, so it costs nothing more, not even its
    // puzzle's check (that solution passed it with the accepted I2).
    const std::vector<std::uint8_t> solutionBytes(solution->buf(), solution->buf() + solution->bufLen());
    if (mStateCode == FSM_STATE_JstEstablished && mqKeyVault && groupId == mDhGroupId && !mPeerI2Solution.empty() &&
        solutionBytes == mPeerI2Solution) {
        const auto pub = dhVal->getPublicValue();
        if (pub.first && std::equal(pub.first, pub.first + pub.second, mPeerDhPublic.begin(), mPeerDhPublic.end())) {
            return RCV_DUPLICATE_I2;
        }
    }
    // Then the puzzle: a keyed hash and a hash decide whether this I2
    // answers an R1 we sent where it came from, at the K we asked.
    const JipR1CacheSet::ConstPtr caches = me ? mHost.refR1CacheSet(*me) : JipR1CacheSet::ConstPtr();
    const JipDH::Ptr dh = caches ? JscResponder::checkI2Puzzle(*caches, p, mHost.monoUs()) : JipDH::Ptr();
    if (!dh) {
        mHost.countRefusedPuzzle(p);
        return RCV_BAD_SOLUTION;
    }

    const auto peerPub = dhVal->getPublicValue();
    if (!peerPub.first || peerPub.second == 0) {
        JLOG_DROP(JLL_NOTICE, peerText(), "processI2: internal error; cannot convert big number.\n");
        return RCV_BAD_DH_PUBLIC;
    }
    // The public-key work that follows is the host's to share between
    // sources: beyond its budget the I2 is refused here (logged by the host).
    if (mHost.admitI2Check(p, *solution) != JscI2Gate::Verdict::kAdmit) return RCV_I2_OVER_BUDGET;
    const JipDH::BytesPtr kij = dh->computeKij(*dhVal);
    if (!kij || kij->empty()) {
        JLOG_DROP(JLL_NOTICE, peerText(), "cannot compute shared secret computation error.\n");
        return RCV_DH_FAILED;
    }

    const auto hipXform = p.getParam(JtvTypes::HIP_TRANSFORM);
    if (!hipXform) return RCV_MISSING_PARAM;
    const std::int32_t hipSuite = JhcSuites::choose(hipXform->value(), mHost.supportedHipXformsMask());
    if (hipSuite == JhcSuites::kNone) return RCV_NO_HIP_SUITE;
    if (!JhcSuites::isExactly(hipXform->value(), hipSuite)) return RCV_HIP_SUITE_NOT_EXACT;
    std::int32_t espSuite = JhcSuites::kNone;
    if (const auto espXform = p.getParam(JtvTypes::ESP_TRANSFORM)) {
        espSuite = JhcSuites::choose(espXform->value(), mHost.supportedEspXformsMask());
        if (espSuite == JhcSuites::kNone) return RCV_MISSING_PARAM;
        if (!JhcSuites::isExactly(espXform->value(), espSuite)) return RCV_ESP_SUITE_NOT_EXACT;
    }

    const JipKeyVault::Ptr vault =
        JipKeyVault::create(refMyHITPtr(), refPeerHITPtr(), *kij, solution.get(), hipSuite, espSuite);
    if (!vault) return RCV_NO_KEY_VAULT;

    std::shared_ptr<const JtvVal_HOST_ID> hostIdVal;
    if (const auto enc = p.getParam(JtvTypes::ENCRYPTED)) {
        hostIdVal = std::dynamic_pointer_cast<const JtvVal_HOST_ID>(
            JhcEncrypted::getInnerTLV(*enc, JtvTypeBase::n_HOST_ID, *vault));
        if (!hostIdVal) return RCV_BAD_ENCRYPTED;
    } else {
        hostIdVal = p.getParam(JtvTypes::HOST_ID);
        if (!hostIdVal) return RCV_MISSING_PARAM;
    }
    const JipHostID::ConstPtr peerHI = hostIdVal->refParse();
    if (!peerHI) return RCV_BAD_HOST_ID;
    if (!sameHIT(peerHI->refHITPtr(), refPeerHITPtr())) return RCV_HIT_MISMATCH;

    std::int64_t certExpiry = 0;
    if (mHost.hasJCertCheck()) {
        const int status = examinePeerCert(p, "processI2", certExpiry);
        if (status != RCV_OK) return status;
    }

    const auto hmac = p.getParam(JtvTypes::HMAC);
    if (!hmac) return RCV_MISSING_PARAM;
    if (!JhcHmac::isValid(*hmac, p, *vault)) return RCV_BAD_HMAC;
    const auto sig = p.getParam(JtvTypes::HIP_SIGNATURE);
    if (!sig) return RCV_MISSING_PARAM;
    if (!verifyOnce(JtvTypes::HIP_SIGNATURE, *sig, p, *peerHI)) return RCV_BAD_SIGNATURE;

    const auto espInfo = p.getParam(JtvTypes::ESP_INFO);
    if (espInfo) {
        if (espInfo->getOldSpi() != vault->peerSpi()) return RCV_BAD_ESP_INFO;
        vault->setPeerSpi(espInfo->getNewSpi());
        // A KEYMAT index from the peer that runs past KEYMAT leaves no keys.
        if (!vault->setup_KeymatIndex_and_KeyAnchors(espInfo->getKeymatIndex())) return RCV_NO_KEY_VAULT;
    }
    if (const auto join = p.getParam(JtvTypes::DHT_JOIN)) {
        const int status = checkProtocolVersion(p, *join);
        if (status != RCV_OK) return status;
    }
    JioAddr::QListPtr srcAddrs;
    if (const auto sa = p.getParam(JtvTypes::MY_SRCADDRS)) srcAddrs = sa->getJioAddrs();
    const auto dcproxy = p.getParam(JtvTypes::MY_DCPROXY);
    JPR_FA(dcproxy!=0, "<%d,%s> processI2: MY_DCPROXY TLV missing.\n", mStateCode, hitsText());
    const JipHIT::ConstPtr peerProxy = JscParams::getProxyHITPtr(*dcproxy);

    if (epoch) adoptPeerEpoch(epochDelta);
    // A copy of an I2 already accepted proves nothing about where it came
    // from (anyone on the path can replay it): only the first verified I2
    // of an exchange teaches the peer's addresses.
    if (mqKeyVault && *mqKeyVault == *vault) {
        // Checked in full once: its copies are known from now on.
        rememberI2(std::make_shared<const std::vector<std::uint8_t>>(p.toBytes()));
        return RCV_DUPLICATE_I2;
    }
    const std::int64_t now = mHost.wallClockUs();
    if (p.refSrcAddrPtr()) mLink.refreshPeerAddr(p.refSrcAddrPtr(), kPeerAddrLifetimeMs);
    // In ESTABLISHED too: a new exchange from a peer that lost its state (a
    // restart) replaces the association, and the peer may listen elsewhere
    // now. The R2 tries these first; the old association's address would
    // otherwise keep our answers from it.
    if (srcAddrs) {
        for (const auto& a : *srcAddrs) mPeerTrialAddrs.update(a, kPeerAddrLifetimeMs, now);
    }

    mLink.setPeerDCProxyHIT(peerProxy);
    if (const auto route = p.getParam(JtvTypes::REPLY_ROUTE)) mqReplyRoute = JscParams::getRpRHitQsPtr(*route);
    mqPeerHostID = peerHI;
    mqKeyVault = vault;
    mDhGroupId = groupId;
    mPeerDhPublic.assign(peerPub.first, peerPub.first + peerPub.second);
    mPeerI2Solution = solutionBytes;
    mqDH = dh;
    if (espInfo) mLink.updateSPIs(vault->newSpi(), vault->peerSpi());
    if (certExpiry > mPeerCertExpiry) mPeerCertExpiry = certExpiry;
    keepAnsweredI2(p);
    mI2CopyAnsweredUs.reset();
    mqCrossed.reset();
    return RCV_OK;
}

// ---- R2 (initiator) -------------------------------------------------------------

int JscLinkFSM::processR2(const JipPacket::ConstPtr& r2) {
    if (!r2) return RCV_MISSING_PARAM;
    const JipPacket& p = *r2;
    const auto epoch = p.getParam(JtvTypes::EPOCH_TIME);
    const std::int64_t epochDelta =
        epoch ? epoch->getEpochDeltaInUSec(static_cast<std::uint64_t>(mHost.epochNowUs())) : 0;
    if (!isInbPacket4Me(p)) return RCV_NOT_FOR_ME;
    if (!mqPeerHostID || !mqKeyVault) return RCV_NO_KEY_VAULT;
    const int status = verifyR2(p, epochDelta, static_cast<bool>(epoch));
    if (status != RCV_OK) return status;
    // Once established an R2 is a copy (the exchange is over): like a
    // duplicate I2 it may come from anyone and teaches no address.
    if (mStateCode == FSM_STATE_JstEstablished) return RCV_R2_WHEN_ESTABLISHED;
    return takeR2(p);
}

int JscLinkFSM::verifyR2(const JipPacket& p, std::int64_t epochDelta, bool hasEpoch) {
    const auto hmac2 = p.getParam(JtvTypes::HMAC_2);
    if (!hmac2) return RCV_MISSING_PARAM;
    if (!JhcHmac::isValid(*hmac2, mqPeerHostID, p, *mqKeyVault)) return RCV_BAD_HMAC_2;
    const auto sig = p.getParam(JtvTypes::HIP_SIGNATURE);
    if (!sig) return RCV_MISSING_PARAM;
    if (!verifyOnce(JtvTypes::HIP_SIGNATURE, *sig, p, *mqPeerHostID)) return RCV_BAD_SIGNATURE;

    if (const auto dcproxy = p.getParam(JtvTypes::MY_DCPROXY)) {
        mLink.setPeerDCProxyHIT(JscParams::getProxyHITPtr(*dcproxy));
    }
    if (hasEpoch) adoptPeerEpoch(epochDelta);
    return RCV_OK;
}

int JscLinkFSM::takeR2(const JipPacket& p) {
    if (p.refSrcAddrPtr()) mLink.refreshPeerAddr(p.refSrcAddrPtr(), kPeerAddrLifetimeMs);
    if (const auto espInfo = p.getParam(JtvTypes::ESP_INFO)) {
        if (espInfo->getOldSpi() != mqKeyVault->peerSpi()) return RCV_BAD_ESP_INFO;
        mqKeyVault->setPeerSpi(espInfo->getNewSpi());
        if (!mqKeyVault->setup_KeymatIndex_and_KeyAnchors(espInfo->getKeymatIndex())) return RCV_NO_KEY_VAULT;
        mLink.updateSPIs(mqKeyVault->newSpi(), mqKeyVault->peerSpi());
    }
    if (mHost.hasJCertCheck()) {
        std::int64_t certExpiry = 0;
        const int status = examinePeerCert(p, "processR2", certExpiry);
        if (status != RCV_OK) return status;
        if (certExpiry > mPeerCertExpiry) mPeerCertExpiry = certExpiry;
    }
    return RCV_OK;
}

// ---- crossed exchanges ----------------------------------------------------------

JscLinkFSM::Exchange JscLinkFSM::takeExchange() {
    Exchange x;
    x.vault = std::move(mqKeyVault);
    x.solution = std::move(mqTlvSolution);
    x.dhGroupId = mDhGroupId;
    x.peerDhPublic = std::move(mPeerDhPublic);
    x.dh = std::move(mqDH);
    mqKeyVault.reset();
    mqTlvSolution.reset();
    mPeerDhPublic.clear();
    mqDH.reset();
    return x;
}

void JscLinkFSM::putExchange(Exchange&& x) {
    mqKeyVault = std::move(x.vault);
    mqTlvSolution = std::move(x.solution);
    mDhGroupId = x.dhGroupId;
    mPeerDhPublic = std::move(x.peerDhPublic);
    mqDH = std::move(x.dh);
}

int JscLinkFSM::answerCrossedI2(const JipPacket::ConstPtr& i2) {
    std::unique_ptr<Exchange> own;
    if (mqKeyVault) {
        own = std::make_unique<Exchange>();
        own->vault = mqKeyVault;
        own->solution = mqTlvSolution;
        own->dhGroupId = mDhGroupId;
        own->peerDhPublic = mPeerDhPublic;
        own->dh = mqDH;
        own->keptUs = mHost.wallClockUs();
    }
    const int status = processI2(i2);
    if (status == RCV_OK) mqCrossed = std::move(own);
    return status;
}

int JscLinkFSM::crossedExchangeAnswered(const JipPacket::ConstPtr& r2) {
    if (!mqCrossed) return RCV_NOT_FOR_ME;
    if (mHost.wallClockUs() - mqCrossed->keptUs > kCrossedExchangeKeepUs) {
        mqCrossed.reset();
        return RCV_NOT_FOR_ME;
    }
    if (!r2 || !isInbPacket4Me(*r2) || !mqPeerHostID) return RCV_NOT_FOR_ME;
    const JipPacket& p = *r2;
    const auto epoch = p.getParam(JtvTypes::EPOCH_TIME);
    const std::int64_t epochDelta =
        epoch ? epoch->getEpochDeltaInUSec(static_cast<std::uint64_t>(mHost.epochNowUs())) : 0;
    // Verified with our own exchange's keys; the ones in use stay when it fails.
    const std::int64_t keptUs = mqCrossed->keptUs;
    Exchange current = takeExchange();
    putExchange(std::move(*mqCrossed));
    mqCrossed.reset();
    int status = verifyR2(p, epochDelta, static_cast<bool>(epoch));
    if (status != RCV_OK) {
        mqCrossed = std::make_unique<Exchange>(takeExchange());
        mqCrossed->keptUs = keptUs;
        putExchange(std::move(current));
        return status;
    }
    // The peer's own R2 for our I2: what it names is what the peer holds.
    status = takeR2(p);
    if (status != RCV_OK) {
        putExchange(std::move(current));
        if (mqKeyVault) mLink.updateSPIs(mqKeyVault->newSpi(), mqKeyVault->peerSpi());
        return status;
    }
    // The I2 we answered stays known: a late copy of it is old news.
    mqAcceptedI2.reset();
    mPeerI2Solution.clear();
    mqR2ForI2.reset();
    JLOG_INFO("[%s] the peer took our crossed I2: its keys hold now", hitsText());
    return RCV_OK;
}

// ---- CLOSE and CLOSE_ACK --------------------------------------------------------

namespace {

// The echo must be exactly the 16 bytes of the expected HIT.
bool echoes(const JtvVal_EchoBase& echo, const JipHIT::ConstPtr& hit) {
    const std::string_view data = echo.getOpaque();
    return hit && data.size() == JipHIT::kBytes && std::memcmp(data.data(), hit->data(), JipHIT::kBytes) == 0;
}

// CLOSE and CLOSE_ACK: the echo (of the own HIT, or of the peer's), then the
// association's HMAC and the peer's signature.
template <class EchoType>
int checkClose(const JipPacket& p, const EchoType& echoType, const JipHIT::ConstPtr& echoed, int badEcho,
               const JipKeyVault::Ptr& vault, const JipHostID::ConstPtr& peerHI) {
    const auto echo = p.getParam(echoType);
    if (!echo) return RCV_MISSING_PARAM;
    if (!echoes(*echo, echoed)) return badEcho;
    const auto hmac = p.getParam(JtvTypes::HMAC);
    if (!hmac) return RCV_MISSING_PARAM;
    if (!vault || !JhcHmac::isValid(*hmac, p, *vault)) return RCV_BAD_HMAC;
    const auto sig = p.getParam(JtvTypes::HIP_SIGNATURE);
    if (!sig) return RCV_MISSING_PARAM;
    if (!peerHI || !verifyOnce(JtvTypes::HIP_SIGNATURE, *sig, p, *peerHI)) return RCV_BAD_SIGNATURE;
    return RCV_OK;
}

}  // namespace

int JscLinkFSM::handleClose(const JipPacket::ConstPtr& close) {
    if (!close) return RCV_MISSING_PARAM;
    if (!isInbPacket4Me(*close)) return RCV_NOT_FOR_ME;
    return checkClose(*close, JtvTypes::ECHO_REQUEST, refMyHITPtr(), RCV_BAD_ECHO_REQUEST, mqKeyVault, mqPeerHostID);
}

int JscLinkFSM::handleCloseAck(const JipPacket::ConstPtr& closeAck) {
    if (!closeAck) return RCV_MISSING_PARAM;
    if (!isInbPacket4Me(*closeAck)) return RCV_NOT_FOR_ME;
    return checkClose(*closeAck, JtvTypes::ECHO_RESPONSE, refPeerHITPtr(), RCV_BAD_ECHO_RESPONSE, mqKeyVault,
                      mqPeerHostID);
}

}  // namespace jelvan
