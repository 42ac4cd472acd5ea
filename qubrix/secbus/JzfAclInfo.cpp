#include "JzfAclInfo.h"

#include <utility>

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

JzfAclInfo::JzfAclInfo() = default;

JzfAclInfo::JzfAclInfo(EntryList entries) : mEntries(std::move(entries)) {}

JzfAclInfo::~JzfAclInfo() = default;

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
