#pragma once
// Helpers of the archive tests: hex texts, write/read through string buffers,
// expectation of a refusal, and small message classes of the bus's shapes (a
// self-describing base message and carrier, traits-described payloads, a
// payload derived from another).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprHexText.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JzaArchBinary.h"

namespace s11ntest {
using jelvan::testsupport::hex;
using jelvan::testsupport::unhex;

using namespace jelvan;

// An eight-byte header of value v, as hex text.
inline std::string h8(std::uint64_t v) {
    std::string b;
    for (int i = 7; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return hex(b);
}

// The text of the JpcException that fn throws, or "" (and a failure) when it throws none.
inline std::string thrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const JpcException& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a JpcException: " << e.what();
        return e.what();
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::string();
}

// ---------------------------------------------------------------------------
// Message classes of the bus's shapes.

// Self-describing base message, no fields (like the channel base message).
class TMsgI {
public:
    TMsgI() = default;
    virtual ~TMsgI() = default;
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 80;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string n("TMsgI Class");
        return n;
    }
    virtual const std::uint8_t& dynamicTypeID() const { return staticTypeID(); }
    template <class A>
    void serialize(A&, const unsigned int) {}
};

// A payload: an unsigned 16-bit state and a text (id 156).
class TUpdateStatus {
public:
    TUpdateStatus() = default;
    TUpdateStatus(std::uint16_t state, std::string text) : mState(state), mText(std::move(text)) {}
    virtual ~TUpdateStatus() = default;
    template <class A>
    void serialize(A& ar, const unsigned int) {
        ar & mState & mText;
    }
    std::uint16_t mState = 0;
    std::string mText;
};

// The carrier of a payload: its own header (157), the base message nested,
// then the payload through its shared pointer.
class TCarrier : public TMsgI {
public:
    TCarrier() = default;
    explicit TCarrier(std::shared_ptr<TUpdateStatus> p) : mPayload(std::move(p)) {}
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 157;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string n("TCarrier Class");
        return n;
    }
    const std::uint8_t& dynamicTypeID() const override { return staticTypeID(); }
    template <class A>
    void serialize(A& ar, const unsigned int version) {
        gfSerialize(ar, static_cast<TMsgI&>(*this), version);
        ar & mPayload;
    }
    std::shared_ptr<TUpdateStatus> mPayload;
};

// A front-to-back base payload with a cookie (176), a callback record (178)
// and a derived payload holding the record by value (180).
class TF2BBase {
public:
    TF2BBase() = default;
    explicit TF2BBase(std::string cookie) : mCookie(std::move(cookie)) {}
    virtual ~TF2BBase() = default;
    template <class A>
    void serialize(A& ar, const unsigned int) {
        ar & mCookie;
    }
    std::string mCookie;
};

class TEvtCBInfo {
public:
    TEvtCBInfo() = default;
    TEvtCBInfo(std::int32_t id, std::int32_t answer) : mId(id), mAnswer(answer) {}
    virtual ~TEvtCBInfo() = default;
    template <class A>
    void serialize(A& ar, const unsigned int) {
        ar & mId & mAnswer;
    }
    std::int32_t mId = 0;
    std::int32_t mAnswer = 0;
};

class TDoneEvent : public TF2BBase {
public:
    TDoneEvent() = default;
    TDoneEvent(std::string cookie, TEvtCBInfo info) : TF2BBase(std::move(cookie)), mInfo(info.mId, info.mAnswer) {}
    template <class A>
    void serialize(A& ar, const unsigned int version) {
        gfSerialize(ar, static_cast<TF2BBase&>(*this), version);
        ar & mInfo;
    }
    TEvtCBInfo mInfo;
};

// A registered class unrelated to the others (200).
class TOther {
public:
    virtual ~TOther() = default;
    template <class A>
    void serialize(A& ar, const unsigned int) {
        ar & mValue;
    }
    std::uint32_t mValue = 0;
};

// A class derived from a registered payload but never registered itself.
class TUnregistered : public TUpdateStatus {};

// A self-describing class whose dynamic id names another class (TOther's).
class TLiar : public TMsgI {
public:
    const std::uint8_t& dynamicTypeID() const override {
        static const std::uint8_t id = 200;
        return id;
    }
};

// Every field kind at once, for round trips.
class TAllKinds {
public:
    virtual ~TAllKinds() = default;
    template <class A>
    void serialize(A& ar, const unsigned int) {
        ar & b & u8 & s16 & u16 & s32 & u32 & s64 & u64 & text & vec8 & list32 & arr & strs & hits;
    }
    bool b = false;
    std::uint8_t u8 = 0;
    std::int16_t s16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t s32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t s64 = 0;
    std::uint64_t u64 = 0;
    std::string text;
    std::vector<std::uint8_t> vec8;
    std::list<std::uint32_t> list32;
    std::uint8_t arr[4] = {};
    std::list<std::shared_ptr<std::string>> strs;
    std::vector<TEvtCBInfo> hits;
};

}  // namespace s11ntest

namespace jelvan {
template <class IdT>
struct JzaTTraits<s11ntest::TUpdateStatus, IdT> : JzaPlainTraits<s11ntest::TUpdateStatus, IdT, 156> {};
template <class IdT>
struct JzaTTraits<s11ntest::TF2BBase, IdT> : JzaPlainTraits<s11ntest::TF2BBase, IdT, 176> {};
template <class IdT>
struct JzaTTraits<s11ntest::TEvtCBInfo, IdT> : JzaPlainTraits<s11ntest::TEvtCBInfo, IdT, 178> {};
template <class IdT>
struct JzaTTraits<s11ntest::TDoneEvent, IdT> : JzaPlainTraits<s11ntest::TDoneEvent, IdT, 180> {};
template <class IdT>
struct JzaTTraits<s11ntest::TOther, IdT> : JzaPlainTraits<s11ntest::TOther, IdT, 200> {};
template <class IdT>
struct JzaTTraits<s11ntest::TUnregistered, IdT> : JzaPlainTraits<s11ntest::TUnregistered, IdT, 201> {};
template <class IdT>
struct JzaTTraits<s11ntest::TAllKinds, IdT> : JzaPlainTraits<s11ntest::TAllKinds, IdT, 99> {};
}  // namespace jelvan

namespace s11ntest {

// A pair with the bus vocabulary of these tests registered.
template <class IdT>
std::shared_ptr<JzaArchBinInfo<IdT>> busPair() {
    auto info = JzaArchBinInfo<IdT>::create();
    EXPECT_EQ(info->template registerSerableClass<TMsgI>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TUpdateStatus>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TCarrier>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TF2BBase>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TEvtCBInfo>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TDoneEvent>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TOther>(), 0);
    EXPECT_EQ(info->template registerSerableClass<std::string>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TAllKinds>(), 0);
    return info;
}

// Writes with fn into a fresh buffer and returns the bytes.
template <class IdT>
std::string writeWith(const std::shared_ptr<JzaArchBinInfo<IdT>>& info,
                      const std::function<void(JzaOutArchBin<IdT>&)>& fn) {
    std::stringbuf buf(std::ios::out | std::ios::binary);
    JzaOutArchBin<IdT> ar(info, &buf);
    fn(ar);
    return buf.str();
}

// Reads with fn from bytes; returns how many bytes were left unread.
template <class IdT>
std::size_t readWith(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const std::string& bytes,
                     const std::function<void(JzaInArchBin<IdT>&)>& fn) {
    std::stringbuf buf(bytes, std::ios::in | std::ios::binary);
    JzaInArchBin<IdT> ar(info, &buf);
    fn(ar);
    return static_cast<std::size_t>(buf.in_avail() > 0 ? buf.in_avail() : 0);
}

}  // namespace s11ntest
