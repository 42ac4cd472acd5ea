#include "JipR1Cache.h"

#include <cstring>

#include "JhcConstants.h"
#include "JhcRandom.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_ESP_TRANSFORM.h"
#include "JtvVal_HIP_SIGNATURE_2.h"
#include "JtvVal_HIP_TRANSFORM.h"
#include "JtvVal_HOST_ID.h"
#include "JtvVal_R1_COUNTER.h"

namespace jelvan {

JipR1Cache::JipR1Cache(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group)
    : mOwner(owner), mK(k), mGroup(group) {}

JipR1Cache::~JipR1Cache() = default;

JipR1Cache::Ptr JipR1Cache::create(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group,
                                   const JipR1GenCounter& counter, const SuiteSet& hipSuites,
                                   const SuiteSet& espSuites) {
    auto c = std::make_shared<JipR1Cache>(owner, k, group);
    return c->renewStockR1(counter, hipSuites, espSuites) ? c : Ptr();
}

bool JipR1Cache::renewStockR1(const JipR1GenCounter& counter, const SuiteSet& hipSuites,
                              const SuiteSet& espSuites) {
    const std::shared_ptr<JipDH> dh = mGroup.getLatestDH();
    if (!dh || !dh->hasKey()) {
        JLOG_WARNING("no DH key pair in group %d for the R1 of %s.\n", static_cast<int>(mGroup.id()),
                     to_string(*mOwner.refHITPtr()));
        return false;
    }
    std::uint8_t rnd[2];
    if (!JhcRandom::fill(rnd, sizeof rnd)) {
        JLOG_WARNING("random source failed; no R1 secret for %s.\n", to_string(*mOwner.refHITPtr()));
        return false;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mSecrets.push_front(JipR1CacheSecret{static_cast<std::uint16_t>(rnd[0] << 8 | rnd[1]), dh});
    while (mSecrets.size() > kR1MaxSecrets) mSecrets.pop_back();
    mqStockR1 = JipPacket::createBlank(JipPacket::pktype_R1, mOwner.refHITPtr(), JipHIT::ConstPtr());
    JPR_FA(mqStockR1!=0, "out of memory");
    const JtvValueBase::Ptr params[] = {
        JtvVal_R1_COUNTER::create(counter),
        JtvVal_PUZZLE::create(mK, kPuzzleLifetime),
        mSecrets.front().dh->createParam(),
        JtvVal_HIP_TRANSFORM::create(hipSuites),
        JtvVal_ESP_TRANSFORM::create(espSuites),
        JtvVal_HOST_ID::create(mOwner),
    };
    for (const JtvValueBase::Ptr& p : params) {
        // An R1 missing any of them would be refused by every initiator.
        if (!p || !mqStockR1->appendParam(p)) {
            JLOG_WARNING("cannot build the stock R1 of %s.\n", to_string(*mOwner.refHITPtr()));
            mqStockR1.reset();
            return false;
        }
    }
    const auto sig = JtvVal_HIP_SIGNATURE_2::create(*mqStockR1, mOwner);
    if (!sig || !mqStockR1->appendParam(sig)) {
        JLOG_WARNING("cannot sign the stock R1 of %s.\n", to_string(*mOwner.refHITPtr()));
        mqStockR1.reset();
        return false;
    }
    return true;
}

JipPacket::Ptr JipR1Cache::copyStockR1() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mqStockR1 ? mqStockR1->copyGather() : JipPacket::Ptr();
}

std::size_t JipR1Cache::secretCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSecrets.size();
}

std::uint16_t JipR1Cache::calcOpaqueHash(const JipHIT& hitA, const JipHIT& hitB, const std::uint8_t* i8) {
    std::uint32_t x = 0;
    auto fold = [&x](const std::uint8_t* p, std::size_t words) {
        for (std::size_t w = 0; w < words; ++w, p += 4) {
            x ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }
    };
    fold(hitA.data(), 4);
    fold(hitB.data(), 4);
    fold(i8, 2);
    return static_cast<std::uint16_t>((x >> 16) ^ x);
}

bool JipR1Cache::setPuzzle4HITs(const JipHIT::ConstPtr& hitA, const JipHIT::ConstPtr& hitB,
                                const JtvVal_PUZZLE::Ptr& puzzle) const {
    if (!hitA || !hitB || !puzzle) return false;
    std::uint8_t i8[JtvVal_PUZZLE::kIBytes];
    if (!JhcRandom::fill(i8, sizeof i8)) {
        JLOG_WARNING("random source failed; no puzzle for %s.\n", to_string(*hitA));
        return false;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mSecrets.empty()) return false;
    const std::uint16_t opaque = calcOpaqueHash(*hitA, *hitB, i8) ^ mSecrets.front().secret;
    std::uint8_t* b = puzzle->buf();
    std::memcpy(b + JtvVal_PUZZLE::kIOffset, i8, sizeof i8);
    b[JtvVal_PUZZLE::kOpaqueOffset] = static_cast<std::uint8_t>(opaque & 0xff);
    b[JtvVal_PUZZLE::kOpaqueOffset + 1] = static_cast<std::uint8_t>(opaque >> 8);
    switch (puzzle->bufStatus()) {
        case JtvValueBase::OUTB_INTBUF_ALLOCED:
            puzzle->setBufStatus(JtvValueBase::OUTB_INTBUF_READY);
            break;
        case JtvValueBase::OUTB_EXTBUF_ALLOCED:
            puzzle->setBufStatus(JtvValueBase::OUTB_EXTBUF_READY);
            break;
        default:
            JPR_FA(0, "illegal buffer status for TLV-Puzzle : %d.\n", static_cast<int>(puzzle->bufStatus()));
    }
    return true;
}

std::shared_ptr<JipDH> JipR1Cache::getDH4Opaque(const JipHIT& hitA, const JipHIT& hitB, const std::uint8_t* i8,
                                                std::uint16_t opaque) const {
    const std::uint16_t h = calcOpaqueHash(hitA, hitB, i8);
    std::lock_guard<std::mutex> lock(mMutex);
    for (const JipR1CacheSecret& s : mSecrets) {
        if (static_cast<std::uint16_t>(h ^ s.secret) == opaque) return s.dh;
    }
    return {};
}

// ---- JipR1CacheSet ------------------------------------------------------------------

JipR1CacheSet::Ptr JipR1CacheSet::create(const JipMyHostID::ConstPtr& owner, const SuiteSet& hipSuites,
                                         const SuiteSet& espSuites, const std::set<std::uint8_t>& extraKs) {
    if (!owner || !owner->refHITPtr()) return {};
    auto set = std::make_shared<JipR1CacheSet>();
    set->mqOwner = owner;
    std::set<std::uint8_t> ks(owner->refKSet().begin(), owner->refKSet().end());
    ks.insert(extraKs.begin(), extraKs.end());
    for (std::uint8_t k : ks) {
        for (std::uint8_t g : owner->refDhGroupSet()) {
            const JipDhGroupIf& group = JipDhGroups::refById(g);
            if (group.id() == 0) continue;  // no such group: no cache
            auto c = JipR1Cache::create(*owner, k, group, owner->refR1GenCounter(), hipSuites, espSuites);
            if (!c) return {};
            set->mCaches.emplace(static_cast<std::uint16_t>(k * 256 + g), c);
        }
    }
    return set->mCaches.empty() ? Ptr() : set;
}

JipR1Cache::Ptr JipR1CacheSet::find(std::uint8_t k, std::uint8_t groupId) const {
    const auto it = mCaches.find(static_cast<std::uint16_t>(k * 256 + groupId));
    return it == mCaches.end() ? JipR1Cache::Ptr() : it->second;
}

JipPacket::Ptr JipR1CacheSet::getDefaultR1Pkt(const JipHIT::ConstPtr& peerHIT) const {
    return getR1Pkt(peerHIT, 0);
}

JipPacket::Ptr JipR1CacheSet::getR1Pkt(const JipHIT::ConstPtr& peerHIT, std::uint8_t k) const {
    if (mCaches.empty() || !peerHIT) return {};
    auto it = mCaches.end();
    if (k != 0) {
        it = mCaches.lower_bound(static_cast<std::uint16_t>(k * 256));
        if (it != mCaches.end() && it->first / 256 != k) it = mCaches.end();
    }
    if (it == mCaches.end()) it = mCaches.begin();
    const JipR1Cache::Ptr& c = it->second;
    JipPacket::Ptr copy = c->copyStockR1();
    if (!copy) return {};
    const JtvVal_PUZZLE::Ptr puzzle = copy->getParam(JtvTypes::PUZZLE);
    if (!puzzle || !c->setPuzzle4HITs(peerHIT, mqOwner->refHITPtr(), puzzle)) return {};
    return copy;
}

std::shared_ptr<JipDH> JipR1CacheSet::getR1DH(const JipHIT& peerHIT, std::uint8_t groupId, std::uint8_t k,
                                              const std::uint8_t* i8, std::uint16_t opaque) const {
    const JipR1Cache::Ptr c = find(k, groupId);
    if (!c || i8 == nullptr) return {};
    return c->getDH4Opaque(peerHIT, *mqOwner->refHITPtr(), i8, opaque);
}

}  // namespace jelvan
