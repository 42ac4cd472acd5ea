/*
 * Seals an outbound sack once and cuts it into fragments when the result would be too long for
 * UDP. getOutbAsBufsPtr asks the subclass for the wire form, which seal and sealParts produce
 * under the vault of the bound link. refFraggedSacksPtr picks a piece size from that link's suite,
 * then has the subclass cut; cutIntoMetas wraps the pieces as META sacks on the same link. Both
 * results are cached in mutable fields, and rebindLink is what drops the wire form when the link
 * changes.
 */
#include "JioSack.h"

#include <atomic>

#include "JhcSuites.h"
#include "JioMeta.h"
#include "JioXportConstants.h"
#include "JisXform.h"
#include "JprLog.h"
#include "JtvVal_FRAGGED_PKT.h"

namespace jelvan {

namespace {

// Starts one below the first id because nextFragPktId increments before it returns. It is atomic,
// so two threads can't draw the same id.
std::atomic<std::uint64_t> lsFragPktId{kJioFragPktIdFirstMinusOne};

}  // namespace

JioSack::JioSack(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioAddr::Ptr& addr,
                 const JioLinkIf::ConstPtr& link)
    : mqSndrHIT(sndr), mqRcvrHIT(rcvr), mqPeerAddr(addr), mqLink(link) {}

JioSack::~JioSack() = default;

std::uint64_t JioSack::nextFragPktId() { return ++lsFragPktId; }

JioMsg::BufListPtr JioSack::getOutbAsBufsPtr() const {
    auto list = std::make_shared<BufList>();
    const JioBytesPtr& enc = refEncBufPtr();
    if (!enc) {
        JLOG_WARNING("unable to encrypt outbound Sack msg.");
        return {};
    }
    // The list only points at the sealed bytes and doesn't own them, so they must outlive the
    // write that uses the list.
    list->push_back(boost::asio::buffer(*enc));
    return list;
}

void JioSack::rebindLink(const JioLinkIf::ConstPtr& link) const {
    mqLink = link;
    mqEncBuf.reset();
    mEncrypted = false;
    // The cut stays, but its fragments must travel under the same association
    // as the sack: sealed for the old link they would reach the wrong peer's SPI.
    if (mqFrags) {
        for (const ConstPtr& fragment : *mqFrags) fragment->rebindLink(link);
    }
}

const JioBytesPtr& JioSack::seal(const boost::asio::const_buffer* parts, std::size_t nParts, bool setMetaBit) const {
    // Set before the outcome is known: a failed attempt also counts as done until rebindLink
    // clears the flag.
    mEncrypted = true;
    JPR_FA(mqLink!=0, "internal state inconsistency.\n");
    const JipKeyVault::ConstPtr vault = mqLink->refFsmKeyVaultPtr();
    JPR_FA(vault!=0, "key not found.\n");
    if (JioBytesPtr out = sealParts(*vault, parts, nParts, setMetaBit)) mqEncBuf = std::move(out);
    return mqEncBuf;
}

JioBytesPtr JioSack::sealParts(const JipKeyVault& vault, const boost::asio::const_buffer* parts, std::size_t nParts,
                               bool setMetaBit) {
    std::size_t payload = 0;
    for (std::size_t i = 0; i < nParts; ++i) payload += parts[i].size();
    const std::size_t total = JisXform::sealedLength(vault.espSuite(), payload);
    // Checked on the sealed length, not the payload, and before a pool buffer is taken.
    if (total > kJioMaxMsgBytes) {
        JLOG_ERROR("sack of %d payload bytes would be %d bytes, more than %d; not sent.", payload, total,
                   kJioMaxMsgBytes);
        return {};
    }
    JioBytesPtr out = JioBufPool::take(total);
    if (JisXform::sealInto(vault, parts, nParts, out->data(), out->size()) == 0) return {};
    // Byte 0 holds the SPI's top bits, so 0x80 is bit 31. The receiver clears it again before it
    // checks the ICV, hence the order here.
    if (setMetaBit) (*out)[0] |= 0x80;
    return out;
}

namespace {

std::size_t blockOf(std::int32_t suite) { return suite == 1 ? 16 : (suite >= 2 && suite <= 4) ? 8 : 0; }
std::size_t icvOf(std::int32_t suite) {
    return (suite == 3 || suite == 6) ? 16 : (suite == 1 || suite == 2 || suite == 4 || suite == 5) ? 20 : 0;
}

// The sealed sack's size for a payload of payloadLen bytes.
std::size_t sealedBytes(std::int32_t suite, std::size_t payloadLen) {
    const std::size_t block = blockOf(suite);
    const std::size_t align = block > 0 ? block : 4;
    // The pad runs from 1 to align, never 0. Suite 1 with 100 payload bytes: 102 % 16 is 6, so the
    // pad is 10 and the total 100 + 10 + 16 + 20 = 146 plus kJioFragOverheadBytes.
    const std::size_t pad = align - ((payloadLen + 2) % align);
    return payloadLen + pad + kJioFragOverheadBytes + block + icvOf(suite);
}

}  // namespace

std::size_t JioSack::fragmentSize(std::int32_t suite, std::size_t payloadLen) {
    if (sealedBytes(suite, payloadLen) <= kJioFragThresholdBytes) return 0;
    const std::size_t block = blockOf(suite), icv = icvOf(suite);
    // Rounds down to whole blocks, then leaves 2 bytes free, so a full piece plus the 2 bytes
    // counted in sealedBytes ends on a block boundary. For suite 1, 16 + 20 = 36 bytes come off
    // the base first.
    if (block > 0) return block * ((kJioFragSizeBaseCipher - block - icv) / block) - 2;
    return kJioFragSizeBaseClear - icv;
}

bool JioSack::peerReassembles(std::uint8_t peerMinor) {
    // Only a nonzero number below kJioFragMinPeerMinor is refused.
    return peerMinor == 0 || peerMinor >= kJioFragMinPeerMinor;
}

const JioSack::QListPtr& JioSack::refFraggedSacksPtr() const {
    // Null means no list yet. A failed cut leaves it null, so the next call tries again; the
    // shared empty list counts as an answer.
    if (mqFrags) return mqFrags;
    std::int32_t suite = 0;
    if (mqLink) {
        if (const JipKeyVault::ConstPtr vault = mqLink->refFsmKeyVaultPtr()) suite = vault->espSuite();
    }
    // DATA and META alike: a peer takes the pieces whatever the path.
    const std::size_t size = fragmentSize(suite, getPktLength());
    if (size == 0) {
        // One empty list for every sack that goes whole: none is made per
        // sack on the data path. It is never added to (only a cut fills a list).
        static const QListPtr* const kWhole = new QListPtr(std::make_shared<QList>());
        mqFrags = *kWhole;
        return mqFrags;
    }
    mqFrags = createFraggedSacks(size);
    if (!mqFrags) JLOG_ERROR("cannot create fragged sacks");
    return mqFrags;
}

JioSack::QListPtr JioSack::cutIntoMetas(const BufList& bufs, std::uint8_t tunnelType, std::size_t fragmentSize,
                                        bool lasthopNeeded) const {
    // One packet id is drawn per cut and shared by all its fragments. If any later step fails the
    // whole list is given up, since a partial set could not be reassembled.
    const auto fragments = JtvVal_FRAGGED_PKT::createAll(nextFragPktId(), tunnelType, bufs, fragmentSize);
    if (!fragments || fragments->empty()) {
        JLOG_RETURN_ERROR("error creating fragmented packets");
        return {};
    }
    auto out = std::make_shared<QList>();
    for (const auto& fragment : *fragments) {
        const JipPacket::Ptr packet = JipPacket::createBlank(JipPacket::pktype_META, mqSndrHIT, mqRcvrHIT);
        if (!packet) {
            JLOG_RETURN_ERROR("out of memory");
            return {};
        }
        const JioMeta::Ptr meta =
            packet->appendParam(fragment) ? JioMeta::create(mqSndrHIT, mqRcvrHIT, packet, mqLink, mqPeerAddr, lasthopNeeded)
                                       : JioMeta::Ptr();
        if (!meta) {
            JLOG_RETURN_ERROR("error creating fragmented message");
            return {};
        }
        out->push_back(meta);
    }
    return out;
}

}  // namespace jelvan
