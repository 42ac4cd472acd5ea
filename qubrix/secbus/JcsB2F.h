/*
 * Each back-to-front message is built by a static create, handed out as a shared pointer and
 * afterwards only read, since it has no setters. One serialize template per class lists the
 * fields, and their order there is the order on the wire, so both ends must agree on it. The
 * traits at the end tie each class to its type number. JcsEvtCBInfo is the piece shared with the
 * answers: it travels inside an event, and its event id comes back in the answer.
 */
#pragma once
// Back-to-front payloads of the management bus (and the callback record that
// events and done events carry).
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "JcsTypes.h"
#include "JzaTypeInfo.h"

namespace jelvan {

// 178: the callback information of a two-way event (event id 0: one-way).
class JcsEvtCBInfo {
public:
    JcsEvtCBInfo() = default;
    // Both arguments are 32-bit integers, so a swapped pair compiles unnoticed: the code comes
    // first, then the event id.
    JcsEvtCBInfo(std::int32_t code, std::int32_t eventId) : mCode(code), mEventId(eventId) {}
    JcsEvtCBInfo(const JcsEvtCBInfo&) = default;
    JcsEvtCBInfo& operator=(const JcsEvtCBInfo&) = default;
    virtual ~JcsEvtCBInfo() = default;

    std::int32_t getCode() const { return mCode; }
    std::int32_t getEventId() const { return mEventId; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // This record is nested by value in 154 and in 180, so a change here changes the layout of
        // both.
        ar & mCode & mEventId;
    }

private:
    std::int32_t mCode = 0;
    // Zero by default, so a record nobody filled in belongs to a one-way event.
    std::int32_t mEventId = 0;
};

// 150: the answer to an attach, and the refusal of an order with a bad cookie.
class JcsB2FdoneAttach {
public:
    using Ptr = std::shared_ptr<JcsB2FdoneAttach>;

    JcsB2FdoneAttach() = default;
    JcsB2FdoneAttach(std::string cookie, std::string errText, bool newSession)
        : mCookie(std::move(cookie)), mErrText(std::move(errText)), mNewSession(newSession) {}
    // Not copyable: the object made by create is passed on by sharing its pointer.
    JcsB2FdoneAttach(const JcsB2FdoneAttach&) = delete;
    JcsB2FdoneAttach& operator=(const JcsB2FdoneAttach&) = delete;
    virtual ~JcsB2FdoneAttach() = default;

    // A refusal: no cookie, the text to show.
    static Ptr create(const std::string& errText) { return Ptr(new JcsB2FdoneAttach(std::string(), errText, false)); }
    // The argument list picks the meaning: create("text") is a refusal, create(true, "abc") an
    // accepted attach with an empty error text. The cookie must not be empty here, because
    // isRefusal looks at nothing else and would report a refusal.
    static Ptr create(bool newSession, const std::string& cookie) {
        return Ptr(new JcsB2FdoneAttach(cookie, std::string(), newSession));
    }

    const std::string& refCookie() const { return mCookie; }
    const std::string& refErrText() const { return mErrText; }
    bool isNewSession() const { return mNewSession; }
    // A front end treats an empty cookie as a refused attach.
    bool isRefusal() const { return mCookie.empty(); }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // The refusal itself is not sent as a field; the receiver derives it from the cookie.
        ar & mCookie & mErrText & mNewSession;
    }

private:
    std::string mCookie;
    std::string mErrText;
    bool mNewSession = false;
};

// 152: declared by the back end, never sent; no fields.
class JcsB2FdoneLogout {
public:
    using Ptr = std::shared_ptr<JcsB2FdoneLogout>;

    JcsB2FdoneLogout() = default;
    JcsB2FdoneLogout(const JcsB2FdoneLogout&) = delete;
    JcsB2FdoneLogout& operator=(const JcsB2FdoneLogout&) = delete;
    virtual ~JcsB2FdoneLogout() = default;

    static Ptr create() { return Ptr(new JcsB2FdoneLogout()); }

    // Nothing is written or read, so the type number alone carries the meaning.
    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

// 154: an event for the front ends.
class JcsB2Fevent {
public:
    using Ptr = std::shared_ptr<JcsB2Fevent>;
    using Lines = std::list<std::string>;

    JcsB2Fevent() = default;
    // The state keeps its low 16 bits.
    JcsB2Fevent(QubrixStateType state, GSUCategoryType category, std::string title, Lines lines,
                const JcsEvtCBInfo& cbInfo)
        : mState(static_cast<std::uint16_t>(state)),
          mCategory(category),
          mTitle(std::move(title)),
          mLines(std::move(lines)),
          mCBInfo(cbInfo) {}
    JcsB2Fevent(const JcsB2Fevent&) = delete;
    JcsB2Fevent& operator=(const JcsB2Fevent&) = delete;
    virtual ~JcsB2Fevent() = default;

    // Title and lines are copied once and then moved into the members, so the caller's own objects
    // stay unchanged.
    static Ptr create(QubrixStateType state, GSUCategoryType category, const std::string& title, const Lines& lines,
                      const JcsEvtCBInfo& cbInfo) {
        return Ptr(new JcsB2Fevent(state, category, title, lines, cbInfo));
    }

    // The bare number, not the enumeration: a state of 65539 given to the constructor reads back
    // as 3.
    std::uint16_t getState() const { return mState; }
    GSUCategoryType getCategory() const { return mCategory; }
    const std::string& refTitle() const { return mTitle; }
    const Lines& refLines() const { return mLines; }
    const JcsEvtCBInfo& refCBInfo() const { return mCBInfo; }
    // The i-th line, counted from 0; an empty string at or beyond the end.
    const std::string& refMsgStr(unsigned i) const;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // The callback record goes last, adding its code and then its event id.
        ar & mState & mCategory & mTitle & mLines & mCBInfo;
    }

private:
    std::uint16_t mState = 0;
    // Kept in its own type, without the narrowing the state gets.
    GSUCategoryType mCategory = 0;
    std::string mTitle;
    Lines mLines;
    JcsEvtCBInfo mCBInfo;
};

// 156: a change of the session state.
class JcsB2FupdateStatus {
public:
    using Ptr = std::shared_ptr<JcsB2FupdateStatus>;

    JcsB2FupdateStatus() = default;
    // Narrowed to 16 bits in the same way as the state of an event, so the two can be compared
    // directly.
    JcsB2FupdateStatus(QubrixStateType state, std::string text)
        : mState(static_cast<std::uint16_t>(state)), mText(std::move(text)) {}
    JcsB2FupdateStatus(const JcsB2FupdateStatus&) = delete;
    JcsB2FupdateStatus& operator=(const JcsB2FupdateStatus&) = delete;
    virtual ~JcsB2FupdateStatus() = default;

    static Ptr create(QubrixStateType state, const std::string& text) { return Ptr(new JcsB2FupdateStatus(state, text)); }

    std::uint16_t getState() const { return mState; }
    const std::string& refText() const { return mText; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mState & mText;
    }

private:
    std::uint16_t mState = 0;
    std::string mText;
};

// The numbers identify the types on the bus, so each must stay unique and the same at both ends.
template <class IdT>
struct JzaTTraits<JcsB2FdoneAttach, IdT> : JzaPlainTraits<JcsB2FdoneAttach, IdT, 150> {};
template <class IdT>
struct JzaTTraits<JcsB2FdoneLogout, IdT> : JzaPlainTraits<JcsB2FdoneLogout, IdT, 152> {};
template <class IdT>
struct JzaTTraits<JcsB2Fevent, IdT> : JzaPlainTraits<JcsB2Fevent, IdT, 154> {};
template <class IdT>
struct JzaTTraits<JcsB2FupdateStatus, IdT> : JzaPlainTraits<JcsB2FupdateStatus, IdT, 156> {};
template <class IdT>
struct JzaTTraits<JcsEvtCBInfo, IdT> : JzaPlainTraits<JcsEvtCBInfo, IdT, 178> {};

}  // namespace jelvan
