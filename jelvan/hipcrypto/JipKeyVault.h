#pragma once
// The key material of one association (RFC 5201 section 6.5): KEYMAT from
// Kij, the two HITs in numeric order, I and J; the eight keys cut from it in
// the fixed order (HIP keys of the greater and the lower HIT, then ESP keys);
// the local inbound SPI from a process-wide counter and the peer's SPI.
//
// Departures from RFC 5201 section 6.5: KEYMAT is always 28 SHA-1 blocks
// (560 bytes) in a 576-byte area, whatever the suites need, and the key
// lengths come from the suite table (JhcSuites), not from the hash.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "JhcConstants.h"
#include "JipHIT.h"

namespace jelvan {

class JtvVal_SOLUTION;
struct JisSackState;
struct JisSackStateFree {
    void operator()(JisSackState* state) const;
};

class JipKeyVault {
public:
    using Ptr = std::shared_ptr<JipKeyVault>;
    using ConstPtr = std::shared_ptr<const JipKeyVault>;
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<Bytes>;

    // Own keys are the ones this host sends with; the peer's, those it receives with.
    enum XformKeyType : int {
        XKT_MY_HIP_ENC = 0,
        XKT_MY_HIP_INT = 1,
        XKT_MY_ESP_ENC = 2,
        XKT_MY_ESP_AUTH = 3,
        XKT_PEER_HIP_ENC = 4,
        XKT_PEER_HIP_INT = 5,
        XKT_PEER_ESP_ENC = 6,
        XKT_PEER_ESP_AUTH = 7,
    };

    // A vault with keys, or empty when an input is missing (a HIT, Kij, the
    // SOLUTION, or a suite of -1).
    static Ptr create(const JipHIT::ConstPtr& ownHIT, const JipHIT::ConstPtr& peerHIT, const Bytes& kij,
                      const JtvVal_SOLUTION* solution, std::int32_t hipSuite, std::int32_t espSuite);
    JipKeyVault(const JipHIT::ConstPtr& ownHIT, const JipHIT::ConstPtr& peerHIT, const Bytes& kij,
                const JtvVal_SOLUTION* solution, std::int32_t hipSuite, std::int32_t espSuite);
    JipKeyVault(const JipKeyVault&) = delete;
    JipKeyVault& operator=(const JipKeyVault&) = delete;
    // Overwrites KEYMAT with zeros.
    virtual ~JipKeyVault();

    // Sets the key index and the eight anchors from start. A start that
    // would run past KEYMAT (a peer's ESP_INFO can name one) leaves the vault
    // without keys (index 0xFFFF), logs the invariant report and gives false;
    // it is not thrown, since the index comes from the network.
    bool setup_KeymatIndex_and_KeyAnchors(std::uint16_t start);

    // A copy of one key; a kind of 8 or more is a broken invariant. Empty
    // when the vault holds no keys.
    BytesPtr getKeyStringPtr(int kind) const;
    // The same bytes without a copy: {pointer, length}; {nullptr, 0} when the
    // vault holds no keys.
    std::pair<const std::uint8_t*, std::size_t> keyView(int kind) const;

    // The next local SPI (256, 257, ...); one reaching bit 31 is a broken invariant.
    static std::uint32_t getNextSpi();

    // Kij, greater, suites, I, J, key index, KEYMAT and peer SPI equal.
    bool operator==(const JipKeyVault& o) const;
    bool operator!=(const JipKeyVault& o) const { return !(*this == o); }

    bool isGreater() const { return mGreater; }
    std::int32_t hipSuite() const { return mHipSuite; }
    std::int32_t espSuite() const { return mEspSuite; }
    std::uint16_t keymatIndex() const { return mKeymatIndex; }
    const Bytes& kij() const { return mKij; }
    const std::array<std::uint8_t, 8>& refI() const { return mI; }
    const std::array<std::uint8_t, 8>& refJ() const { return mJ; }
    const std::array<std::uint8_t, kKeymatBytes>& keymat() const { return mKeymat; }
    // Offset of position 0..7 in KEYMAT (the anchors).
    std::size_t anchorOffset(int position) const { return mAnchors[position]; }

    std::uint32_t oldSpi() const { return mOldSpi; }
    std::uint32_t newSpi() const { return mNewSpi; }
    std::uint32_t peerSpi() const { return mPeerSpi; }
    void setPeerSpi(std::uint32_t spi) { mPeerSpi = spi; }

private:
    friend class JisXform;

    Bytes mKij;
    bool mGreater = false;
    std::int32_t mHipSuite;
    std::int32_t mEspSuite;
    std::array<std::uint8_t, 8> mI{};
    std::array<std::uint8_t, 8> mJ{};
    std::uint16_t mKeymatIndex = kNoKeymatIndex;
    std::array<std::size_t, 8> mAnchors{};
    std::array<std::uint8_t, kKeymatBytes> mKeymat{};
    std::uint32_t mOldSpi = 0;
    std::uint32_t mNewSpi = 0;
    std::uint32_t mPeerSpi = 0;
    // The sack state of each direction (kept cipher and MAC contexts, and the
    // inbound replay window), made by JisXform on first use and dropped when
    // the keys change. A cache of a shared const vault: sacks are opened on
    // one thread ("PIF Facade"), but sealed there and on the thread that read
    // the frame, so the outbound state is used only under mSealLock.
    mutable std::mutex mSealLock;
    mutable std::unique_ptr<JisSackState, JisSackStateFree> mqSackOut;
    mutable std::unique_ptr<JisSackState, JisSackStateFree> mqSackIn;
};

}  // namespace jelvan
