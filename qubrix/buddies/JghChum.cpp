/*
 * Keeps a buddy and the machines it is reached on, and writes both as text. A JghUID holds its
 * JghMID objects in a map keyed by machine HIT, and each machine gets a plain pointer back to the
 * user that made it. Lookups with a null HIT give a null pointer and leave the map alone. Nothing
 * here takes a lock.
 */
#include "JghChum.h"

#include <ios>

namespace jelvan {

// Online gives an empty text, not null, so the result can be printed as it is. The texts are
// literals and must not be freed.
const char* chumStatusText(int status) {
    switch (status) {
        case CHUM_ST_PROBING: return "(probing)";
        case CHUM_ST_PENDING: return "(pending)";
        case CHUM_ST_WAITING: return "(waiting)";
        case CHUM_ST_ONLINE: return "";
        case CHUM_ST_OFFLINE: return "(offline)";
        default: return "(unknown)";
    }
}

JghChum::~JghChum() = default;

namespace {
// Restores a stream's format flags when the text form is written.
class FlagsSaver {
public:
    explicit FlagsSaver(std::ostream& os) : mOs(os), mFlags(os.flags()) {}
    // Runs on every way out of the writing function, so the caller's stream does not stay in
    // hexadecimal.
    ~FlagsSaver() { mOs.flags(mFlags); }
    FlagsSaver(const FlagsSaver&) = delete;
    FlagsSaver& operator=(const FlagsSaver&) = delete;

private:
    std::ostream& mOs;
    std::ios_base::fmtflags mFlags;
};

void writeHIT(std::ostream& os, const JipHIT::ConstPtr& hit) {
    if (hit) {
        hit->toStream(os);
    } else {
        os << "NULL";
    }
}
}  // namespace

JghMID::JghMID(JghUID* owner, JipHIT::ConstPtr hit, std::string location, ChumStatusType status)
    : mOwner(owner), mqHIT(std::move(hit)), mLocation(std::move(location)), mStatus(status) {}

JghMID::~JghMID() = default;

void JghMID::setVIPs(const std::list<boost::asio::ip::address_v4>& addresses) {
    mVIPs.clear();
    for (const auto& a : addresses) mVIPs.push_back(a.to_uint());
}

void JghMID::toStream(std::ostream& os) const {
    FlagsSaver saver(os);
    os << "\tBUDDY (" << std::dec << static_cast<int>(mStatus) << ", ";
    writeHIT(os, mqHIT);
    os << "/" << mLocation << ").\n";
}

JghUID::JghUID(JipHostID::ConstPtr identity, std::string name, std::uint32_t inviteId, ChumStatusType status)
    : mName(std::move(name)), mqIdentity(std::move(identity)), mInviteId(inviteId), mStatus(status) {}

JghUID::~JghUID() = default;

JghUID::Ptr JghUID::create(const JipHostID::ConstPtr& identity, const std::string& name, std::uint32_t inviteId,
                           ChumStatusType status) {
    // A user needs an identity with a HIT; without one the caller gets a null pointer and must
    // check for it.
    if (!identity || !identity->refHITPtr()) return Ptr();
    return std::make_shared<JghUID>(identity, name, inviteId, status);
}

JghMID::Ptr JghUID::findOrCreateMID(const JipHIT::ConstPtr& machineHIT, const std::string& location,
                                    ChumStatusType status) {
    if (!machineHIT) return JghMID::Ptr();
    auto it = mMIDs.find(machineHIT);
    // A known machine is returned as it stands: the location and status passed in are ignored.
    if (it != mMIDs.end()) return it->second;
    auto machine = std::make_shared<JghMID>(this, machineHIT, location, status);
    mMIDs.emplace(machineHIT, machine);
    return machine;
}

JghMID::Ptr JghUID::findMID(const JipHIT::ConstPtr& machineHIT) const {
    if (!machineHIT) return JghMID::Ptr();
    auto it = mMIDs.find(machineHIT);
    return it == mMIDs.end() ? JghMID::Ptr() : it->second;
}

std::size_t JghUID::removeMID(const JghMID::Ptr& machine) {
    if (!machine) return 0;
    // Erases by HIT, not by object, and returns how many entries went: 0 if the machine was not in
    // the map.
    return mMIDs.erase(machine->refHITPtr());
}

// Asks the machines alone; the user's own mStatus plays no part.
bool JghUID::hasOnlineMID() const {
    for (const auto& m : mMIDs) {
        if (m.second->getStatus() == CHUM_ST_ONLINE) return true;
    }
    return false;
}

void JghUID::toStream(std::ostream& os) const {
    // Needed because the invite id switches the stream to hexadecimal: 26 is written as 0x1a.
    FlagsSaver saver(os);
    os << "PAL : ";
    writeHIT(os, refHITPtr());
    os << "/" << mName << "\n"
       << "\tStatus=" << std::dec << static_cast<int>(mStatus) << "\tInviteID=0x" << std::hex << mInviteId << "\n"
       << "\t------ Buddies START ------"
       << ".\n";
    for (const auto& m : mMIDs) {
        os << "\t";
        m.second->toStream(os);
    }
    os << "\n\t------ Buddies END ------"
       << ".\n";
}

}  // namespace jelvan
