#pragma once
// The ACL record: which buddy may use which kind of app service, kept by the
// back end's ACL manager in its file between runs. Each entry holds two HITs
// as 16-byte strings and a policy byte, and converts to and from the bus's
// ACL cells.
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "JcsAcl.h"
#include "JzfBaseImpl.h"

namespace jelvan {

class JzfAclInfo : public JzfBaseImpl<JzfAclInfo> {
public:
    class AclEntry {
    public:
        static constexpr std::size_t kHitBytes = 16;

        AclEntry();
        AclEntry(const std::string& appTypeId, const std::string& user, std::uint8_t policy);
        virtual ~AclEntry();
        AclEntry(const AclEntry&) = default;
        AclEntry& operator=(const AclEntry&) = default;

        static const std::uint8_t& staticTypeID();
        virtual const std::uint8_t& dynamicTypeID() const;

        const std::string& refAppTypeId() const { return mAppTypeId; }
        const std::string& refUser() const { return mUser; }
        std::uint8_t getPolicy() const { return mPolicy; }
        // A file holds whatever was written into it: both HITs must be
        // exactly 16 bytes before they are turned into JipHITs.
        bool hasHitSizedFields() const { return mAppTypeId.size() == kHitBytes && mUser.size() == kHitBytes; }

        // One entry per cell, in order: the two HITs' raw bytes and the
        // policy through JcsAclCell::sgetPolicyType.
        static std::list<AclEntry> cells2entries(const std::list<JcsAclCell>& cells);
        // One cell per entry, in order. An entry whose id strings are not
        // exactly 16 bytes cannot name HITs: it is logged and skipped.
        static std::list<JcsAclCell> entries2cells(const std::list<AclEntry>& entries);

        template <class Archive>
        void serialize(Archive& ar, const unsigned int) {
            ar & mAppTypeId & mUser & mPolicy;
        }

    private:
        std::string mAppTypeId;
        std::string mUser;
        std::uint8_t mPolicy = 0;
    };
    using EntryList = std::list<AclEntry>;

    JzfAclInfo();
    explicit JzfAclInfo(EntryList entries);
    ~JzfAclInfo() override;

    // A record of the cells' entries (cells2entries).
    static std::shared_ptr<JzfAclInfo> create(const std::list<JcsAclCell>& cells);

    static const std::uint8_t& staticTypeID();
    static const std::string& srefClassName();
    virtual const std::uint8_t& dynamicTypeID() const;
    virtual void toStream(std::ostream& os) const;

    const EntryList& refEntries() const { return mEntries; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mEntries;
    }

private:
    EntryList mEntries;
};

}  // namespace jelvan
