#pragma once
// A sack: the protected message of one association, framed like ESP
// (JisXform.h has the body). DATA sacks (JioData) carry an Ethernet frame,
// META sacks (JioMeta) a HIP packet; both travel beside bare HIP packets.
//
// A sack is immutable once made, except for its caches, which change through
// const operations on the shared sack: the wire form (made on first need and
// reused for every address, dropped by rebindLink), the link that protects
// it, the fragment list of a sack cut for UDP, and the relay loop count.
// All of it is used on the "PIF Facade" thread; a DATA sack sealed on the
// thread that read its frame (JioData::sealWith) never touches them.
#include <cstdint>
#include <list>
#include <memory>

#include "JioAddr.h"
#include "JioBufPool.h"
#include "JioLinkIf.h"
#include "JioMsg.h"
#include "JipHIT.h"

namespace jelvan {

class JioSack : public JioMsg {
public:
    using Ptr = std::shared_ptr<JioSack>;
    using ConstPtr = std::shared_ptr<const JioSack>;
    using QList = std::list<ConstPtr>;
    using QListPtr = std::shared_ptr<QList>;

    ~JioSack() override;

    // One buffer: the sealed sack; empty (logged) when sealing failed.
    BufListPtr getOutbAsBufsPtr() const override;
    const JipHIT::ConstPtr& refSndrHITPtr() const override { return mqSndrHIT; }
    const JipHIT::ConstPtr& refRcvrHITPtr() const override { return mqRcvrHIT; }
    void toStream(std::ostream&) const override {}

    // The META sacks that carry this sack's payload in fragments of at most
    // fragmentSize bytes, or empty (logged) on failure.
    virtual QListPtr createFraggedSacks(std::size_t fragmentSize) const = 0;
    // The wire form, sealed on the first call under the link's keys and kept
    // until rebindLink; empty when sealing failed (not tried again). No link,
    // or a link without keys, is a broken invariant of the sender.
    virtual const JioBytesPtr& refEncBufPtr() const = 0;
    // The payload length: the frame's, or the inner packet's.
    virtual std::size_t getPktLength() const = 0;

    // The fragment list for UDP, worked out once: an empty list when the
    // sealed sack fits 704 bytes, the fragments otherwise, an empty pointer
    // when cutting failed (the sack then goes whole).
    const QListPtr& refFraggedSacksPtr() const;
    // The fragment size for a payload of payloadLen bytes under suite
    // (any other value than 1..6 counts as no cipher and no ICV), or 0 when
    // the sealed sack fits 704 bytes.
    static std::size_t fragmentSize(std::int32_t suite, std::size_t payloadLen);
    // Whether a peer with this second protocol version number (0: it
    // announced none) reassembles fragments.
    static bool peerReassembles(std::uint8_t peerMinor);

    // Binds the sack to link and drops its wire form, so the next
    // refEncBufPtr seals anew under that link's keys. The fragment list
    // stays; its fragments are bound to the link too.
    void rebindLink(const JioLinkIf::ConstPtr& link) const;
    const JioLinkIf::ConstPtr& refLinkPtr() const { return mqLink; }
    // Where it came from, or a fixed address to send it to; may be empty.
    const JioAddr::Ptr& refPeerAddrPtr() const { return mqPeerAddr; }
    bool isEncrypted() const { return mEncrypted; }
    // Hand-overs to a relay through a DC proxy.
    std::uint16_t getLoopCnt() const { return mLoopCnt; }
    void incLoopCnt() const { ++mLoopCnt; }

    // The next packet id of the process (4097 first).
    static std::uint64_t nextFragPktId();

protected:
    JioSack(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioAddr::Ptr& addr,
            const JioLinkIf::ConstPtr& link);

    // Seals the parts under the link's keys into a pooled buffer and stores
    // it (also an empty result); setMetaBit sets bit 31 of the SPI after the
    // ICV was computed over the clear bit. The stored buffer.
    const JioBytesPtr& seal(const boost::asio::const_buffer* parts, std::size_t nParts, bool setMetaBit) const;
    // The parts sealed under vault into a new pooled buffer, or empty
    // (logged); nothing of a sack is touched, so any thread may call it.
    static JioBytesPtr sealParts(const JipKeyVault& vault, const boost::asio::const_buffer* parts, std::size_t nParts,
                                 bool setMetaBit);
    // The fragments of the payload (buffers bufs, tunnel type) as META sacks.
    QListPtr cutIntoMetas(const BufList& bufs, std::uint8_t tunnelType, std::size_t fragmentSize,
                          bool lasthopNeeded) const;

    JipHIT::ConstPtr mqSndrHIT;
    JipHIT::ConstPtr mqRcvrHIT;
    JioAddr::Ptr mqPeerAddr;
    mutable bool mEncrypted = false;
    mutable JioBytesPtr mqEncBuf;
    mutable JioLinkIf::ConstPtr mqLink;
    mutable QListPtr mqFrags;
    mutable std::uint16_t mLoopCnt = 0;
};

}  // namespace jelvan
