#pragma once
// The entries of the buddy table: a buddy user (JghUID), known by the HIT of
// the user's account identity and the user name, and one machine of a buddy
// user (JghMID), known by the machine's HIT and its location name. The buddy
// manager owns the table and sets the statuses; the entries only keep them.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "JcsAmigo.h"
#include "JcsTypes.h"
#include "JipHIT.h"
#include "JipHostID.h"

namespace jelvan {

// Orders HIT pointers by the 128 bits in byte order; an empty pointer comes
// before every HIT.
struct JghHitLess {
    bool operator()(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) const {
        if (!a || !b) return !a && b;
        return *a < *b;
    }
};

// The listing text of a status behind a name ("" for online).
const char* chumStatusText(int status);

class JghChum {
public:
    using Ptr = std::shared_ptr<JghChum>;
    using ConstPtr = std::shared_ptr<const JghChum>;

    JghChum() = default;
    JghChum(const JghChum&) = delete;
    JghChum& operator=(const JghChum&) = delete;
    virtual ~JghChum();

    virtual const JipHIT::ConstPtr& refHITPtr() const = 0;
    virtual const std::string& refNameStr() const = 0;
    virtual ChumStatusType getStatus() const = 0;
    virtual ChumObjType getChumType() const = 0;
    virtual void toStream(std::ostream& os) const = 0;
};

class JghUID;

// A machine (one location) of a buddy user, or of my own user at another location.
class JghMID : public JghChum {
public:
    using Ptr = std::shared_ptr<JghMID>;

    // VIPs and apps start empty.
    JghMID(JghUID* owner, JipHIT::ConstPtr hit, std::string location, ChumStatusType status);
    ~JghMID() override;

    const JipHIT::ConstPtr& refHITPtr() const override { return mqHIT; }
    const std::string& refNameStr() const override { return mLocation; }
    ChumStatusType getStatus() const override { return mStatus; }
    ChumObjType getChumType() const override { return CHUM_OBJ_MACHINE; }
    void toStream(std::ostream& os) const override;

    void setStatus(ChumStatusType status) { mStatus = status; }
    // The name index of the buddy table keys on the location: the manager
    // renames a listed machine only through the table.
    void setLocation(const std::string& location) { mLocation = location; }
    // The user that holds this machine; valid while that user entry lives.
    JghUID* getOwner() const { return mOwner; }

    // Clears the VIPs and appends each address in list order, host order.
    void setVIPs(const std::list<boost::asio::ip::address_v4>& addresses);
    void setVIPs(const std::vector<std::uint32_t>& vips) { mVIPs = vips; }
    const std::vector<std::uint32_t>& refVIPs() const { return mVIPs; }

    // The app services this machine offers and that are available here.
    void setApps(std::list<JcsApp::Ptr> apps) { mApps = std::move(apps); }
    const std::list<JcsApp::Ptr>& refApps() const { return mApps; }

private:
    JghUID* mOwner;
    JipHIT::ConstPtr mqHIT;
    std::string mLocation;
    std::vector<std::uint32_t> mVIPs;
    std::list<JcsApp::Ptr> mApps;
    ChumStatusType mStatus;
};

// A buddy user, or my own user entry (invite id 0).
class JghUID : public JghChum {
public:
    using Ptr = std::shared_ptr<JghUID>;
    // The machines of the user by machine HIT, in HIT order.
    using MIDs = std::map<JipHIT::ConstPtr, JghMID::Ptr, JghHitLess>;

    JghUID(JipHostID::ConstPtr identity, std::string name, std::uint32_t inviteId, ChumStatusType status);
    ~JghUID() override;

    // Empty when the identity is missing or has no HIT.
    static Ptr create(const JipHostID::ConstPtr& identity, const std::string& name, std::uint32_t inviteId,
                      ChumStatusType status);

    const JipHIT::ConstPtr& refHITPtr() const override { return mqIdentity->refHITPtr(); }
    const std::string& refNameStr() const override { return mName; }
    ChumStatusType getStatus() const override { return mStatus; }
    ChumObjType getChumType() const override { return CHUM_OBJ_USER; }
    void toStream(std::ostream& os) const override;

    void setStatus(ChumStatusType status) { mStatus = status; }
    std::uint32_t getInviteId() const { return mInviteId; }
    const JipHostID::ConstPtr& refIdentity() const { return mqIdentity; }
    const MIDs& refMIDs() const { return mMIDs; }

    // The machine with that HIT, unchanged when present; else a new machine
    // with this user as owner, the location and the status. An empty HIT
    // gives an empty pointer.
    JghMID::Ptr findOrCreateMID(const JipHIT::ConstPtr& machineHIT, const std::string& location,
                                ChumStatusType status);
    JghMID::Ptr findMID(const JipHIT::ConstPtr& machineHIT) const;
    // The number of machines erased (0 or 1).
    std::size_t removeMID(const JghMID::Ptr& machine);
    // Whether one of the machines is online (4).
    bool hasOnlineMID() const;

private:
    std::string mName;
    JipHostID::ConstPtr mqIdentity;
    std::uint32_t mInviteId;
    MIDs mMIDs;
    ChumStatusType mStatus;
};

}  // namespace jelvan
