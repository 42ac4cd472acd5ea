/*
 * Converts the bus's ACL cells into entries of raw byte strings that can be kept in a file, and
 * back. create runs the cells through cells2entries and holds the result; after a load,
 * entries2cells rebuilds cells from refEntries. Both directions pass the policy through
 * sgetPolicyType, so an unknown number becomes ask whichever way it travels. Only the way back
 * checks the id sizes, because there the strings may come from a file.
 */
#include "JzfAclInfo.h"

#include <utility>

#include "JprLog.h"

namespace jelvan {

JzfAclInfo::AclEntry::AclEntry() = default;

JzfAclInfo::AclEntry::AclEntry(const std::string& appTypeId, const std::string& user, std::uint8_t policy)
    : mAppTypeId(appTypeId), mUser(user), mPolicy(policy) {}

JzfAclInfo::AclEntry::~AclEntry() = default;

const std::uint8_t& JzfAclInfo::AclEntry::staticTypeID() {
    static const std::uint8_t id = 0xE1;
    return id;
}

const std::uint8_t& JzfAclInfo::AclEntry::dynamicTypeID() const { return staticTypeID(); }

std::list<JzfAclInfo::AclEntry> JzfAclInfo::AclEntry::cells2entries(const std::list<JcsAclCell>& cells) {
    std::list<AclEntry> entries;
    for (const JcsAclCell& cell : cells) {
        const JipHIT& zero = *JipHIT::srefKeyZeroPtr();
        // A missing id is replaced by the shared zero HIT, so the entry still gets two full-sized
        // strings and is not skipped when it is read back.
        const JipHIT& app = cell.refATIDPtr() ? *cell.refATIDPtr() : zero;
        const JipHIT& user = cell.refUidHITPtr() ? *cell.refUidHITPtr() : zero;
        // The explicit length keeps zero bytes inside a HIT from ending the string early.
        entries.emplace_back(std::string(reinterpret_cast<const char*>(app.data()), JipHIT::kBytes),
                             std::string(reinterpret_cast<const char*>(user.data()), JipHIT::kBytes),
                             JcsAclCell::sgetPolicyType(cell.getPolicy()));
    }
    return entries;
}

std::list<JcsAclCell> JzfAclInfo::AclEntry::entries2cells(const std::list<AclEntry>& entries) {
    std::list<JcsAclCell> cells;
    for (const AclEntry& entry : entries) {
        // This check must come before JipHIT::create, which is handed a bare pointer and no length
        // and so cannot notice a 15-byte string.
        if (!entry.hasHitSizedFields()) {
            JLOG_WARNING("ACL entry skipped: its ids hold %d and %d bytes, not %d", entry.mAppTypeId.size(),
                         entry.mUser.size(), kHitBytes);
            continue;
        }
        cells.emplace_back(JipHIT::create(reinterpret_cast<const std::uint8_t*>(entry.mAppTypeId.data())),
                           JipHIT::create(reinterpret_cast<const std::uint8_t*>(entry.mUser.data())),
                           JcsAclCell::sgetPolicyType(entry.mPolicy));
    }
    return cells;
}

JzfAclInfo::JzfAclInfo() = default;

JzfAclInfo::JzfAclInfo(EntryList entries) : mEntries(std::move(entries)) {}

JzfAclInfo::~JzfAclInfo() = default;

std::shared_ptr<JzfAclInfo> JzfAclInfo::create(const std::list<JcsAclCell>& cells) {
    return std::make_shared<JzfAclInfo>(AclEntry::cells2entries(cells));
}

const std::uint8_t& JzfAclInfo::staticTypeID() {
    static const std::uint8_t id = 0xE0;
    return id;
}

const std::string& JzfAclInfo::srefClassName() {
    static const std::string name("JzfAclInfo Class");
    return name;
}

const std::uint8_t& JzfAclInfo::dynamicTypeID() const { return staticTypeID(); }

void JzfAclInfo::toStream(std::ostream&) const {}

}  // namespace jelvan
