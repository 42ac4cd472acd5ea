#pragma once
// The buddy list as the back end sends it: JcsApp (170), JcsAmigo (158) and
// JcsAmigoList (160).
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "JcsTypes.h"
#include "JipHIT.h"
#include "JzaTypeInfo.h"

namespace jelvan {

using JcsHitPtr = std::shared_ptr<const JipHIT>;

// Two HIT pointers name the same HIT when they point at one object or their
// 16 bytes are equal.
bool jcsSameHIT(const JcsHitPtr& a, const JcsHitPtr& b);

namespace QbxUtils {
// The own VIPs as the buddy list and the status line show them: dotted-decimal
// addresses in list order, joined by ", ".
std::string ipAddrs2Str(const std::list<boost::asio::ip::address_v4>& addresses);
}  // namespace QbxUtils

// 170: one app a machine offers.
class JcsApp {
public:
    using Ptr = std::shared_ptr<JcsApp>;

    JcsApp() = default;
    JcsApp(JcsHitPtr appTypeId, std::string name) : mAppTypeId(std::move(appTypeId)), mName(std::move(name)) {}
    JcsApp(const JcsApp&) = default;
    JcsApp& operator=(const JcsApp&) = default;
    virtual ~JcsApp() = default;

    static Ptr create(const JcsHitPtr& appTypeId, const std::string& name) { return Ptr(new JcsApp(appTypeId, name)); }
    // The first app of the list with that app type id (by value), or empty.
    static Ptr findApp(const std::list<Ptr>& apps, const JcsHitPtr& appTypeId);

    const JcsHitPtr& refAppTypeIdPtr() const { return mAppTypeId; }
    const std::string& refNameStr() const { return mName; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mAppTypeId & mName;
    }

private:
    JcsHitPtr mAppTypeId;
    std::string mName;
};

// 158: a buddy user, or one machine of the user listed before it.
class JcsAmigo {
public:
    using Ptr = std::shared_ptr<JcsAmigo>;
    using AppList = std::list<JcsApp::Ptr>;

    JcsAmigo() = default;
    // The VIP comes last here and before the apps on the wire.
    JcsAmigo(const ChumObjType& kind, const ChumStatusType& status, bool daemon, JcsHitPtr hit, std::string name,
             AppList apps, std::uint32_t vip)
        : mKind(static_cast<std::uint16_t>(kind)),
          mStatus(static_cast<std::uint16_t>(status)),
          mDaemon(daemon),
          mHIT(std::move(hit)),
          mName(std::move(name)),
          mVIP(vip),
          mApps(std::move(apps)) {}
    JcsAmigo(const JcsAmigo&) = default;
    JcsAmigo& operator=(const JcsAmigo&) = default;
    virtual ~JcsAmigo() = default;

    // Finds the entry of hit and, for a machine, its owner (the nearest user
    // before it). 2 machine and user, 1 a user alone or an orphaned machine
    // (the out-pointers tell which), -1 an entry of a bad kind, -2 not found.
    static int lookupAmigoInfo(const std::list<Ptr>& amigos, const JcsHitPtr& hit, Ptr& machine, Ptr& user);

    std::uint16_t getKind() const { return mKind; }
    std::uint16_t getStatus() const { return mStatus; }
    bool isDaemon() const { return mDaemon; }
    const JcsHitPtr& refHITPtr() const { return mHIT; }
    const std::string& refNameStr() const { return mName; }
    std::uint32_t getVIP() const { return mVIP; }
    const AppList& refApps() const { return mApps; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mKind & mStatus & mDaemon & mHIT & mName & mVIP & mApps;
    }

private:
    std::uint16_t mKind = 0;
    std::uint16_t mStatus = 0;
    bool mDaemon = false;
    JcsHitPtr mHIT;
    std::string mName;
    std::uint32_t mVIP = 0;
    AppList mApps;
};

// 160: the whole buddy list: every buddy user followed by its online
// machines, then the logged-in user's own entry and machines.
class JcsAmigoList {
public:
    using Ptr = std::shared_ptr<JcsAmigoList>;
    using Amigos = std::list<JcsAmigo>;

    JcsAmigoList() = default;
    JcsAmigoList(Amigos amigos, std::string ownVIPs, std::int16_t first, std::int16_t second, bool flag,
                 JcsHitPtr userHIT, JcsHitPtr machineHIT)
        : mAmigos(std::move(amigos)),
          mOwnVIPs(std::move(ownVIPs)),
          mFirst(first),
          mSecond(second),
          mFlag(flag),
          mUserHIT(std::move(userHIT)),
          mMachineHIT(std::move(machineHIT)) {}
    JcsAmigoList& operator=(const JcsAmigoList&) = delete;
    virtual ~JcsAmigoList() = default;

    static Ptr create(const Amigos& amigos, const std::string& ownVIPs, std::int16_t first, std::int16_t second,
                      bool flag, const JcsHitPtr& userHIT, const JcsHitPtr& machineHIT) {
        return Ptr(new JcsAmigoList(amigos, ownVIPs, first, second, flag, userHIT, machineHIT));
    }
    // A front end's own copy.
    static Ptr create(const JcsAmigoList& other) { return Ptr(new JcsAmigoList(other)); }

    const Amigos& refAmigos() const { return mAmigos; }
    const std::string& refOwnVIPs() const { return mOwnVIPs; }
    std::int16_t getFirst() const { return mFirst; }
    std::int16_t getSecond() const { return mSecond; }
    bool getFlag() const { return mFlag; }
    const JcsHitPtr& refUserHITPtr() const { return mUserHIT; }
    const JcsHitPtr& refMachineHITPtr() const { return mMachineHIT; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mAmigos & mOwnVIPs & mFirst & mSecond & mFlag & mUserHIT & mMachineHIT;
    }

private:
    // Only the explicit create(const JcsAmigoList&) copies.
    JcsAmigoList(const JcsAmigoList&) = default;

    Amigos mAmigos;
    std::string mOwnVIPs;
    std::int16_t mFirst = -2;
    std::int16_t mSecond = -2;
    bool mFlag = false;
    JcsHitPtr mUserHIT;
    JcsHitPtr mMachineHIT;
};

template <class IdT>
struct JzaTTraits<JcsAmigo, IdT> : JzaPlainTraits<JcsAmigo, IdT, 158> {};
template <class IdT>
struct JzaTTraits<JcsAmigoList, IdT> : JzaPlainTraits<JcsAmigoList, IdT, 160> {};
template <class IdT>
struct JzaTTraits<JcsApp, IdT> : JzaPlainTraits<JcsApp, IdT, 170> {};

}  // namespace jelvan
