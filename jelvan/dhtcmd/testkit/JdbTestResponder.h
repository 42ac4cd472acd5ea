#pragma once
// Test kit: the other end of the application bus for tests of the DHT
// command client and of the datum cache. In the daemon the store task
// manager answers the five DHT requests (JdbTaskMgr on "PIF Facade"); it is
// not part of this tree yet, so unit tests put this small responder on the
// same in-process bus instead. It takes the requests on a thread of its own,
// keeps datums in memory (signed with the putter's own identity, removals
// checked against their tokens) and publishes real JabDht* responses with the
// requests' operation ids, so the facade, the dispatcher and the bus are
// exercised as they are in production. Tests steer it (silence, statuses to
// answer, duplicate answers) and push notifications and write-throughs.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "JabDhtMsgs.h"
#include "JchChannel.h"
#include "JdbUtils.h"
#include "JdcUtils.h"
#include "JipMyHostID.h"
#include "JpsThread.h"
#include "PipeTObj.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace dhtcmdtest {

using namespace jelvan;
using Channel = jich::JchChannel<std::uint8_t>;

class JdbTestResponder {
public:
    struct Stored {
        JtvVal_DHT_DATUM::Ptr datum;
        std::string hostIdTlv;
        JipHostID::ConstPtr creator;
    };
    struct Seen {
        int kind;  // JabDhtMsgType of the request; 9 for an identity
        std::int32_t joid;
        std::string key;
        std::string value;
        std::int32_t nonce;
        std::uint32_t ttl;
        std::string subject;  // HIT text, or empty
        std::string annex;
        std::string cTime;
    };

    explicit JdbTestResponder(const Channel::Ptr& bus) : mBus(bus) {
        mThread = JpsThread::create("test store tasks");
        mPub = Channel::createPubber(bus);
        mSub = Channel::createSubber(bus, mThread);
        mSub->subTopic<JabDhtDtmSaveReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onDtmSave(m); });
        mSub->subTopic<JabDhtSaveReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onSave(m); });
        mSub->subTopic<JabDhtLoadReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onLoad(m); });
        mSub->subTopic<JabDhtDtmLoadReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onDtmLoad(m); });
        mSub->subTopic<JabAddMyHIReq>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr& m) { onAddMyHI(m); });
    }
    ~JdbTestResponder() {
        mSub->unsubAll();
        mThread->join();
    }
    JdbTestResponder(const JdbTestResponder&) = delete;
    JdbTestResponder& operator=(const JdbTestResponder&) = delete;

    // ---- steering ---------------------------------------------------------
    std::atomic<bool> silent{false};       // answer nothing
    std::atomic<bool> ackOnly{false};      // saves answer 1 and loads nothing, storing nothing (benchmarks)
    std::atomic<bool> answerTwice{false};  // every response is published twice
    // The next saves under key answer these statuses, in order, instead of storing.
    void queueSaveStatuses(const std::string& key, std::initializer_list<int> statuses) {
        std::lock_guard<std::mutex> g(mLock);
        for (int s : statuses) mQueued[key].push_back(s);
    }
    // Creation time of the next datum the responder signs (microseconds);
    // each datum takes the next microsecond.
    void setClockUs(std::int64_t us) { mClockUs = us; }
    // Everything the responder was handed so far has been answered.
    bool flush() {
        auto pipe = PipeTObj<int>::create(-1);
        if (mThread->post([pipe] { pipe->write(0); }) != 0) return false;
        return pipe->read(30) == 0;
    }

    // ---- pushing what nobody asked for ------------------------------------
    void pushNotification(const std::shared_ptr<const JdbGotum>& gotum) {
        mPub->sendMsg<JabDhtLoadResp>(JabDhtLoadResp::create(kJabJoidSubNotify, gotum), jich::SCOPE_GLOBAL);
    }
    void pushWriteThrough(const JabStrList& silos) {
        mPub->sendMsg<JabDhtDtmLoadResp>(JabDhtDtmLoadResp::create(kJabJoidWriteThrough, silos), jich::SCOPE_GLOBAL);
    }
    template <class Resp>
    void publish(const std::shared_ptr<Resp>& resp) {
        mPub->sendMsg<Resp>(resp, jich::SCOPE_GLOBAL);
    }

    // ---- what it holds and saw --------------------------------------------
    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> g(mLock);
        return mSeen;
    }
    std::size_t seenCount() const {
        std::lock_guard<std::mutex> g(mLock);
        return mSeen.size();
    }
    std::vector<Stored> stored(const std::string& key) const {
        std::lock_guard<std::mutex> g(mLock);
        auto it = mStore.find(key);
        return it == mStore.end() ? std::vector<Stored>() : it->second;
    }
    std::vector<JipMyHostID::ConstPtr> addedIdentities() const {
        std::lock_guard<std::mutex> g(mLock);
        return mAdded;
    }
    // Stores a datum as if a peer had put it (the creator's HOST_ID
    // included), under its own key or the one given.
    void storeDirectly(const JtvVal_DHT_DATUM::Ptr& datum, const JipHostID& creator, const std::string& key = "") {
        std::lock_guard<std::mutex> g(mLock);
        mStore[key.empty() ? datum->getKey() : key].push_back(
            {datum, JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(creator)), JipHostID::lookup(creator.refHITPtr())});
    }
    static std::shared_ptr<const JdbGotum> gotumOf(const JtvVal_DHT_DATUM& d) {
        const auto fp = d.getFingerprintPtr();
        return JdbGotum::create(fp ? *fp : std::string(), d.calcHash4PNVK(), d.getCreationTime(),
                                static_cast<std::uint32_t>(d.getTTL()), d.getNonce(),
                                JipHIT::create(d.getPutterHITBytes()), d.getKey(), d.getValue(), d.getAnnex(),
                                d.getAlgorithmByte(), d.getSignature());
    }

private:
    void note(Seen s) {
        std::lock_guard<std::mutex> g(mLock);
        mSeen.push_back(std::move(s));
    }
    template <class Resp>
    void answer(const std::shared_ptr<Resp>& resp) {
        if (silent) return;
        mPub->sendMsg<Resp>(resp, jich::SCOPE_GLOBAL);
        if (answerTwice) mPub->sendMsg<Resp>(resp, jich::SCOPE_GLOBAL);
    }
    static std::string hitText(const std::shared_ptr<const JipHIT>& h) { return h ? to_string(*h) : std::string(); }
    bool subjectMatches(const std::shared_ptr<const JipHIT>& subject, const JtvVal_DHT_DATUM& d) const {
        return !subject || subject->isZero() || std::equal(subject->data(), subject->data() + 16, d.getPutterHITBytes());
    }

    void onSave(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtSaveReq>::getPayloadPtr(m);
        note({1, req->getJOID(), req->refKeyStr(), req->refValueStr(), req->getNonce(), req->getTTL(),
              hitText(req->refSubjectHITPtr()), req->refAnnexStr(), req->refCTimeStr()});
        if (ackOnly) return answer(JabDhtSaveResp::create(req->getJOID(), 1));
        {
            std::lock_guard<std::mutex> g(mLock);
            auto q = mQueued.find(req->refKeyStr());
            if (q != mQueued.end() && !q->second.empty()) {
                const int status = q->second.front();
                q->second.pop_front();
                return answer(JabDhtSaveResp::create(req->getJOID(), status));
            }
        }
        JipMyHostID::ConstPtr me = JipMyHostID::find(req->refSubjectHITPtr());
        if (!me) return answer(JabDhtSaveResp::create(req->getJOID(), 15));
        auto datum = JtvVal_DHT_DATUM::create(*me, req->refKeyStr(), req->refValueStr(), req->refAnnexStr(),
                                              req->getNonce(), req->getTTL(), mClockUs++);
        if (!datum) return answer(JabDhtSaveResp::create(req->getJOID(), 16));
        {
            std::lock_guard<std::mutex> g(mLock);
            auto& list = mStore[req->refKeyStr()];
            const std::uint32_t pnvk = datum->calcHash4PNVK();
            for (auto it = list.begin(); it != list.end();) {
                const bool samePut = it->datum->getNonce() >= 0 && it->datum->calcHash4PNVK() == pnvk;
                const bool removed = datum->getNonce() < 0 && samePut && it->creator &&
                                     JdbUtils::isRemLicValid(req->refValueStr(), *it->datum, *it->creator);
                if ((datum->getNonce() >= 0 && samePut) || removed) {
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            list.push_back({datum, JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*me)), me});
        }
        answer(JabDhtSaveResp::create(req->getJOID(), 1));
    }

    void onDtmSave(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtDtmSaveReq>::getPayloadPtr(m);
        note({5, req->getJOID(), req->refDatumKeyStr(), req->refDatumSiloStr(), 0, 0, "", "", ""});
        if (ackOnly) return answer(JabDhtDtmSaveResp::create(req->getJOID(), 1));
        JtvVal_DHT_DATUM::Ptr datum;
        JtvVal_HOST_ID::Ptr creator;
        if (JdcUtils::readDatumFromStr(req->refDatumSiloStr(), datum, creator) < 0 || !creator->refParse() ||
            !datum->isSIGValid(*creator->refParse())) {
            return answer(JabDhtDtmSaveResp::create(req->getJOID(), 16));
        }
        {
            std::lock_guard<std::mutex> g(mLock);
            mStore[datum->getKey()].push_back({datum, JdcUtils::tlvBytes(*creator), creator->refParse()});
        }
        answer(JabDhtDtmSaveResp::create(req->getJOID(), 1));
    }

    void onLoad(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtLoadReq>::getPayloadPtr(m);
        note({3, req->getJOID(), req->refKeyStr(), "", 0, 0, hitText(req->refSubjectHITPtr()), "", ""});
        JabDhtLoadResp::GotumList gotums;
        JabDhtLoadResp::NonceSet nonces;
        if (!ackOnly) {
            std::lock_guard<std::mutex> g(mLock);
            auto it = mStore.find(req->refKeyStr());
            if (it != mStore.end()) {
                for (const Stored& s : it->second) {
                    if (s.datum->getNonce() < 0 || !subjectMatches(req->refSubjectHITPtr(), *s.datum)) continue;
                    gotums.push_back(gotumOf(*s.datum));
                    nonces.insert(static_cast<std::uint32_t>(s.datum->getNonce()));
                }
            }
        }
        answer(JabDhtLoadResp::create(req->getJOID(), gotums, nonces));
    }

    void onDtmLoad(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabDhtDtmLoadReq>::getPayloadPtr(m);
        note({7, req->getJOID(), req->refKeyStr(), "", 0, 0, hitText(req->refSubjectHITPtr()), "", ""});
        JabStrList silos;
        if (!ackOnly) {
            std::lock_guard<std::mutex> g(mLock);
            auto it = mStore.find(req->refKeyStr());
            if (it != mStore.end()) {
                for (const Stored& s : it->second) {
                    if (!subjectMatches(req->refSubjectHITPtr(), *s.datum)) continue;
                    silos.push_back(std::make_shared<std::string>(JdcUtils::tlvBytes(*s.datum) + s.hostIdTlv));
                }
            }
        }
        answer(JabDhtDtmLoadResp::create(req->getJOID(), silos));
    }

    void onAddMyHI(const Channel::MsgPtr& m) {
        auto req = jich::JchMsgUsr<std::uint8_t, JabAddMyHIReq>::getPayloadPtr(m);
        note({9, req->getJOID(), req->refDomainIdStr(), req->refKeyTextStr() + req->refPassPhraseStr(), 0, 0, "", "",
              ""});
        const JipMyHostID::ConstPtr me = req->refMyHIPtr();
        if (me) {
            std::lock_guard<std::mutex> g(mLock);
            mAdded.push_back(me);
        }
        answer(JabAddMyHIResp::create(req->getJOID(), me ? 1 : 14));
    }

    Channel::Ptr mBus;
    JpsThread::Ptr mThread;
    std::shared_ptr<Channel::Pubber> mPub;
    std::shared_ptr<Channel::Subber> mSub;
    mutable std::mutex mLock;
    std::vector<Seen> mSeen;
    std::map<std::string, std::vector<Stored>> mStore;
    std::map<std::string, std::deque<int>> mQueued;
    std::vector<JipMyHostID::ConstPtr> mAdded;
    std::atomic<std::int64_t> mClockUs{1700000000000000};
};

}  // namespace dhtcmdtest
