// The packets the association sends (I1, I2, R2, CLOSE, CLOSE_ACK), their
// sending and the timer's re-sends, which repeat the kept packet byte for
// byte, and the R2 again for a copy of the I2 it answered once established.
// Parameters go on in any order (the packet keeps them ascending);
// HMAC, HMAC_2 and HIP_SIGNATURE come last and cover what is in by then.
#include <algorithm>

#include "JhcEncrypted.h"
#include "JhcHmac.h"
#include "JprLog.h"
#include "JscConstants.h"
#include "JscLinkFSM.h"
#include "JscParams.h"
#include "JtvTypes.h"
#include "JtvValues.h"

namespace jelvan {

namespace {

// Adds a value the packet must carry; false when it is missing or does not fit.
bool addParam(const JipPacket::Ptr& pkt, const JtvValueBase::Ptr& value) {
    return value && pkt->appendParam(value);
}

// Null when this host holds no certificate datum; the builders then leave the parameter out
// instead of failing.
JtvValueBase::Ptr myCertDatum(const JipMyHostID& me) {
    const JipMyHostID::DatumConstPtr datum = me.getMyJCertDtmTLVPtr();
    return datum ? JtvVal_DHT_DATUM::create4IN2OUT(*datum) : JtvValueBase::Ptr();
}

}  // namespace

JipPacket::Ptr JscLinkFSM::buildPacket(int pktType) {
    switch (pktType) {
        case JipPacket::pktype_I2: return buildI2();
        case JipPacket::pktype_R2: return buildR2();
        case JipPacket::pktype_CLOSE:
        case JipPacket::pktype_CLOSE_ACK: return buildCloseOrAck(pktType);
        case JipPacket::pktype_R1: JPR_FA(0, "The pre-built logic should have been called.\n"); return {};
        default:
            // Types without a builder of their own go out as a blank packet that carries just the
            // two HITs.
            return JipPacket::createBlank(static_cast<JipPacket::PacketType>(pktType), refMyHITPtr(), refPeerHITPtr());
    }
}

// Returns null unless the R1 counter is non-zero and the puzzle solution, Diffie-Hellman value and
// key vault are all in place. It only reads them, so sendPacket can call it again in the middle of
// the exchange and get the same keys and solution with a fresh epoch time.
JipPacket::Ptr JscLinkFSM::buildI2() {
    const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();
    if (!me || mR1GenCounter.counter() == 0 || !mqTlvSolution ||
        mqTlvSolution->bufStatus() != JtvValueBase::OUTB_INTBUF_READY || !mqDH || !mqKeyVault) {
        return {};
    }
    const JipKeyVault& vault = *mqKeyVault;
    const JipPacket::Ptr pkt = JipPacket::createBlank(JipPacket::pktype_I2, refMyHITPtr(), refPeerHITPtr());
    if (!pkt) return {};
    const auto espInfo = JtvVal_ESP_INFO::create(vault.keymatIndex(), vault.oldSpi(), vault.newSpi());
    const auto counter = JtvVal_R1_COUNTER::create(mR1GenCounter);
    const auto dh = mqDH->createParam();
    // Each transform list holds a single entry, the suite the vault's keys were made for, so the
    // I2 states a choice and not an offer.
    const auto hipXform = JtvVal_HIP_TRANSFORM::create({static_cast<std::uint16_t>(vault.hipSuite())});
    const auto espXform = JtvVal_ESP_TRANSFORM::create({static_cast<std::uint16_t>(vault.espSuite())});
    const auto hostId = JtvVal_HOST_ID::create(*me);
    // The host identity travels only inside ENCRYPTED. A failed HOST_ID leaves this null as well,
    // so the one check below covers both.
    const auto encrypted = hostId ? JhcEncrypted::create(*hostId, vault) : JtvVal_ENCRYPTED::Ptr();
    const auto epoch = JtvVal_EPOCH_TIME::create(static_cast<std::uint64_t>(mHost.epochNowUs()));
    if (!espInfo || !counter || !dh || !hipXform || !espXform || !encrypted || !epoch) return {};
    if (!addParam(pkt, espInfo) || !addParam(pkt, counter) || !addParam(pkt, mqTlvSolution) || !addParam(pkt, dh) ||
        !addParam(pkt, hipXform) || !addParam(pkt, espXform) || !addParam(pkt, encrypted) || !addParam(pkt, epoch)) {
        return {};
    }
    if (const auto datum = myCertDatum(*me)) {
        if (!addParam(pkt, datum)) return {};
    }
    // A host behind NATs lists its own addresses; when none are known, the parameter is still
    // added with an empty list.
    if (!mHost.isNotBehindNATs()) {
        JioAddr::QListPtr own = mHost.getMyPhyAddrQs();
        if (!own) own = std::make_shared<JioAddr::QList>();
        if (!addParam(pkt, JtvVal_MY_SRCADDRS::create(own))) return {};
    }
    // A seed link carries the join request in place of the leaf set. On other links a missing or
    // empty leaf set just leaves PEERS out and does not stop the I2.
    if (isSeedLink()) {
        const auto join = JtvVal_DHT_JOIN::create(kDhtJoinNumber, kDhtJoinText);
        JPR_FA(join!=0, "unable to create JOIN TLV object.\n");
        if (!addParam(pkt, join)) return {};
    } else {
        const HITQListPtr leafSet = getMyLeafSet();
        if (!leafSet) {
            JLOG_DEBUG("No LeafSet found.");
        } else if (!leafSet->empty()) {
            const auto peers = JtvVal_PEERS::create(*leafSet, JtvVal_PEERS::PEERS_LEAFSET);
            JPR_FA(peers!=0, "unable to create PEERS TLV in I2.\n");
            if (!addParam(pkt, peers)) return {};
        }
    }
    if (!addParam(pkt, JscParams::createMY_DCPROXY(mLink.refMyDCProxyHIT4Peer()))) {
        JLOG_WARNING("unable to create MY_DCPROXY TLV.\n");
        return {};
    }
    if (!addParam(pkt, JhcHmac::createHMAC(*pkt, vault))) return {};
    if (!addParam(pkt, JtvVal_HIP_SIGNATURE::create(*pkt, *me))) return {};
    return pkt;
}

// Needs the key vault and the own identity. As in the I2, the certificate datum and PEERS are
// optional, while a failure to add MY_DCPROXY gives up the whole packet.
JipPacket::Ptr JscLinkFSM::buildR2() {
    const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();
    if (!mqKeyVault || !me) return {};
    const JipKeyVault& vault = *mqKeyVault;
    const JipPacket::Ptr pkt = JipPacket::createBlank(JipPacket::pktype_R2, refMyHITPtr(), refPeerHITPtr());
    if (!pkt) return {};
    const auto qValEinfo = JtvVal_ESP_INFO::create(vault.keymatIndex(), vault.oldSpi(), vault.newSpi());
    JPR_FA(qValEinfo!=0, "unable to create ESP_INFO TLV for R2.\n");
    const auto qValEpoch = JtvVal_EPOCH_TIME::create(static_cast<std::uint64_t>(mHost.epochNowUs()));
    JPR_FA(qValEpoch!=0, "unable to create EPOCH_TIME for R2.\n");
    if (!addParam(pkt, qValEinfo) || !addParam(pkt, qValEpoch)) return {};
    if (const auto datum = myCertDatum(*me)) {
        if (!addParam(pkt, datum)) return {};
    }
    const HITQListPtr leafSet = getMyLeafSet();
    if (leafSet && !leafSet->empty()) {
        const auto qValPeers = JtvVal_PEERS::create(*leafSet, JtvVal_PEERS::PEERS_LEAFSET);
        JPR_FA(qValPeers!=0, "unable to create PEERS TLV in R2.\n");
        if (!addParam(pkt, qValPeers)) return {};
    }
    if (!addParam(pkt, JscParams::createMY_DCPROXY(mLink.refMyDCProxyHIT4Peer()))) {
        JLOG_WARNING("unable to create MY_DCPROXY TLV.\n");
        return {};
    }
    // HMAC_2 also takes the own host identity, which this R2 does not carry as a parameter. The
    // signature comes after it so that it covers the HMAC too.
    if (!addParam(pkt, JhcHmac::createHMAC_2(me, *pkt, vault))) return {};
    if (!addParam(pkt, JtvVal_HIP_SIGNATURE::create(*pkt, *me))) return {};
    return pkt;
}

JipPacket::Ptr JscLinkFSM::buildCloseOrAck(int pktType) {
    const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();
    const JipHIT::ConstPtr& peer = refPeerHITPtr();
    if (!me || !peer || !mqKeyVault) return {};
    const JipPacket::Ptr pkt =
        JipPacket::createBlank(static_cast<JipPacket::PacketType>(pktType), refMyHITPtr(), peer);
    if (!pkt) return {};
    // CLOSE echoes the peer's HIT to it, CLOSE_ACK the own HIT.
    const JtvValueBase::Ptr echo =
        pktType == JipPacket::pktype_CLOSE
            ? JtvValueBase::Ptr(JtvVal_ECHO_REQUEST::create(peer->data(), JipHIT::kBytes, true))
            : JtvValueBase::Ptr(JtvVal_ECHO_RESPONSE::create(me->refHITPtr()->data(), JipHIT::kBytes, true));
    if (!addParam(pkt, echo)) return {};
    if (!addParam(pkt, JhcHmac::createHMAC(*pkt, *mqKeyVault))) return {};
    if (!addParam(pkt, JtvVal_HIP_SIGNATURE::create(*pkt, *me))) return {};
    return pkt;
}

// A retry of 0 builds the packet and keeps it for later re-sends; a positive one repeats the kept
// packet, or returns -101 when none of that type is kept; a negative one builds and sends without
// replacing the kept packet.
int JscLinkFSM::sendPacket(int pktType, int retry) {
    if (retry > 0) {
        // A re-send is the kept packet, unchanged.
        if (!mqLastSentPkt || mqLastSentPkt->getPktType() != pktType) return -101;
        // But an I2 built before this host held its certificate would be
        // refused by a peer that checks certificates on every re-send until
        // the exchange gives up: once the certificate is there, the I2 is
        // built again (the same solution, Diffie-Hellman value and keys).
        if (pktType == JipPacket::pktype_I2 && !mqLastSentPkt->getParam(JtvTypes::DHT_DATUM)) {
            const JipMyHostID::ConstPtr& me = mLink.refMyHostIDPtr();
            if (me && me->getMyJCertDtmTLVPtr()) {
                // If the rebuild fails, the old I2 stays kept and is sent again. Once an I2 with
                // the datum is kept, the test above no longer holds, so the rebuilding stops.
                if (const JipPacket::Ptr rebuilt = buildI2()) mqLastSentPkt = rebuilt;
            }
        }
        mLink.sendMsg4FSM(mqLastSentPkt, mPeerTrialAddrs);
        return 1;
    }
    const JipPacket::Ptr qPkt2Send = buildPacket(pktType);
    JPR_NA(qPkt2Send!=0, "unable to create outbound packet (type %d).\n", pktType);
    if (retry == 0) mqLastSentPkt = qPkt2Send;
    // The R2 is held apart from mqLastSentPkt, which a later packet replaces, so that
    // answerCopyOfAcceptedI2 can still repeat it.
    if (pktType == JipPacket::pktype_R2) {
        mqR2ForI2 = qPkt2Send;
        mR2SentUs = mHost.wallClockUs();
    }
    mLink.sendMsg4FSM(qPkt2Send, mPeerTrialAddrs);
    return 1;
}

// Call this before the R2 is sent: it drops the previous R2, and sendPacket then stores the one
// that belongs to this I2. In between, answerCopyOfAcceptedI2 finds no R2 and answers nothing.
void JscLinkFSM::keepAnsweredI2(const JipPacket& i2) {
    mqAcceptedI2 = std::make_shared<const std::vector<std::uint8_t>>(i2.toBytes());
    rememberI2(mqAcceptedI2);
    mqR2ForI2.reset();
}

// Keeps at most kKnownI2s distinct I2s, newest first. A repeated one is not moved to the front, so
// the entry dropped is the one first seen longest ago.
void JscLinkFSM::rememberI2(const I2Bytes& bytes) {
    for (const I2Bytes& known : mKnownI2s) {
        if (*known == *bytes) return;
    }
    mKnownI2s.push_front(bytes);
    if (mKnownI2s.size() > kKnownI2s) mKnownI2s.pop_back();
}

bool JscLinkFSM::isCopyOfKnownI2(const JipPacket& i2) const {
    // Leaves before the packet is serialized when there is nothing to compare it with.
    if (mKnownI2s.empty()) return false;
    const std::vector<std::uint8_t> bytes = i2.toBytes();
    for (const I2Bytes& known : mKnownI2s) {
        if (*known == bytes) return true;
    }
    return false;
}

// True when no R2 has been sent yet, or once kR2SentCopyAnswerEveryUs has passed since the last
// one; sendPacket sets that time.
bool JscLinkFSM::mayRepeatR2() const {
    if (!mR2SentUs) return true;
    const std::int64_t now = mHost.wallClockUs();
    // A clock stepped back counts as time passed.
    return now < *mR2SentUs || now - *mR2SentUs >= kR2SentCopyAnswerEveryUs;
}

// Sends the stored R2 again only for a byte-for-byte copy of the accepted I2, and not more often
// than the interval allows. The bytes are compared before the time, so a differing I2 does not use
// up the interval.
bool JscLinkFSM::answerCopyOfAcceptedI2(const JipPacket::ConstPtr& i2) {
    if (!i2 || !mqAcceptedI2 || !mqR2ForI2) return false;
    if (i2->toBytes() != *mqAcceptedI2) {
        JLOG_DROP(JLL_DEBUG, peerText(), "[%s] I2 with the association's keys but not the accepted one: no R2",
                  hitsText());
        return false;
    }
    const std::int64_t now = mHost.wallClockUs();
    // A clock stepped back counts as time passed.
    if (mI2CopyAnsweredUs && now >= *mI2CopyAnsweredUs && now - *mI2CopyAnsweredUs < kI2CopyAnswerEveryUs) {
        JLOG_DROP(JLL_DEBUG, peerText(), "[%s] copy of the accepted I2 within %lld us of the last answer: no R2",
                  hitsText(), static_cast<long long>(kI2CopyAnswerEveryUs));
        return false;
    }
    mI2CopyAnsweredUs = now;
    // Only where the copy came from: the association's addresses stay as they are.
    if (const JioAddr::Ptr& from = i2->refSrcAddrPtr()) {
        mLink.sendMsg4FSMTo(mqR2ForI2, from);
    } else {
        // With no source address known, an empty local list is passed instead of mPeerTrialAddrs,
        // which therefore stays unchanged.
        JioMRUAddrs none;
        mLink.sendMsg4FSM(mqR2ForI2, none);
    }
    return true;
}

// The first send counts as retry 0 and the timer starts with count 1, because sendPacket takes any
// count above 0 as a re-send.
void JscLinkFSM::enterAndSend(int pktType, std::uint32_t ms) {
    sendPacket(pktType, 0);
    setNextTimeout(ms, 1);
}

// A limit of 0 or more bounds the retry count; a negative one allows retries without end but caps
// the wait at its absolute value. With limit 4 and a first wait of 1000 ms, counts 1, 2 and 3
// re-send and wait 2000, 4000 and 8000 ms, and count 4 returns false. With limit -30000, a wait of
// 20000 ms is followed by 30000, not 40000.
bool JscLinkFSM::retryOnTimeout(int pktType, const JEvTimeout& ev, std::int32_t limit) {
    // Doubled in 64 bits, so a large timeout does not wrap before it is capped below.
    std::uint64_t next = 2ull * ev.mTimeoutMS;
    if (limit < 0) {
        next = std::min<std::uint64_t>(next, static_cast<std::uint64_t>(-static_cast<std::int64_t>(limit)));
    } else if (ev.mRetryCount >= static_cast<std::uint32_t>(limit)) {
        return false;
    }
    // The count is clamped to the largest int; a larger one could turn negative, and sendPacket
    // would then build a new packet instead of repeating the kept one.
    sendPacket(pktType, static_cast<int>(std::min<std::uint32_t>(ev.mRetryCount, 0x7fffffffu)));
    setNextTimeout(static_cast<std::uint32_t>(std::min<std::uint64_t>(next, 0xffffffffull)), ev.mRetryCount + 1);
    return true;
}

}  // namespace jelvan
