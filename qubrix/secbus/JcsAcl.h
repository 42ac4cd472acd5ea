#pragma once
// The access-control table on the bus: JcsAclCell (172), what one buddy user
// may do with one app, and JcsAclList (174), the whole table.
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "JcsAmigo.h"
#include "JipHIT.h"
#include "JzaTypeInfo.h"

namespace jelvan {

// 172.
class JcsAclCell {
public:
    using Ptr = std::shared_ptr<JcsAclCell>;

    enum PolicyType : std::uint8_t {
        POLICY_ASK = 0,      // "Ask": the local user is asked each time
        POLICY_ALLOWED = 1,  // "Allowed"
        POLICY_DENIED = 2,   // "Denied"
    };

    JcsAclCell() = default;
    JcsAclCell(JcsHitPtr appTypeId, JcsHitPtr userHIT, PolicyType policy)
        : mAppTypeId(std::move(appTypeId)), mUserHIT(std::move(userHIT)), mPolicy(policy) {}
    JcsAclCell(const JcsAclCell&) = default;
    JcsAclCell& operator=(const JcsAclCell&) = default;
    virtual ~JcsAclCell() = default;

    static Ptr create(const JcsAclCell& cell) { return Ptr(new JcsAclCell(cell)); }

    // 0, 1 and 2 as they are; any other value is 0 after the notice
    // "unknown policy id: %d".
    static PolicyType sgetPolicyType(int value);
    // The 16 raw bytes of the app type id followed by the 16 of the user.
    static std::string makeCellIdStr(const JipHIT& appTypeId, const JipHIT& user);
    std::string getCellIdStr() const;

    const JcsHitPtr& refATIDPtr() const { return mAppTypeId; }
    const JcsHitPtr& refUidHITPtr() const { return mUserHIT; }
    // The stored byte, which a peer may have set to anything.
    std::uint8_t getPolicy() const { return mPolicy; }

    // "App-Type-ID=<hex>, UID-HIT=<hex>, Policy=<n>" and an end of line.
    void toStream(std::ostream& os) const;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mAppTypeId & mUserHIT & mPolicy;
    }

private:
    JcsHitPtr mAppTypeId;
    JcsHitPtr mUserHIT;
    std::uint8_t mPolicy = POLICY_ASK;
};

std::ostream& operator<<(std::ostream& os, const JcsAclCell& cell);

// 174: the table, both ways: published for display (flag true, no cookie)
// and sent back edited by a front end (flag false, with the cookie).
class JcsAclList {
public:
    using Ptr = std::shared_ptr<JcsAclList>;
    using Cells = std::list<JcsAclCell>;
    using Apps = std::list<JcsApp>;

    JcsAclList() = default;
    JcsAclList(Cells cells, Apps apps, bool flag) : mCells(std::move(cells)), mApps(std::move(apps)), mFlag(flag) {}
    JcsAclList(const JcsAclList&) = default;
    JcsAclList& operator=(const JcsAclList&) = delete;
    virtual ~JcsAclList() = default;

    static Ptr create(const Cells& cells, const Apps& apps, bool flag) { return Ptr(new JcsAclList(cells, apps, flag)); }
    static Ptr create(const JcsAclList& other) { return Ptr(new JcsAclList(other)); }

    const Cells& refCells() const { return mCells; }
    const Apps& refApps() const { return mApps; }
    bool getFlag() const { return mFlag; }
    const std::string& refCookie() const { return mCookie; }
    // The front end's publisher sets the cookie just before sending.
    void setCookie(const std::string& cookie) { mCookie = cookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mCells & mApps & mFlag & mCookie;
    }

private:
    Cells mCells;
    Apps mApps;
    bool mFlag = false;
    std::string mCookie;
};

template <class IdT>
struct JzaTTraits<JcsAclCell, IdT> : JzaPlainTraits<JcsAclCell, IdT, 172> {};
template <class IdT>
struct JzaTTraits<JcsAclList, IdT> : JzaPlainTraits<JcsAclList, IdT, 174> {};

}  // namespace jelvan
