#pragma once
// Buddy-link control (the user object to the virtual interface's buddy
// administration) and status (back), on the application bus.
#include <cstdint>
#include <memory>
#include <vector>

#include "JabTypes.h"
#include "JipHIT.h"
#include "JzaTypeInfo.h"

namespace jelvan {

// Topic 102: enable, update the VIPs of, or disable the link to a buddy machine.
class JabBuddyControl {
public:
    using Ptr = std::shared_ptr<JabBuddyControl>;
    using HitPtr = std::shared_ptr<const JipHIT>;

    JabBuddyControl() = default;
    JabBuddyControl(std::int32_t kind, std::vector<std::uint32_t> vips, HitPtr peer, HitPtr mine)
        : mKind(kind), mVIPs(std::move(vips)), mPeerHIT(std::move(peer)), mMyHIT(std::move(mine)) {}
    JabBuddyControl(const JabBuddyControl&) = delete;
    JabBuddyControl& operator=(const JabBuddyControl&) = delete;
    virtual ~JabBuddyControl() = default;

    static Ptr create(BuddyControlType kind, std::vector<std::uint32_t> vips, HitPtr peer, HitPtr mine) {
        return Ptr(new JabBuddyControl(kind, std::move(vips), std::move(peer), std::move(mine)));
    }

    // Any number may arrive; only 1, 2 and 3 are control kinds.
    std::int32_t getKind() const { return mKind; }
    // IPv4 addresses as numbers in host order (10.0.0.1 is 0x0A000001).
    const std::vector<std::uint32_t>& refVIPs() const { return mVIPs; }
    const HitPtr& refPeerHITPtr() const { return mPeerHIT; }
    const HitPtr& refMyHITPtr() const { return mMyHIT; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mKind & mVIPs & mPeerHIT & mMyHIT;
    }

private:
    std::int32_t mKind = 0;
    std::vector<std::uint32_t> mVIPs;
    HitPtr mPeerHIT;
    HitPtr mMyHIT;
};

// Topic 104: a buddy link went up or down.
class JabBuddyStatus {
public:
    using Ptr = std::shared_ptr<JabBuddyStatus>;
    using HitPtr = std::shared_ptr<const JipHIT>;

    JabBuddyStatus() = default;
    JabBuddyStatus(HitPtr peer, HitPtr mine, std::int32_t status)
        : mPeerHIT(std::move(peer)), mMyHIT(std::move(mine)), mStatus(status) {}
    JabBuddyStatus(const JabBuddyStatus&) = delete;
    JabBuddyStatus& operator=(const JabBuddyStatus&) = delete;
    virtual ~JabBuddyStatus() = default;

    static Ptr create(HitPtr peer, HitPtr mine, LinkStatusType status) {
        return Ptr(new JabBuddyStatus(std::move(peer), std::move(mine), status));
    }

    const HitPtr& refPeerHITPtr() const { return mPeerHIT; }
    const HitPtr& refMyHITPtr() const { return mMyHIT; }
    std::int32_t getLinkStatus() const { return mStatus; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mPeerHIT & mMyHIT & mStatus;
    }

private:
    HitPtr mPeerHIT;
    HitPtr mMyHIT;
    std::int32_t mStatus = 0;
};

template <class IdT>
struct JzaTTraits<JabBuddyControl, IdT> : JzaPlainTraits<JabBuddyControl, IdT, 102> {};
template <class IdT>
struct JzaTTraits<JabBuddyStatus, IdT> : JzaPlainTraits<JabBuddyStatus, IdT, 104> {};

}  // namespace jelvan
