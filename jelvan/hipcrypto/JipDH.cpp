/*
 * Builds the Diffie-Hellman groups, generates key pairs in them and combines a key pair with a
 * peer's public value into Kij. refById gives the group object, whose constructor decodes the
 * prime and then has JipDH::create make the first key pair. That pair keeps a reference to its
 * group for prime, generator and id, so the group must outlive it. A pair whose generation failed
 * still exists, but its methods give empty results.
 */
#include "JipDH.h"

#include <cstring>

#include "detail/JipDhPrimes.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

// Two hex digits make one byte, the first in the high half: "7F" gives 7 << 4 | 15 = 0x7F. The
// nibble arithmetic fits only 0-9 and upper-case A-F, so the prime table must use those, with an
// even number of digits.
JipDhGroupIf::Bytes primeBytes(unsigned id) {
    const char* hex = dhPrimeHex(id);
    JPR_FA((hex != nullptr), "unknown DH group id: %d.\n", static_cast<int>(id));
    JipDhGroupIf::Bytes out(std::strlen(hex) / 2);
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

unsigned generatorOf(unsigned id) {
    JPR_FA((id <= 6), "unknown DH group id: %d.\n", static_cast<int>(id));
    return id == 0 ? 0 : 2;
}

}  // namespace

JipDhGroupIf::~JipDhGroupIf() = default;

// The prime and generator are set before the body runs, because JipDH::create reads them back
// through this object's getters while it is still being constructed.
template <unsigned N>
JipDhGroup<N>::JipDhGroup() : mPrime(primeBytes(N)), mGenerator(generatorOf(N)) {
    // The placeholder stands for "no group": it never gets a key pair.
    if (N != 0) mqLatest = JipDH::create(*this);
}

template class JipDhGroup<0>;
template class JipDhGroup<1>;
template class JipDhGroup<2>;
template class JipDhGroup<3>;
template class JipDhGroup<4>;
template class JipDhGroup<5>;
template class JipDhGroup<6>;

// The first call for a group also generates its key pair, so it can take far longer than later
// ones. Callers detect an unknown id by id() == 0 on the result.
JipDhGroupIf& JipDhGroups::refById(JipDhGroupIf::IdType id) {
    switch (id) {
        case 1:
            return JpcSingleton<JipDhGroup<1>>::instance();
        case 2:
            return JpcSingleton<JipDhGroup<2>>::instance();
        case 3:
            return JpcSingleton<JipDhGroup<3>>::instance();
        case 4:
            return JpcSingleton<JipDhGroup<4>>::instance();
        case 5:
            return JpcSingleton<JipDhGroup<5>>::instance();
        case 6:
            return JpcSingleton<JipDhGroup<6>>::instance();
        default:
            return JpcSingleton<JipDhGroup<0>>::instance();
    }
}

JipDH::JipDH(const JipDhGroupIf& group) : mGroup(group) {
    const jhccrypto::DhGenResult r = jhccrypto::dhGenerate(group.getP(), group.getG(), dhPrivateBits(group.id()));
    switch (r.failedStep) {
        case 0:
            mqKey = r.key;
            break;
        case 1:
            JPR_LOG_SSL(JLL_WARNING, "cannot create DH object.\n");
            break;
        case 2:
            JPR_LOG_SSL(JLL_WARNING, "cannot create Prime number in JipDH.\n");
            break;
        case 3:
            JPR_LOG_SSL(JLL_WARNING, "cannot create Generator number in JipDH.\n");
            break;
        default:
            JPR_LOG_SSL(JLL_WARNING, "JipDH Private Key generation faild (%d).\n", 0);
            break;
    }
}

JipDH::~JipDH() = default;

JipDH::Ptr JipDH::create(const JipDhGroupIf& group) { return std::make_shared<JipDH>(group); }

JipDH::Bytes JipDH::publicValue() const { return mqKey ? jhccrypto::dhPublic(*mqKey) : Bytes(); }

JtvVal_DIFFIE_HELLMAN::Ptr JipDH::createParam() const {
    if (!mqKey) return {};
    const Bytes pub = publicValue();
    return JtvVal_DIFFIE_HELLMAN::create(static_cast<std::uint8_t>(mGroup.id()), pub.data(), pub.size());
}

JipDH::BytesPtr JipDH::computeKij(const std::uint8_t* peerPub, std::size_t peerLen) const {
    if (!mqKey) return {};
    // Zero-filling up front makes a separate padding step needless: with a 192-byte prime and a
    // 191-byte secret, the last byte simply stays 0.
    auto kij = std::make_shared<Bytes>(mGroup.getP().size(), 0);
    // The secret is written at the start; the rest stays zero.
    if (jhccrypto::dhCompute(*mqKey, peerPub, peerLen, kij->data(), kij->size()) == 0) {
        JPR_LOG_SSL(JLL_NOTICE, "DH shared secret cannot be computed (group %d, peer value %d bytes).\n",
                    static_cast<int>(mGroup.id()), static_cast<int>(peerLen));
        return {};
    }
    return kij;
}

JipDH::BytesPtr JipDH::computeKij(const JtvVal_DIFFIE_HELLMAN& peer) const {
    // A public value has meaning only modulo its own group's prime, so a mismatch ends here with
    // the same empty result as a failed computation.
    if (peer.getGroupId() != mGroup.id()) {
        JLOG_NOTICE("DH group mismatch: %d vs %d.\n", static_cast<int>(peer.getGroupId()),
                    static_cast<int>(mGroup.id()));
        return {};
    }
    const auto pub = peer.getPublicValue();
    return computeKij(pub.first, pub.second);
}

}  // namespace jelvan
