#pragma once
// Test bridge: the store tasks' side of an in-process "App.Msg.Bus" over one
// storing peer. It signs a put with the putter's own identity, hands it to
// QopStoringPeer::save and answers with the acknowledgement status; answers
// loads from the stored rows (live puts, and the nonces of every put the
// node reported); and turns the peer's pushes into the unsolicited
// responses (a published datum for a subscriber, a written-through datum
// with its creator's HOST_ID for an observer), acknowledging each to the
// peer. Everything runs on its own thread, as the peer is not thread-safe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "JdbTestEnv.h"
#include "JdcUtils.h"
#include "JipPacket.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "QopConstants.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"

namespace qoptest {

using namespace jelvan;
using dhtcmdtest::Channel;
using dhtcmdtest::JdbTestResponder;
using dhtcmdtest::runOn;
using qbxop::QopRow;


inline std::int64_t wallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::string hit16(const JipHIT& h) { return std::string(reinterpret_cast<const char*>(h.data()), 16); }

class PeerBridge {
public:
    PeerBridge(const Channel::Ptr& bus, const std::string& dir) {
        std::string err;
        mStore = qbxop::QopSqliteStore::open(dir + "/store.db", true, err);
        EXPECT_TRUE(mStore) << err;
        mNode = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "node.peer-bridge.test");
        mPeer = std::make_unique<qbxop::QopStoringPeer>(mStore, mNode->refHITPtr());
        mThread = JpsThread::create("test peer bridge");
        mPub = Channel::createPubber(bus);
        mSub = Channel::createSubber(bus, mThread);
        mSub->subTopic<JabDhtSaveReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onSave(m); });
        mSub->subTopic<JabDhtDtmSaveReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onDtmSave(m); });
        mSub->subTopic<JabDhtLoadReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onLoad(m); });
        mSub->subTopic<JabDhtDtmLoadReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onDtmLoad(m); });
        mSub->subTopic<JabAddMyHIReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onAddMyHI(m); });
    }
    ~PeerBridge() {
        stop();
        mThread->join();
    }
    // The node goes away: requests reach nobody any more.
    void stop() {
        if (mSub) mSub->unsubAll();
    }
    // Keeps answering nothing, as a node that no longer gets the packets.
    std::atomic<bool> deaf{false};
    bool flush() { return runOn(mThread, [] {}); }
    std::uint64_t pushesAcked() {
        std::uint64_t n = 0;
        runOn(mThread, [this, &n] { n = mPeer->stats().pushesAcked; });
        return n;
    }

private:
    void onSave(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtSaveReq>::getPayloadPtr(m);
        if (deaf) return;
        // The putter must be an own identity of this process: it signs.
        const JipMyHostID::ConstPtr me = JipMyHostID::find(req->refSubjectHITPtr());
        if (!me) return answer(JabDhtSaveResp::create(req->getJOID(), 15));
        const std::int64_t now = wallUs();
        const auto datum = JtvVal_DHT_DATUM::create(*me, req->refKeyStr(), req->refValueStr(), req->refAnnexStr(),
                                                    req->getNonce(), req->getTTL(), now);
        if (!datum) return answer(JabDhtSaveResp::create(req->getJOID(), 16));
        std::string fp;
        const int status = mPeer->save(JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*me)), JdcUtils::tlvBytes(*datum),
                                       now, fp);
        answer(JabDhtSaveResp::create(req->getJOID(), status));
        deliverPushes(now);
    }

    void onDtmSave(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtDtmSaveReq>::getPayloadPtr(m);
        if (deaf) return;
        JtvVal_DHT_DATUM::Ptr datum;
        JtvVal_HOST_ID::Ptr creator;
        if (JdcUtils::readDatumFromStr(req->refDatumSiloStr(), datum, creator) < 0) {
            return answer(JabDhtDtmSaveResp::create(req->getJOID(), qbxop::kAckBadDatum));
        }
        const std::int64_t now = wallUs();
        std::string fp;
        const int status = mPeer->save(JdcUtils::tlvBytes(*creator), JdcUtils::tlvBytes(*datum), now, fp);
        answer(JabDhtDtmSaveResp::create(req->getJOID(), status));
        deliverPushes(now);
    }

    // What a load hands its caller once removals are applied: the live puts
    // of the key (of the asked putter, or of every putter), and the nonces
    // of every put the node reported, withdrawn ones included.
    void onLoad(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtLoadReq>::getPayloadPtr(m);
        if (deaf) return;
        JabDhtLoadResp::GotumList gotums;
        JabDhtLoadResp::NonceSet nonces;
        for (const QopRow& row : rowsOf(req->refKeyStr(), req->refSubjectHITPtr())) {
            if (row.isRemoval()) continue;
            nonces.insert(static_cast<std::uint32_t>(row.nonce));
            if (row.hidden) continue;
            if (const auto d = JtvVal_DHT_DATUM::create(row.datum)) gotums.push_back(JdbTestResponder::gotumOf(*d));
        }
        answer(JabDhtLoadResp::create(req->getJOID(), gotums, nonces));
    }

    // Raw loads for the datum cache: every live datum with its creator,
    // removals included.
    void onDtmLoad(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtDtmLoadReq>::getPayloadPtr(m);
        if (deaf) return;
        JabStrList silos;
        for (const QopRow& row : rowsOf(req->refKeyStr(), req->refSubjectHITPtr())) {
            if (!row.hidden) silos.push_back(std::make_shared<std::string>(row.datum + row.creator));
        }
        answer(JabDhtDtmLoadResp::create(req->getJOID(), silos));
    }

    void onAddMyHI(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabAddMyHIReq>::getPayloadPtr(m);
        if (deaf) return;
        answer(JabAddMyHIResp::create(req->getJOID(), req->refMyHIPtr() ? 1 : 14));
    }

    std::vector<QopRow> rowsOf(const std::string& key, const JdbHitCPtr& subject) {
        std::vector<QopRow> rows, out;
        EXPECT_TRUE(mStore->loadKey(key, rows));
        const std::int64_t now = wallUs();
        for (QopRow& r : rows) {
            if (r.expiryUs <= now) continue;
            if (subject && !subject->isZero() && r.putter != hit16(*subject)) continue;
            out.push_back(std::move(r));
        }
        return out;
    }

    // The peer's pushes become the responses nobody asked for: a published
    // datum for a subscriber, a written-through datum (with its creator's
    // HOST_ID) for an observer. Each is acknowledged to the peer.
    void deliverPushes(std::int64_t now) {
        for (const JipPacket::Ptr& p : mPeer->duePushes(now)) {
            const auto datum = p->getParam(JtvTypes::DHT_DATUM);
            if (!datum) continue;
            const auto fp = datum->getFingerprintPtr();
            if (p->getPktType() == JipPacket::pktype_JDB_EVENT) {
                mPub->sendMsg<JabDhtLoadResp>(
                    JabDhtLoadResp::create(kJabJoidSubNotify, JdbTestResponder::gotumOf(*datum)), jich::SCOPE_GLOBAL);
            } else {
                std::vector<QopRow> rows;
                if (!fp || !mStore->findFingerprints({*fp}, rows) || rows.empty()) continue;
                JabStrList silos{std::make_shared<std::string>(rows.front().datum + rows.front().creator)};
                mPub->sendMsg<JabDhtDtmLoadResp>(JabDhtDtmLoadResp::create(kJabJoidWriteThrough, silos),
                                                 jich::SCOPE_GLOBAL);
            }
            // The acknowledgement comes back as a received packet would: parsed from its bytes.
            auto ack = JipPacket::createBlank(p->getPktType(), p->refRcvrHITPtr(), mNode->refHITPtr());
            if (!ack || !fp || !ack->appendParam(JtvVal_DHT_DATUM_ACK::create(1, *fp))) continue;
            auto bytes = std::make_shared<JipPacket::Bytes>(ack->toBytes());
            if (const auto in = JipPacket::parseIntBuf(bytes, nullptr, nullptr, 0)) mPeer->handleInbound(*in, now);
        }
    }

    template <class Resp>
    void answer(const std::shared_ptr<Resp>& resp) {
        mPub->sendMsg<Resp>(resp, jich::SCOPE_GLOBAL);
    }

    qbxop::QopStore::Ptr mStore;
    JipMyHostID::ConstPtr mNode;
    std::unique_ptr<qbxop::QopStoringPeer> mPeer;
    JpsThread::Ptr mThread;
    std::shared_ptr<Channel::Pubber> mPub;
    std::shared_ptr<Channel::Subber> mSub;
};

}  // namespace qoptest
