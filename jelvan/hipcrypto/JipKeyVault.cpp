/*
 * Derives an association's KEYMAT by chained SHA-1 and cuts eight keys out of it for the two hosts
 * and the two protocols. The constructor fills KEYMAT, sets the anchors from index 0 and then
 * takes a local SPI; create turns a vault that got no keys into an empty pointer. keyView maps a
 * key kind through the HIT order to a position, so both hosts find the same bytes under opposite
 * names. Setting a new index later moves the anchors over the same KEYMAT and drops the sack state
 * made from the old keys.
 */
#include "JipKeyVault.h"

#include <atomic>
#include <cstring>

#include "JhcSuites.h"
#include "JprLog.h"
#include "JprVersion.h"
#include "JtvVal_SOLUTION.h"
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

std::atomic<std::int32_t> lsTmpSpiGenerator{kSpiFirst};

// Position 0..7 to its length: HIP keys (0..3) by the HIP suite, ESP keys by the ESP suite.
std::size_t positionLen(int pos, std::int32_t hip, std::int32_t esp) {
    // Even positions are cipher keys, odd ones integrity keys: position 5 is an integrity key
    // sized by the ESP suite.
    const std::int32_t suite = pos < 4 ? hip : esp;
    return pos % 2 == 0 ? JhcSuites::cipherKeyLen(suite) : JhcSuites::integrityKeyLen(suite);
}

// XformKeyType to position, for the host with the greater HIT and for the other.
const int kPosGreater[8] = {0, 1, 4, 5, 2, 3, 6, 7};
// Each table is the other with its halves swapped, so one host's own key is the other's peer key:
// kind 2 on the greater host and kind 6 on the lower both give position 4. Change the tables only
// together.
const int kPosLower[8] = {2, 3, 6, 7, 0, 1, 4, 5};

}  // namespace

JipKeyVault::JipKeyVault(const JipHIT::ConstPtr& ownHIT, const JipHIT::ConstPtr& peerHIT, const Bytes& kij,
                         const JtvVal_SOLUTION* solution, std::int32_t hipSuite, std::int32_t espSuite)
    : mKij(kij), mHipSuite(hipSuite), mEspSuite(espSuite) {
    if (ownHIT && peerHIT) mGreater = *peerHIT < *ownHIT;
    if (!ownHIT || !peerHIT || kij.empty() || solution == nullptr || hipSuite == JhcSuites::kNone ||
        espSuite == JhcSuites::kNone || solution->bufLen() < JtvVal_SOLUTION::kParamBytes) {
        return;
    }
    std::memcpy(mI.data(), solution->getI(), 8);
    std::memcpy(mJ.data(), solution->getJ(), 8);

    const JipHIT& lower = mGreater ? *peerHIT : *ownHIT;
    const JipHIT& higher = mGreater ? *ownHIT : *peerHIT;
    Bytes in;
    in.reserve(kij.size() + 2 * JipHIT::kBytes + 17);
    in.insert(in.end(), kij.begin(), kij.end());
    in.insert(in.end(), lower.data(), lower.data() + JipHIT::kBytes);
    in.insert(in.end(), higher.data(), higher.data() + JipHIT::kBytes);
    in.insert(in.end(), mI.begin(), mI.end());
    in.insert(in.end(), mJ.begin(), mJ.end());
    in.push_back(1);
    std::uint8_t* out = mKeymat.data();
    if (!jhccrypto::sha1(in.data(), in.size(), out)) return;
    for (int n = 2; n <= kKeymatBlocks; ++n) {
        // Kn = SHA-1(Kij | K(n-1) | n)
        in.resize(kij.size());
        // Block n - 1 is the input and block n the output: for n = 2, bytes 0..19 are hashed into
        // bytes 20..39.
        in.insert(in.end(), out + 20 * (n - 2), out + 20 * (n - 1));
        in.push_back(static_cast<std::uint8_t>(n));
        if (!jhccrypto::sha1(in.data(), in.size(), out + 20 * (n - 1))) {
            mKeymat.fill(0);
            return;
        }
    }
    jhccrypto::cleanse(in.data(), in.size());
    if (!setup_KeymatIndex_and_KeyAnchors(0)) return;
    mOldSpi = mNewSpi;
    mNewSpi = getNextSpi();
}

JipKeyVault::~JipKeyVault() { jhccrypto::cleanse(mKeymat.data(), mKeymat.size()); }

JipKeyVault::Ptr JipKeyVault::create(const JipHIT::ConstPtr& ownHIT, const JipHIT::ConstPtr& peerHIT,
                                     const Bytes& kij, const JtvVal_SOLUTION* solution, std::int32_t hipSuite,
                                     std::int32_t espSuite) {
    auto v = std::make_shared<JipKeyVault>(ownHIT, peerHIT, kij, solution, hipSuite, espSuite);
    return v->mKeymatIndex == kNoKeymatIndex ? Ptr() : v;
}

// Lays the keys end to end from start. With 16-byte cipher and 20-byte integrity keys in both
// suites and start 0, the anchors are 0, 16, 36, 52, 72, 88, 108 and 124, and the end is 144. The
// anchors are built in a local array and stored only if the end fits, so a start that is accepted
// can never equal kNoKeymatIndex.
bool JipKeyVault::setup_KeymatIndex_and_KeyAnchors(std::uint16_t start) {
    std::size_t kmIdx = start;
    std::array<std::size_t, 8> anchors{};
    for (int pos = 0; pos < 8; ++pos) {
        anchors[pos] = kmIdx;
        kmIdx += positionLen(pos, mHipSuite, mEspSuite);
    }
    if (kmIdx > mKeymat.size()) {
        mKeymatIndex = kNoKeymatIndex;
        {
            // The outbound state may be in use by a sealing thread, so it is dropped under the
            // lock; the inbound state belongs to one thread and needs none.
            const std::lock_guard<std::mutex> sealing(mSealLock);
            mqSackOut.reset();
        }
        mqSackIn.reset();
        JLOG_ERROR("[v%d.%d.%d] Invariant violated '%s' : %s.\n", kLibVersionMajor, kLibVersionMinor,
                   kLibVersionPatch, "fA(kmIdx<=mKeymat.size())",
                   JprFmt("Key Index/Anchors overflow (%d, %d, %d)!!!\n", static_cast<int>(start),
                          static_cast<int>(kmIdx), static_cast<int>(mKeymat.size()))
                       .str());
        return false;
    }
    mKeymatIndex = start;
    mAnchors = anchors;
    // New keys: the sack contexts are keyed anew on their next use.
    {
        const std::lock_guard<std::mutex> sealing(mSealLock);
        mqSackOut.reset();
    }
    mqSackIn.reset();
    return true;
}

// The pointer leads into this vault's KEYMAT, so it must not outlive the vault. After a new index
// is set, the same kind names other bytes, and a view taken earlier still shows the old key.
std::pair<const std::uint8_t*, std::size_t> JipKeyVault::keyView(int kind) const {
    JPR_FA((kind >= 0 && kind < 8), "unknown Transform Key Type: %d.\n", kind);
    if (mKeymatIndex == kNoKeymatIndex) return {nullptr, 0};
    const int pos = mGreater ? kPosGreater[kind] : kPosLower[kind];
    return {mKeymat.data() + mAnchors[pos], positionLen(pos, mHipSuite, mEspSuite)};
}

JipKeyVault::BytesPtr JipKeyVault::getKeyStringPtr(int kind) const {
    const auto k = keyView(kind);
    if (k.first == nullptr) return {};
    return std::make_shared<Bytes>(k.first, k.first + k.second);
}

std::uint32_t JipKeyVault::getNextSpi() {
    const std::int32_t spi = lsTmpSpiGenerator.load();
    if ((static_cast<std::uint32_t>(spi) & SPICH_MASK) != 0) {
        jpr_invariant_failed("fA((lsTmpSpiGenerator & SPICH_MASK)==0)",
                             JprFmt("native SPI number overflows into SPI Tunnel-ID MSB(s): %d\n", spi), __FILE__,
                             __LINE__);
    }
    // fetch_add gives concurrent callers distinct numbers without a lock.
    return static_cast<std::uint32_t>(lsTmpSpiGenerator.fetch_add(1));
}

// The vault's own SPIs are left out because they come from a process-wide counter and would differ
// between two vaults made from equal inputs. The anchors are left out because they follow from the
// suites and the key index.
bool JipKeyVault::operator==(const JipKeyVault& o) const {
    return mKij == o.mKij && mGreater == o.mGreater && mHipSuite == o.mHipSuite && mEspSuite == o.mEspSuite &&
           mI == o.mI && mJ == o.mJ && mKeymatIndex == o.mKeymatIndex && mKeymat == o.mKeymat &&
           mPeerSpi == o.mPeerSpi;
}

}  // namespace jelvan
