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
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

// setPuzzle4HITs writes the nonce and then the tag into a buffer of kIBytes without further
// checks, so the lengths may only change together.
static_assert(kR1INonceBytes + kR1ITagBytes == JtvVal_PUZZLE::kIBytes, "I is the nonce and the tag");

// ---- JipR1Asker ------------------------------------------------------------------------

JipR1Asker JipR1Asker::address(const boost::asio::ip::address& ip) {
    // Byte 0 holds the IP version and the address follows from byte 1, so a v4 address cannot be
    // confused with a v6 one that starts with the same bytes. An IPv4-mapped v6 address counts as
    // v6 and differs from its plain v4 form; an asker must appear in the same form when the puzzle
    // is made and when it is checked.
    JipR1Asker a;
    if (ip.is_v4()) {
        const auto b = ip.to_v4().to_bytes();
        a.mBytes[0] = 4;
        std::memcpy(a.mBytes.data() + 1, b.data(), b.size());
    } else {
        const auto b = ip.to_v6().to_bytes();
        a.mBytes[0] = 6;
        std::memcpy(a.mBytes.data() + 1, b.data(), b.size());
    }
    return a;
}

// A packet without a source address is taken to have come through the overlay.
JipR1Asker JipR1Asker::of(const JipPacket& packet) {
    const JioAddr::Ptr& from = packet.refSrcAddrPtr();
    return from ? address(from->getAddress()) : overlay();
}

std::string JipR1Asker::text() const {
    if (isOverlay()) return "the overlay";
    if (mBytes[0] == 4) {
        boost::asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), mBytes.data() + 1, b.size());
        return boost::asio::ip::address_v4(b).to_string();
    }
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), mBytes.data() + 1, b.size());
    return boost::asio::ip::address_v6(b).to_string();
}

// ---- JipR1Cache ------------------------------------------------------------------------

JipR1Cache::JipR1Cache(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group)
    : mOwner(owner), mK(k), mGroup(group) {}

JipR1Cache::~JipR1Cache() {
    std::lock_guard<std::mutex> lock(mMutex);
    while (!mSecrets.empty()) dropOldest();
}

// The caller holds mMutex and has checked that mSecrets is not empty. New secrets go in at the
// front, so the back is the oldest; it is wiped before pop_back frees its memory.
void JipR1Cache::dropOldest() const {
    jhccrypto::cleanse(mSecrets.back().secret.data(), mSecrets.back().secret.size());
    mSecrets.pop_back();
}

JipR1Cache::Ptr JipR1Cache::create(const JipMyHostID& owner, std::uint8_t k, const JipDhGroupIf& group,
                                   const JipR1GenCounter& counter, const SuiteSet& hipSuites,
                                   const SuiteSet& espSuites) {
    auto c = std::make_shared<JipR1Cache>(owner, k, group);
    return c->renewStockR1(counter, hipSuites, espSuites) ? c : Ptr();
}

// Takes the group's current key pair, adds a new secret tied to it, then builds and signs the R1
// that carries its public value. The lock is held from the change of key pair until the signature
// is in place, so no reader sees a half-built packet. On failure the stock R1 is left empty, and
// copyStockR1 then gives an empty pointer.
bool JipR1Cache::renewStockR1(const JipR1GenCounter& counter, const SuiteSet& hipSuites,
                              const SuiteSet& espSuites) {
    const std::shared_ptr<JipDH> dh = mGroup.getLatestDH();
    if (!dh || !dh->hasKey()) {
        JLOG_WARNING("no DH key pair in group %d for the R1 of %s.\n", static_cast<int>(mGroup.id()),
                     to_string(*mOwner.refHITPtr()));
        return false;
    }
    // Period 0 fits because rollTo starts its clock at its own first call. The key pair is stored
    // beside the secret so that an answer to this R1 finds the matching private key even after the
    // group gets a newer pair.
    JipR1CacheSecret first{{}, 0, dh};
    if (!JhcRandom::fill(first.secret.data(), first.secret.size())) {
        JLOG_WARNING("random source failed; no R1 secret for %s.\n", to_string(*mOwner.refHITPtr()));
        return false;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mqStockDH = dh;
    mSecrets.push_front(first);
    jhccrypto::cleanse(first.secret.data(), first.secret.size());
    while (mSecrets.size() > kR1MaxSecrets) dropOldest();
    // The receiver's HIT stays empty because one stock R1 serves every initiator.
    mqStockR1 = JipPacket::createBlank(JipPacket::pktype_R1, mOwner.refHITPtr(), JipHIT::ConstPtr());
    JPR_FA(mqStockR1!=0, "out of memory");
    const JtvValueBase::Ptr params[] = {
        JtvVal_R1_COUNTER::create(counter),
        JtvVal_PUZZLE::create(mK, kPuzzleLifetime),
        dh->createParam(),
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

// Brings the secrets up to date and returns the current period; the caller must hold mMutex.
// Periods count in steps of kR1SecretRenewUs from the first call: 2.5 steps after it the period is
// 2, a secret of period 0 is dropped (0 + 1 < 2), one of period 1 stays, and a new one for period
// 2 goes in front. Periods without a call get no secret.
std::int64_t JipR1Cache::rollTo(std::int64_t nowUs) const {
    if (mFirstUseUs < 0) mFirstUseUs = nowUs;
    std::int64_t period = nowUs > mFirstUseUs ? (nowUs - mFirstUseUs) / kR1SecretRenewUs : 0;
    // A clock read before the newest secret's period (a caller's late
    // reading) counts as that period: never a secret in the past.
    if (!mSecrets.empty() && period < mSecrets.front().period) period = mSecrets.front().period;
    // Older than the one before the current period: its puzzles are stale.
    while (!mSecrets.empty() && mSecrets.back().period + 1 < period) dropOldest();
    // If the random source fails, the period is still returned but the front secret, if there is
    // one, is older. setPuzzle4HITs compares the two and refuses to make a puzzle, while puzzles
    // from the previous period can still be checked.
    if (mSecrets.empty() || mSecrets.front().period < period) {
        JipR1CacheSecret fresh{{}, period, mqStockDH};
        if (JhcRandom::fill(fresh.secret.data(), fresh.secret.size())) {
            mSecrets.push_front(fresh);
        } else {
            JLOG_WARNING("random source failed; the R1 secret of %s is not renewed.\n",
                         to_string(*mOwner.refHITPtr()));
        }
        jhccrypto::cleanse(fresh.secret.data(), fresh.secret.size());
    }
    while (mSecrets.size() > kR1MaxSecrets) dropOldest();
    return period;
}

// Reads only the cache's K and group besides its arguments, so callers run it outside mMutex on a
// copy of the secret. It uses just the first kR1INonceBytes of i8, which lets the tag be written
// behind them in the same buffer. Making and checking a puzzle must feed it identical bytes, so a
// change to the layout invalidates puzzles already handed out.
bool JipR1Cache::puzzleTag(const std::uint8_t* secret, const JipHIT& hitA, const JipHIT& hitB, std::uint16_t opaque,
                           const std::uint8_t* i8, const JipR1Asker& asker, std::uint8_t* tag) const {
    // K, group, opaque (as on the wire), I's random bytes, the HITs in
    // ascending order, the asker.
    std::uint8_t msg[4 + kR1INonceBytes + 2 * JipHIT::kBytes + JipR1Asker::kBytes];
    std::uint8_t* m = msg;
    *m++ = mK;
    *m++ = mGroup.id();
    *m++ = static_cast<std::uint8_t>(opaque & 0xff);
    *m++ = static_cast<std::uint8_t>(opaque >> 8);
    std::memcpy(m, i8, kR1INonceBytes);
    m += kR1INonceBytes;
    // Sorting the HITs makes the tag independent of the order in which the caller names them.
    const bool aFirst = std::memcmp(hitA.data(), hitB.data(), JipHIT::kBytes) <= 0;
    std::memcpy(m, (aFirst ? hitA : hitB).data(), JipHIT::kBytes);
    m += JipHIT::kBytes;
    std::memcpy(m, (aFirst ? hitB : hitA).data(), JipHIT::kBytes);
    m += JipHIT::kBytes;
    std::memcpy(m, asker.data(), JipR1Asker::kBytes);
    std::uint8_t mac[32];
    const bool ok = jhccrypto::hmac(jhccrypto::MacKind::Sha256, secret, kR1SecretBytes, msg, sizeof msg, mac,
                                    sizeof mac) == sizeof mac;
    // The MAC is cut to the tag's length, and the tag is left untouched when the MAC fails.
    if (ok) std::memcpy(tag, mac, kR1ITagBytes);
    return ok;
}

bool JipR1Cache::setPuzzle4HITs(const JipHIT::ConstPtr& hitA, const JipHIT::ConstPtr& hitB,
                                const JtvVal_PUZZLE::Ptr& puzzle, const JipR1Asker& asker, std::int64_t nowUs) const {
    if (!hitA || !hitB || !puzzle) return false;
    // Two bytes for the opaque, the first of I's.
    std::uint8_t rnd[2 + kR1INonceBytes];
    if (!JhcRandom::fill(rnd, sizeof rnd)) {
        JLOG_WARNING("random source failed; no puzzle for %s.\n", to_string(*hitA));
        return false;
    }
    // The secret is copied out so that the lock is not held during the MAC; the copy is wiped as
    // soon as the tag is made.
    std::array<std::uint8_t, kR1SecretBytes> secret;
    std::int64_t period = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        period = rollTo(nowUs);
        // No puzzle from a secret whose period is over (its renewal failed).
        if (mSecrets.empty() || mSecrets.front().period != period) return false;
        secret = mSecrets.front().secret;
    }
    // The low bit carries the parity of the period and the other 15 bits are random: bytes AB CD
    // in period 4 give 0xABCC, in period 5 0xABCD.
    const std::uint16_t opaque =
        static_cast<std::uint16_t>(((rnd[0] << 8 | rnd[1]) & 0xfffe) | static_cast<std::uint16_t>(period & 1));
    std::uint8_t i8[JtvVal_PUZZLE::kIBytes];
    std::memcpy(i8, rnd + 2, kR1INonceBytes);
    const bool made = puzzleTag(secret.data(), *hitA, *hitB, opaque, i8, asker, i8 + kR1INonceBytes);
    jhccrypto::cleanse(secret.data(), secret.size());
    if (!made) {
        JLOG_WARNING("no puzzle for %s: its MAC failed.\n", to_string(*hitA));
        return false;
    }
    // Only an outbound puzzle that has a buffer but is not yet filled is accepted. Filling moves
    // it to the matching READY status, so the same puzzle cannot be filled twice.
    switch (puzzle->bufStatus()) {
        case JtvValueBase::OUTB_INTBUF_ALLOCED:
        case JtvValueBase::OUTB_EXTBUF_ALLOCED:
            break;
        default:
            JPR_FA(0, "illegal buffer status for TLV-Puzzle : %d.\n", static_cast<int>(puzzle->bufStatus()));
    }
    std::uint8_t* b = puzzle->buf();
    std::memcpy(b + JtvVal_PUZZLE::kIOffset, i8, sizeof i8);
    // The low byte goes first, the same order that puzzleTag hashes: 0xABCC is stored as CC AB.
    b[JtvVal_PUZZLE::kOpaqueOffset] = static_cast<std::uint8_t>(opaque & 0xff);
    b[JtvVal_PUZZLE::kOpaqueOffset + 1] = static_cast<std::uint8_t>(opaque >> 8);
    puzzle->setBufStatus(puzzle->bufStatus() == JtvValueBase::OUTB_INTBUF_ALLOCED ? JtvValueBase::OUTB_INTBUF_READY
                                                                                : JtvValueBase::OUTB_EXTBUF_READY);
    return true;
}

std::shared_ptr<JipDH> JipR1Cache::getDH4Opaque(const JipHIT& hitA, const JipHIT& hitB, const std::uint8_t* i8,
                                                std::uint16_t opaque, const JipR1Asker& asker,
                                                std::int64_t nowUs) const {
    if (i8 == nullptr) return {};
    std::array<std::uint8_t, kR1SecretBytes> secret;
    std::shared_ptr<JipDH> dh;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Rolling first removes expired secrets before the lookup, even if no puzzle was made for
        // a long time.
        rollTo(nowUs);
        // The opaque's low bit names the secret's period among the two kept.
        for (const JipR1CacheSecret& s : mSecrets) {
            // The kept periods are neighbours, so parity tells them apart: in period 5 an opaque
            // of 0xABCC selects the secret of period 4. A puzzle from period 3 would select that
            // of period 5, and its tag then fails to match.
            if ((s.period & 1) == (opaque & 1)) {
                secret = s.secret;
                dh = s.dh;
                break;
            }
        }
    }
    if (!dh) return {};
    std::uint8_t expected[kR1ITagBytes];
    const bool made = puzzleTag(secret.data(), hitA, hitB, opaque, i8, asker, expected);
    jhccrypto::cleanse(secret.data(), secret.size());
    // The comparison takes the same time wherever the bytes differ, so timing does not tell a
    // sender how much of a guessed tag was right.
    if (!made || !jhccrypto::equalConstTime(expected, i8 + kR1INonceBytes, sizeof expected)) return {};
    return dh;
}

// ---- JipR1CacheSet ------------------------------------------------------------------

JipR1CacheSet::Ptr JipR1CacheSet::create(const JipMyHostID::ConstPtr& owner, const SuiteSet& hipSuites,
                                         const SuiteSet& espSuites, const std::set<std::uint8_t>& extraKs) {
    // Makes one cache for each pair of K and known DH group, with the owner's Ks and the extra
    // ones merged so that a K named twice counts once. A single cache that cannot be built fails
    // the whole set, and so does an owner without a known group.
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
            // K is the high byte and the group the low byte of the key: K 10 with group 3 gives
            // 2563. The map thus sorts by K first, which getR1Pkt relies on.
            set->mCaches.emplace(static_cast<std::uint16_t>(k * 256 + g), c);
        }
    }
    return set->mCaches.empty() ? Ptr() : set;
}

JipR1Cache::Ptr JipR1CacheSet::find(std::uint8_t k, std::uint8_t groupId) const {
    const auto it = mCaches.find(static_cast<std::uint16_t>(k * 256 + groupId));
    return it == mCaches.end() ? JipR1Cache::Ptr() : it->second;
}

JipPacket::Ptr JipR1CacheSet::getDefaultR1Pkt(const JipHIT::ConstPtr& peerHIT, const JipR1Asker& asker,
                                              std::int64_t nowUs) const {
    // K 0 means no preference and leads to the first cache, that of the smallest K and its
    // smallest group.
    return getR1Pkt(peerHIT, 0, asker, nowUs);
}

JipPacket::Ptr JipR1CacheSet::getR1Pkt(const JipHIT::ConstPtr& peerHIT, std::uint8_t k, const JipR1Asker& asker,
                                       std::int64_t nowUs) const {
    if (mCaches.empty() || !peerHIT) return {};
    auto it = mCaches.end();
    if (k != 0) {
        // Finds the lowest group of the wanted K. With keys 2563 and 5123, K 20 searches from 5120
        // and gets 5123. K 15 searches from 3840 and also lands on 5123, but 5123 / 256 is 20, so
        // the match is rejected and the first cache, 2563, is used instead.
        it = mCaches.lower_bound(static_cast<std::uint16_t>(k * 256));
        if (it != mCaches.end() && it->first / 256 != k) it = mCaches.end();
    }
    if (it == mCaches.end()) it = mCaches.begin();
    const JipR1Cache::Ptr& c = it->second;
    JipPacket::Ptr copy = c->copyStockR1();
    if (!copy) return {};
    // The puzzle is filled in the copy, so the stock R1 keeps its unfilled puzzle for the next
    // asker.
    const JtvVal_PUZZLE::Ptr puzzle = copy->getParam(JtvTypes::PUZZLE);
    if (!puzzle || !c->setPuzzle4HITs(peerHIT, mqOwner->refHITPtr(), puzzle, asker, nowUs)) return {};
    return copy;
}

std::shared_ptr<JipDH> JipR1CacheSet::getR1DH(const JipHIT& peerHIT, std::uint8_t groupId, std::uint8_t k,
                                              const std::uint8_t* i8, std::uint16_t opaque, const JipR1Asker& asker,
                                              std::int64_t nowUs) const {
    // Unlike getR1Pkt, this does not fall back to another cache: K and group are part of the tag,
    // so only the cache that made the puzzle can confirm it.
    const JipR1Cache::Ptr c = find(k, groupId);
    if (!c || i8 == nullptr) return {};
    return c->getDH4Opaque(peerHIT, *mqOwner->refHITPtr(), i8, opaque, asker, nowUs);
}

}  // namespace jelvan
