/*
 * Orders are built by a static create without a cookie, stamped through setCookie and then
 * serialized, so the stamping has to come before the sending. The field order in serialize is the
 * wire order. The orders 162 to 168 each hold their own cookie and write it after their other
 * fields, while 180 inherits its cookie from JcsF2BBase and writes it first. Its callback record
 * is the same type that events carry.
 */
#pragma once
// Front-to-back orders of the management bus. Each carries the session
// cookie as its last field: empty when built, set by the front end's
// publisher just before it sends.
#include <cstdint>
#include <memory>
#include <string>

#include "JcsAmigo.h"
#include "JcsB2F.h"
#include "JcsTypes.h"
#include "JzaArchBinary.h"
#include "JzaTypeInfo.h"

namespace jelvan {

// 162: a front end's login or reconnect.
class JcsF2Battach {
public:
    using Ptr = std::shared_ptr<JcsF2Battach>;

    JcsF2Battach() = default;
    // Five of the six arguments are strings, so the compiler does not catch a wrong order. The
    // cookie is not among them and stays empty until setCookie.
    JcsF2Battach(std::string domainListPath, std::string domain, bool daemonMode, std::string userName,
                 std::string password, std::string location)
        : mDomainListPath(std::move(domainListPath)),
          mDomain(std::move(domain)),
          mDaemonMode(daemonMode),
          mUserName(std::move(userName)),
          mPassword(std::move(password)),
          mLocation(std::move(location)) {}
    // Not copyable, unlike the orders 166 and 168, so the order is passed on through its pointer.
    JcsF2Battach(const JcsF2Battach&) = delete;
    JcsF2Battach& operator=(const JcsF2Battach&) = delete;
    virtual ~JcsF2Battach() = default;

    static Ptr create(const std::string& domainListPath, const std::string& domain, bool daemonMode,
                      const std::string& userName, const std::string& password, const std::string& location) {
        return Ptr(new JcsF2Battach(domainListPath, domain, daemonMode, userName, password, location));
    }

    const std::string& refDomainListPath() const { return mDomainListPath; }
    const std::string& refDomain() const { return mDomain; }
    bool isDaemonMode() const { return mDaemonMode; }
    const std::string& refUserName() const { return mUserName; }
    const std::string& refPassword() const { return mPassword; }
    const std::string& refLocation() const { return mLocation; }
    const std::string& refCookie() const { return mCookie; }
    // Replaces whatever was there, so calling it again stamps the same order with another cookie.
    void setCookie(const std::string& cookie) { mCookie = cookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mDomainListPath & mDomain & mDaemonMode & mUserName & mPassword & mLocation & mCookie;
    }

private:
    std::string mDomainListPath;
    std::string mDomain;
    bool mDaemonMode = false;
    std::string mUserName;
    std::string mPassword;
    std::string mLocation;
    std::string mCookie;
};

// 164: log out (exit true: and end the back end).
class JcsF2Blogout {
public:
    using Ptr = std::shared_ptr<JcsF2Blogout>;

    JcsF2Blogout() = default;
    // Explicit, so that a plain bool is not turned into a logout order by accident.
    explicit JcsF2Blogout(bool exit) : mExit(exit) {}
    JcsF2Blogout(const JcsF2Blogout&) = delete;
    JcsF2Blogout& operator=(const JcsF2Blogout&) = delete;
    virtual ~JcsF2Blogout() = default;

    static Ptr create(bool exit) { return Ptr(new JcsF2Blogout(exit)); }

    bool isExit() const { return mExit; }
    const std::string& refCookie() const { return mCookie; }
    void setCookie(const std::string& cookie) { mCookie = cookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mExit & mCookie;
    }

private:
    // The default is the milder order: log out and leave the back end running.
    bool mExit = false;
    std::string mCookie;
};

// 166: a buddy operation. The bus's own operation numbers, mapped by the
// user object onto the buddy protocol's.
class JcsF2BdoCARIS {
public:
    using Ptr = std::shared_ptr<JcsF2BdoCARIS>;

    // These values travel as they are, in 16 bits, so renumbering them breaks the agreement with
    // the other end. Zero is left out, which means a default-built order names no operation.
    enum OpType : std::uint16_t {
        OP_INVITE = 1,
        OP_ACCEPT = 2,
        OP_REJECT = 3,
        OP_REMOVE = 4,  // remove a buddy or cancel an invitation
    };

    JcsF2BdoCARIS() = default;
    JcsF2BdoCARIS(OpType op, std::string name) : mOp(op), mName(std::move(name)) {}
    // A copy takes the cookie along with the operation and the name; an existing order cannot be
    // overwritten by assignment.
    JcsF2BdoCARIS(const JcsF2BdoCARIS&) = default;
    JcsF2BdoCARIS& operator=(const JcsF2BdoCARIS&) = delete;
    virtual ~JcsF2BdoCARIS() = default;

    static Ptr create(OpType op, const std::string& name) { return Ptr(new JcsF2BdoCARIS(op, name)); }

    // The number as sent; any value may arrive.
    std::uint16_t getOp() const { return mOp; }
    const std::string& refNameStr() const { return mName; }
    const std::string& refCookie() const { return mCookie; }
    void setCookie(const std::string& cookie) { mCookie = cookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mOp & mName & mCookie;
    }

private:
    // Held as a number rather than as OpType, so an unlisted value such as 9 is kept and reaches
    // whoever maps the operation, who has to handle it.
    std::uint16_t mOp = 0;
    std::string mName;
    std::string mCookie;
};

// 168: run an app with a buddy's machine.
class JcsF2BrunApp {
public:
    using Ptr = std::shared_ptr<JcsF2BrunApp>;

    JcsF2BrunApp() = default;
    // All three arguments have the same type, so only their order tells app, user and machine
    // apart.
    JcsF2BrunApp(JcsHitPtr app, JcsHitPtr user, JcsHitPtr machine)
        : mApp(std::move(app)), mUser(std::move(user)), mMachine(std::move(machine)) {}
    // The copy shares the HIT objects with the original instead of duplicating them. They are
    // const, so neither order can alter them for the other.
    JcsF2BrunApp(const JcsF2BrunApp&) = default;
    JcsF2BrunApp& operator=(const JcsF2BrunApp&) = delete;
    virtual ~JcsF2BrunApp() = default;

    static Ptr create(const JcsHitPtr& app, const JcsHitPtr& user, const JcsHitPtr& machine) {
        return Ptr(new JcsF2BrunApp(app, user, machine));
    }

    const JcsHitPtr& refAppTypeIdPtr() const { return mApp; }
    const JcsHitPtr& refUserHITPtr() const { return mUser; }
    const JcsHitPtr& refMachineHITPtr() const { return mMachine; }
    const std::string& refCookie() const { return mCookie; }
    void setCookie(const std::string& cookie) { mCookie = cookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mApp & mUser & mMachine & mCookie;
    }

private:
    // All three pointers are empty in a default-built order, so check them before dereferencing.
    JcsHitPtr mApp;
    JcsHitPtr mUser;
    JcsHitPtr mMachine;
    std::string mCookie;
};

// 176: the base of orders that need nothing but the cookie.
class JcsF2BBase {
public:
    JcsF2BBase() = default;
    // This also makes derived orders such as 180 non-copyable, without their saying so.
    JcsF2BBase(const JcsF2BBase&) = delete;
    JcsF2BBase& operator=(const JcsF2BBase&) = delete;
    // Virtual, so a derived order can be deleted through a pointer to this base.
    virtual ~JcsF2BBase() = default;

    const std::string& refCookie() const { return mCookie; }
    void setCookie(const std::string& cookie) { mCookie = cookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mCookie;
    }

private:
    std::string mCookie;
};

// 180: a front end's answer to a two-way event.
class JcsF2BdoneEvent : public JcsF2BBase {
public:
    using Ptr = std::shared_ptr<JcsF2BdoneEvent>;

    JcsF2BdoneEvent() = default;
    // The answer is stored as the record's code. The event id should be the one read from the
    // event being answered, as it is what links the two; id 0 marks a one-way event, which expects
    // no answer.
    JcsF2BdoneEvent(EventAnswerCode answer, std::int32_t eventId)
        : mCBInfo(static_cast<std::int32_t>(answer), eventId) {}

    static Ptr create(EventAnswerCode answer, std::int32_t eventId) { return Ptr(new JcsF2BdoneEvent(answer, eventId)); }

    const JcsEvtCBInfo& refCBInfo() const { return mCBInfo; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version) {
        // The cast selects the base's own serialize, which this class's template of the same name
        // hides. The cookie is therefore written first, followed by the code and the event id;
        // swapping the two statements would change the wire layout.
        gfSerialize(ar, static_cast<JcsF2BBase&>(*this), version);
        ar & mCBInfo;
    }

private:
    JcsEvtCBInfo mCBInfo;
};

// As with the back-to-front types, a number must not be reused or changed at one end only.
template <class IdT>
struct JzaTTraits<JcsF2Battach, IdT> : JzaPlainTraits<JcsF2Battach, IdT, 162> {};
template <class IdT>
struct JzaTTraits<JcsF2Blogout, IdT> : JzaPlainTraits<JcsF2Blogout, IdT, 164> {};
template <class IdT>
struct JzaTTraits<JcsF2BdoCARIS, IdT> : JzaPlainTraits<JcsF2BdoCARIS, IdT, 166> {};
template <class IdT>
struct JzaTTraits<JcsF2BrunApp, IdT> : JzaPlainTraits<JcsF2BrunApp, IdT, 168> {};
// The base has a number of its own, and the catalogue lists it before the derived 180.
template <class IdT>
struct JzaTTraits<JcsF2BBase, IdT> : JzaPlainTraits<JcsF2BBase, IdT, 176> {};
template <class IdT>
struct JzaTTraits<JcsF2BdoneEvent, IdT> : JzaPlainTraits<JcsF2BdoneEvent, IdT, 180> {};

}  // namespace jelvan
