/*
 * Supplies clocks, random numbers and network settings, mostly by passing calls on to the
 * configuration. Its methods are independent except for updateEpochTime and maxEpochStepUs, which
 * share the atomic mEpochAdopted flag.
 */
#include "JscConfigHost.h"

#include "JprClock.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JscConstants.h"

namespace jelvan {

std::int64_t JscConfigHost::wallClockUs() const { return jprWallUs(); }

std::int64_t JscConfigHost::monoUs() const { return static_cast<std::int64_t>(jprBootUs()); }

std::int64_t JscConfigHost::epochNowUs() const { return JprConfig::getUSecSinceEpoch(); }

std::uint32_t JscConfigHost::randomNumber() {
    unsigned char b[4];
    if (!JprCrypto::randomBytes(b, sizeof b)) return static_cast<std::uint32_t>(getRandomNumber());
    // The first byte becomes the highest: 01 02 03 04 gives 0x01020304. The casts come before the
    // shifts so that a first byte of 0x80 or more is not shifted into an int's sign bit.
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

bool JscConfigHost::updateEpochTime(std::int64_t deltaUs) {
    const bool moved = JprConfig::updateEpochTime(deltaUs);
    // A refused step leaves the flag alone, so the first-step limit stays in force until a step is
    // really adopted.
    if (moved) mEpochAdopted.store(true);
    return moved;
}

std::int64_t JscConfigHost::maxEpochStepUs() const {
    return mEpochAdopted.load() ? kEpochMaxStepUs : kEpochFirstStepMaxUs;
}

bool JscConfigHost::isEpochAuthority(const JipHIT& peer) const {
    // The configuration names no other servers than its seeds.
    for (const auto& seed : JprConfig::getSeedStaticAddrs()) {
        // Seed entries may lack a HIT; those match no peer.
        if (seed.first && *seed.first == peer) return true;
    }
    return false;
}

bool JscConfigHost::hasJCertCheck() const { return JprConfig::hasJCertCheck(); }

bool JscConfigHost::isNotBehindNATs() const { return JprConfig::isNotBehindNATs(); }

JioAddr::QListPtr JscConfigHost::getMyPhyAddrQs() const { return JprConfig::getMyPhyAddrQs(); }

std::uint32_t JscConfigHost::supportedHipXformsMask() const { return JprConfig::supportedHipXformsMask(); }

std::uint32_t JscConfigHost::supportedEspXformsMask() const { return JprConfig::supportedEspXformsMask(); }

}  // namespace jelvan
