#pragma once
// The DHT requests of the command dispatcher and the store tasks' responses,
// and the publication of the own host identity, on the application bus.
// Each response carries the operation id of its request.
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "JabStrList.h"
#include "JabTypes.h"
#include "JdbGotum.h"
#include "JipHIT.h"
#include "JzaTypeInfo.h"

namespace jelvan {

class JabDhtReq {
public:
    using HitPtr = std::shared_ptr<const JipHIT>;

    JabDhtReq() = default;
    JabDhtReq(const JabDhtReq&) = delete;
    JabDhtReq& operator=(const JabDhtReq&) = delete;

    virtual JabDhtMsgType getHdmType() const = 0;
    virtual const HitPtr& refSubjectHITPtr() const = 0;
    virtual std::int32_t getJOID() const = 0;
    virtual const std::string& refKeyStr() const = 0;
    virtual ~JabDhtReq() = default;
};

class JabDhtResp {
public:
    JabDhtResp() = default;
    JabDhtResp(const JabDhtResp&) = delete;
    JabDhtResp& operator=(const JabDhtResp&) = delete;

    virtual JabDhtMsgType getHdmType() const = 0;
    virtual std::int32_t getJOID() const = 0;
    virtual std::int32_t getStatus() const = 0;
    virtual ~JabDhtResp() = default;
};

// Topic 110: put a datum, or remove one (nonce -1, the removal token as value).
class JabDhtSaveReq : public JabDhtReq {
public:
    using Ptr = std::shared_ptr<JabDhtSaveReq>;

    JabDhtSaveReq() = default;
    JabDhtSaveReq(std::int32_t joid, HitPtr subject, std::string key, std::string value, std::string annex,
                  std::int32_t nonce, std::string cTime, std::uint32_t ttlSec);
    // Arguments in this order: the annex after the nonce, the creation time last.
    static Ptr create(std::int32_t joid, HitPtr subject, std::string key, std::string value, std::int32_t nonce,
                      std::string annex, std::uint32_t ttlSec, std::string cTime);

    JabDhtMsgType getHdmType() const override { return JAB_DHT_SAVE_REQ; }
    const HitPtr& refSubjectHITPtr() const override { return mSubject; }
    std::int32_t getJOID() const override { return mJOID; }
    const std::string& refKeyStr() const override { return mKey; }
    const std::string& refValueStr() const { return mValue; }
    const std::string& refAnnexStr() const { return mAnnex; }
    std::int32_t getNonce() const { return mNonce; }
    // Empty: the store task takes the current time.
    const std::string& refCTimeStr() const { return mCTime; }
    std::uint32_t getTTL() const { return mTTLSec; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mSubject & mKey & mValue & mAnnex & mNonce & mCTime & mTTLSec;
    }

private:
    std::int32_t mJOID = 0;
    HitPtr mSubject;
    std::string mKey;
    std::string mValue;
    std::string mAnnex;
    std::int32_t mNonce = 0;
    std::string mCTime;
    std::uint32_t mTTLSec = 0;
};

// The three responses that carry an operation id and a status.
template <JabDhtMsgType Kind>
class JabDhtStatusResp : public JabDhtResp {
public:
    using Ptr = std::shared_ptr<JabDhtStatusResp>;

    JabDhtStatusResp() = default;
    JabDhtStatusResp(std::int32_t joid, std::int32_t status) : mJOID(joid), mStatus(status) {}
    static Ptr create(std::int32_t joid, std::int32_t status) { return Ptr(new JabDhtStatusResp(joid, status)); }

    JabDhtMsgType getHdmType() const override { return Kind; }
    std::int32_t getJOID() const override { return mJOID; }
    std::int32_t getStatus() const override { return mStatus; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mStatus;
    }

private:
    std::int32_t mJOID = 0;
    std::int32_t mStatus = 0;
};

// Topic 112, 108, 124. Distinct classes: each is registered under its own
// run-time name and id.
class JabDhtSaveResp final : public JabDhtStatusResp<JAB_DHT_SAVE_RESP> {
public:
    using Ptr = std::shared_ptr<JabDhtSaveResp>;
    using JabDhtStatusResp::JabDhtStatusResp;
    static Ptr create(std::int32_t joid, std::int32_t status) { return Ptr(new JabDhtSaveResp(joid, status)); }
};
class JabDhtDtmSaveResp final : public JabDhtStatusResp<JAB_DHT_DTM_SAVE_RESP> {
public:
    using Ptr = std::shared_ptr<JabDhtDtmSaveResp>;
    using JabDhtStatusResp::JabDhtStatusResp;
    static Ptr create(std::int32_t joid, std::int32_t status) { return Ptr(new JabDhtDtmSaveResp(joid, status)); }
};
class JabAddMyHIResp final : public JabDhtStatusResp<JAB_DHT_SAVE_RESP> {
public:
    using Ptr = std::shared_ptr<JabAddMyHIResp>;
    using JabDhtStatusResp::JabDhtStatusResp;
    static Ptr create(std::int32_t joid, std::int32_t status) { return Ptr(new JabAddMyHIResp(joid, status)); }
};

// Topic 114 (get the datums under a key put by the subject) and topic 118
// (the raw datum load for the datum cache): the same layout.
template <JabDhtMsgType Kind>
class JabDhtKeyReq : public JabDhtReq {
public:
    JabDhtKeyReq() = default;
    JabDhtKeyReq(std::int32_t joid, HitPtr subject, std::string key)
        : mJOID(joid), mSubject(std::move(subject)), mKey(std::move(key)) {}

    JabDhtMsgType getHdmType() const override { return Kind; }
    const HitPtr& refSubjectHITPtr() const override { return mSubject; }
    std::int32_t getJOID() const override { return mJOID; }
    const std::string& refKeyStr() const override { return mKey; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mSubject & mKey;
    }

private:
    std::int32_t mJOID = 0;
    HitPtr mSubject;
    std::string mKey;
};

class JabDhtLoadReq final : public JabDhtKeyReq<JAB_DHT_LOAD_REQ> {
public:
    using Ptr = std::shared_ptr<JabDhtLoadReq>;
    using JabDhtKeyReq::JabDhtKeyReq;
    static Ptr create(std::int32_t joid, HitPtr subject, std::string key) {
        return Ptr(new JabDhtLoadReq(joid, std::move(subject), std::move(key)));
    }
};
class JabDhtDtmLoadReq final : public JabDhtKeyReq<JAB_DHT_DTM_LOAD_REQ> {
public:
    using Ptr = std::shared_ptr<JabDhtDtmLoadReq>;
    using JabDhtKeyReq::JabDhtKeyReq;
    static Ptr create(std::int32_t joid, HitPtr subject, std::string key) {
        return Ptr(new JabDhtDtmLoadReq(joid, std::move(subject), std::move(key)));
    }
};

// Topic 116: the datums found for a get, or a subscription notification
// (operation id kJabJoidSubNotify).
class JabDhtLoadResp : public JabDhtResp {
public:
    using Ptr = std::shared_ptr<JabDhtLoadResp>;
    using GotumList = std::list<std::shared_ptr<const JdbGotum>>;
    using NonceSet = std::set<std::uint32_t>;

    JabDhtLoadResp() = default;
    // The creation time is taken now; the nonces are kept in ascending order.
    JabDhtLoadResp(std::int32_t joid, GotumList gotums, const NonceSet& nonces, std::int64_t cTimeUs);
    static Ptr create(std::int32_t joid, GotumList gotums, const NonceSet& nonces);
    // One datum; its nonce joins the set unless it is negative.
    static Ptr create(std::int32_t joid, const std::shared_ptr<const JdbGotum>& gotum);

    JabDhtMsgType getHdmType() const override { return JAB_DHT_LOAD_RESP; }
    std::int32_t getJOID() const override { return mJOID; }
    // 1 when at least one datum was found, 22 when none.
    std::int32_t getStatus() const override { return mGotums.empty() ? kJabStatusEmpty : kJabStatusFound; }
    std::int64_t getCTime() const { return mCTimeUs; }
    const GotumList& refGotums() const { return mGotums; }
    std::shared_ptr<NonceSet> getPutNoncesPtr() const;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mCTimeUs & mGotums & mPutNonces;
    }

private:
    std::int32_t mJOID = 0;
    std::int64_t mCTimeUs = 0;
    GotumList mGotums;
    std::list<std::uint32_t> mPutNonces;
};

// Topic 106: the raw save of a datum from the datum cache.
class JabDhtDtmSaveReq : public JabDhtReq {
public:
    using Ptr = std::shared_ptr<JabDhtDtmSaveReq>;

    JabDhtDtmSaveReq() = default;
    JabDhtDtmSaveReq(std::int32_t joid, std::string key, std::string datumSilo)
        : mJOID(joid), mKey(std::move(key)), mDatumSilo(std::move(datumSilo)) {}
    static Ptr create(std::int32_t joid, std::string key, std::string datumSilo) {
        return Ptr(new JabDhtDtmSaveReq(joid, std::move(key), std::move(datumSilo)));
    }

    JabDhtMsgType getHdmType() const override { return JAB_DHT_DTM_SAVE_REQ; }
    // Not meaningful for a raw save: "N/A" at error level, the null HIT.
    const HitPtr& refSubjectHITPtr() const override;
    std::int32_t getJOID() const override { return mJOID; }
    // Not meaningful for a raw save: "N/A" at error level, an empty string.
    const std::string& refKeyStr() const override;
    const std::string& refDatumKeyStr() const { return mKey; }
    const std::string& refDatumSiloStr() const { return mDatumSilo; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mKey & mDatumSilo;
    }

private:
    std::int32_t mJOID = 0;
    std::string mKey;
    std::string mDatumSilo;
};

// Topic 120: datum silo strings, or an observed write-through (operation id
// kJabJoidWriteThrough).
class JabDhtDtmLoadResp : public JabDhtResp {
public:
    using Ptr = std::shared_ptr<JabDhtDtmLoadResp>;

    JabDhtDtmLoadResp() = default;
    JabDhtDtmLoadResp(std::int32_t joid, JabStrList silos) : mJOID(joid), mSilos(std::move(silos)) {}
    static Ptr create(std::int32_t joid, const JabStrList& silos) { return Ptr(new JabDhtDtmLoadResp(joid, silos)); }

    JabDhtMsgType getHdmType() const override { return JAB_DHT_DTM_LOAD_RESP; }
    std::int32_t getJOID() const override { return mJOID; }
    std::int32_t getStatus() const override { return mSilos.empty() ? kJabStatusEmpty : kJabStatusFound; }
    const JabStrList& refSilos() const { return mSilos; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mSilos;
    }

private:
    std::int32_t mJOID = 0;
    JabStrList mSilos;
};

// Topic 122: publish the own host identity (its encrypted private key).
class JabAddMyHIReq {
public:
    using Ptr = std::shared_ptr<JabAddMyHIReq>;

    JabAddMyHIReq() = default;
    JabAddMyHIReq(std::int32_t joid, std::string domainId, std::string keyText, std::string passPhrase)
        : mJOID(joid), mDomainId(std::move(domainId)), mKeyText(std::move(keyText)), mPassPhrase(std::move(passPhrase)) {}
    JabAddMyHIReq(const JabAddMyHIReq&) = delete;
    JabAddMyHIReq& operator=(const JabAddMyHIReq&) = delete;
    virtual ~JabAddMyHIReq() = default;

    static Ptr create(std::int32_t joid, std::string domainId, std::string keyText, std::string passPhrase) {
        return Ptr(new JabAddMyHIReq(joid, std::move(domainId), std::move(keyText), std::move(passPhrase)));
    }

    std::int32_t getJOID() const { return mJOID; }
    const std::string& refDomainIdStr() const { return mDomainId; }
    const std::string& refKeyTextStr() const { return mKeyText; }
    const std::string& refPassPhraseStr() const { return mPassPhrase; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mJOID & mDomainId & mKeyText & mPassPhrase;
    }

private:
    std::int32_t mJOID = 0;
    std::string mDomainId;
    std::string mKeyText;
    std::string mPassPhrase;
};

template <class IdT>
struct JzaTTraits<JabDhtDtmSaveReq, IdT> : JzaPlainTraits<JabDhtDtmSaveReq, IdT, 106> {};
template <class IdT>
struct JzaTTraits<JabDhtDtmSaveResp, IdT> : JzaPlainTraits<JabDhtDtmSaveResp, IdT, 108> {};
template <class IdT>
struct JzaTTraits<JabDhtSaveReq, IdT> : JzaPlainTraits<JabDhtSaveReq, IdT, 110> {};
template <class IdT>
struct JzaTTraits<JabDhtSaveResp, IdT> : JzaPlainTraits<JabDhtSaveResp, IdT, 112> {};
template <class IdT>
struct JzaTTraits<JabDhtLoadReq, IdT> : JzaPlainTraits<JabDhtLoadReq, IdT, 114> {};
template <class IdT>
struct JzaTTraits<JabDhtLoadResp, IdT> : JzaPlainTraits<JabDhtLoadResp, IdT, 116> {};
template <class IdT>
struct JzaTTraits<JabDhtDtmLoadReq, IdT> : JzaPlainTraits<JabDhtDtmLoadReq, IdT, 118> {};
template <class IdT>
struct JzaTTraits<JabDhtDtmLoadResp, IdT> : JzaPlainTraits<JabDhtDtmLoadResp, IdT, 120> {};
template <class IdT>
struct JzaTTraits<JabAddMyHIReq, IdT> : JzaPlainTraits<JabAddMyHIReq, IdT, 122> {};
template <class IdT>
struct JzaTTraits<JabAddMyHIResp, IdT> : JzaPlainTraits<JabAddMyHIResp, IdT, 124> {};

}  // namespace jelvan
