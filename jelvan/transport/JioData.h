#pragma once
// The DATA sack: one Ethernet frame between the TAP devices of two hosts.
// The frame is shared, never copied: an outbound frame is sealed from where
// it lies, an inbound one is opened in place and stays in its receive buffer.
#include "JioSack.h"

namespace jelvan {

class JioData : public JioSack {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JioData>;
    using ConstPtr = std::shared_ptr<const JioData>;

    // A sack around the whole frame buffer; empty for an empty buffer pointer.
    static Ptr create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& frame,
                      const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr);
    // A sack around length bytes at offset of buffer; empty when they are not inside it.
    static Ptr create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                      std::size_t offset, std::size_t length, const JioLinkIf::ConstPtr& link,
                      const JioAddr::Ptr& addr);

    JioData(Key, const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
            std::size_t offset, std::size_t length, const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr);
    ~JioData() override;

    int getSubType() const override;
    std::size_t getPktLength() const override { return mLength; }
    const JioBytesPtr& refEncBufPtr() const override;
    QListPtr createFraggedSacks(std::size_t fragmentSize) const override;

    // The frame sealed under vault, without the sack's caches: for the
    // thread that read the frame and still holds the only reference.
    JioBytesPtr sealWith(const JipKeyVault& vault) const;
    // The first n frames sealed under vault as DATA sacks, in order, each
    // body appended to out: a prefix of them, up to the first that could
    // not be sealed (logged). For the thread that read the frames.
    static std::size_t sealFrames(const JipKeyVault& vault, const JioBytesPtr* frames, std::size_t n,
                                  std::vector<JioBytesPtr>& out);

    // The frame: its bytes, the buffer that holds them and where.
    const std::uint8_t* frameData() const { return mqBuf->data() + mOffset; }
    const JioBytesPtr& refBufPtr() const { return mqBuf; }
    std::size_t frameOffset() const { return mOffset; }

private:
    JioBytesPtr mqBuf;
    std::size_t mOffset;
    std::size_t mLength;
};

// A received frame handed to the virtual interface without its sack, in a
// run of frames from one association: only the run's first frame carries
// the HITs (runStart), so the frames of a receive batch do not each count
// the association's shared HITs up on one thread and down on another.
struct JioInbFrame {
    bool runStart = false;
    JipHIT::ConstPtr sndr;
    JipHIT::ConstPtr rcvr;
    JioBytesPtr buf;
    std::size_t off = 0;
    std::size_t len = 0;

    // The frame of a DATA sack; with the HITs when it starts a run.
    static JioInbFrame of(const JioData& sack, bool runStart) {
        JioInbFrame f;
        f.runStart = runStart;
        if (runStart) {
            f.sndr = sack.refSndrHITPtr();
            f.rcvr = sack.refRcvrHITPtr();
        }
        f.buf = sack.refBufPtr();
        f.off = sack.frameOffset();
        f.len = sack.getPktLength();
        return f;
    }
};

}  // namespace jelvan
