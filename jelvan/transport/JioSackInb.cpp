/*
 * Opens one received message in place and wraps its plaintext as a DATA or META sack. The SPI
 * selects the link, the link's vault verifies and decrypts, and build makes the sack over the same
 * buffer. The link hears of the sender only after the message has opened. A memo passed from call
 * to call spares a run of DATA sacks the repeated reports.
 */
#include "JioSackInb.h"

#include <type_traits>

#include "JhcSuites.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JioXportConstants.h"
#include "JisXform.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// Each byte is widened before its shift, since a plain int would overflow for a first byte of 0x80
// or more. Bytes 80 00 10 01 give 0x80001001.
std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The address a sack came from, for the limit on lines about drops (a relayed one has none).
std::string srcText(const JioAddr::Ptr& addr) { return addr ? addr->toString() : std::string(); }

template <class T>
std::shared_ptr<const T> build(const JioLinkIf::ConstPtr& link, const JioBytesPtr& buffer, std::size_t offset,
                               std::size_t length, const JioAddr::Ptr& addr) {
    // The peer's HIT goes first because the peer is the sender of an inbound sack.
    return T::create(link->refPeerHITPtr(), link->refMyHITPtr(), buffer, offset, length, link, addr);
}

}  // namespace

template <class T>
std::shared_ptr<const T> JioSackInb::decryptAndCreateInbSack(const JioSpiLookup& spis, const JioAddr::Ptr& addr,
                                                            const JioBytesPtr& buffer, std::uint8_t* start,
                                                            std::size_t length, JioInbMemo* memo) {
    if (!buffer) return {};
    std::uint8_t* const base = buffer->data();
    if (start == nullptr) start = base;
    // The order matters: the subtraction is cast to unsigned only once start is known not to lie
    // before base.
    if (start < base || static_cast<std::size_t>(start - base) > buffer->size()) {
        JLOG_DROP(JLL_WARNING, srcText(addr), "malformed UndecBuf size: %d", length);
        return {};
    }
    const std::size_t avail = buffer->size() - static_cast<std::size_t>(start - base);
    if (length == 0) length = avail;
    // With a 1500-byte buffer and start at 100, avail is 1400, so a length of 1401 is refused. A
    // start at the very end leaves 0.
    if (length > kJioMaxMsgBytes || length > avail || length < kJioMinMsgBytes) {
        JLOG_DROP(JLL_WARNING, srcText(addr), "malformed UndecBuf size: %d", length);
        return {};
    }
    std::uint32_t spi = getU32(start);
    // SPI 0x80001001 is looked up as 0x00001001. The bit is gone from the buffer afterwards, even
    // if the message is then dropped, so a caller that chooses T by it must read it first.
    if (spi & kJioMetaSpiBit) {
        // The ICV covers the SPI with bit 31 clear.
        start[0] &= 0x7F;
        spi &= ~kJioMetaSpiBit;
    }
    const JioLinkIf::ConstPtr link = spis.findLinkBySpiIn(spi);
    if (!link) return {};
    const JipKeyVault::ConstPtr vault = link->refFsmKeyVaultPtr();
    const JhcSuiteInfo* suite = vault ? JhcSuites::find(vault->espSuite()) : nullptr;
    if (suite == nullptr) {
        JLOG_DROP(JLL_NOTICE, srcText(addr), "unable to decrypt inbound msg.\n");
        return {};
    }
    // Just past the header and IV, so the plaintext overwrites the ciphertext it came from.
    std::uint8_t* const plain = start + JisXform::kEspHeaderBytes + suite->ivBytes;
    JisXform::Opened opened;
    const JisXform::OpenResult r =
        length < JisXform::kEspHeaderBytes + suite->ivBytes
            ? JisXform::OPEN_REFUSED
            : JisXform::open(*vault, start, length, plain, opened, true);
    if (r == JisXform::OPEN_REPLAYED) return {};
    if (r != JisXform::OPEN_OK) {
        JLOG_DROP(JLL_NOTICE, srcText(addr), "unable to decrypt inbound msg.\n");
        return {};
    }
    constexpr bool kData = std::is_same<T, JioData>::value;
    const bool told = kData && memo && memo->link == link && memo->addr == addr;
    // Done before build, so a verified message refreshes the address even if its payload makes no
    // sack.
    if (!told && addr) link->refreshPeerAddr(addr);
    auto sack = build<T>(link, buffer, static_cast<std::size_t>(plain - base), opened.length, addr);
    // Of three DATA sacks in a run, the first makes both reports and fills the memo; the second
    // and third leave here.
    if (told) return sack;
    if (sack && sack->getSubType() == kJioSubTypeData) link->recvSackFromPeer();
    if (memo) {
        if (kData && sack) {
            memo->link = link;
            memo->addr = addr;
        } else {
            // A META sack or an unusable payload ends the run, so the next DATA sack reports
            // again.
            memo->clear();
        }
    }
    return sack;
}

// The template's body is visible only in this file, so each T that others use must be instantiated
// here.
template std::shared_ptr<const JioData> JioSackInb::decryptAndCreateInbSack<JioData>(const JioSpiLookup&,
                                                                                     const JioAddr::Ptr&,
                                                                                     const JioBytesPtr&,
                                                                                     std::uint8_t*, std::size_t,
                                                                                     JioInbMemo*);
template std::shared_ptr<const JioMeta> JioSackInb::decryptAndCreateInbSack<JioMeta>(const JioSpiLookup&,
                                                                                     const JioAddr::Ptr&,
                                                                                     const JioBytesPtr&,
                                                                                     std::uint8_t*, std::size_t,
                                                                                     JioInbMemo*);

}  // namespace jelvan

