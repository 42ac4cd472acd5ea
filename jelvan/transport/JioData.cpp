/*
 * Wraps a frame as a slice of a shared buffer and turns it into sealed DATA bodies. The create
 * calls check the slice and place the sack in pooled memory. From there the plain bytes are sealed
 * into the sack's cached body, sealed without that cache, or cut into fragments. sealFrames needs
 * no sack at all and seals many frames in runs.
 */
#include "JioData.h"

#include "JioXportConstants.h"
#include "JisXform.h"
#include "JprLog.h"

namespace jelvan {

JioData::JioData(Key, const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                 std::size_t offset, std::size_t length, const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr)
    : JioSack(sndr, rcvr, addr, link), mqBuf(buffer), mOffset(offset), mLength(length) {}

JioData::~JioData() = default;

JioData::Ptr JioData::create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& frame,
                             const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr) {
    if (!frame) return {};
    return create(sndr, rcvr, frame, 0, frame->size(), link, addr);
}

JioData::Ptr JioData::create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                             std::size_t offset, std::size_t length, const JioLinkIf::ConstPtr& link,
                             const JioAddr::Ptr& addr) {
    // Subtracting after the offset check avoids the wrap that offset + length could have. For a
    // buffer of 100 bytes, offset 100 with length 0 still passes.
    if (!buffer || offset > buffer->size() || length > buffer->size() - offset) return {};
    return JioBufPool::make<JioData>(Key(), sndr, rcvr, buffer, offset, length, link, addr);
}

int JioData::getSubType() const { return kJioSubTypeData; }

// Once the sack is marked encrypted, further calls return the same body without sealing again. A
// failed seal is only logged, and the caller gets mqEncBuf as it stands.
const JioBytesPtr& JioData::refEncBufPtr() const {
    if (mEncrypted) return mqEncBuf;
    const boost::asio::const_buffer part(frameData(), mLength);
    if (!seal(&part, 1, false)) JLOG_ERROR("unable to encrypt outbound DATA.\n");
    return mqEncBuf;
}

JioBytesPtr JioData::sealWith(const JipKeyVault& vault) const {
    const boost::asio::const_buffer part(frameData(), mLength);
    return sealParts(vault, &part, 1, false);
}

// Seals in runs of up to 64: 150 frames go as 64, 64 and 22. The result is the number of frames
// done, so the caller can go on at frames[result].
std::size_t JioData::sealFrames(const JipKeyVault& vault, const JioBytesPtr* frames, std::size_t n,
                               std::vector<JioBytesPtr>& out) {
    constexpr std::size_t kRun = 64;
    JisXform::SealJob jobs[kRun];
    JioBytesPtr bodies[kRun];
    std::size_t done = 0;
    while (done < n) {
        std::size_t m = 0;
        for (; m < kRun && done + m < n; ++m) {
            const JioBytesPtr& frame = frames[done + m];
            // A null frame counts as length 0 and so ends the run like one that cannot be sealed.
            const std::size_t total = frame ? JisXform::sealedLength(vault.espSuite(), frame->size()) : 0;
            // Left with the rest to the single way, which reports it.
            if (total == 0 || total > kJioMaxMsgBytes) break;
            bodies[m] = JioBufPool::take(total);
            bodies[m]->resize(total);
            jobs[m] = JisXform::SealJob{frame->data(), frame->size(), bodies[m]->data(), total, 0};
        }
        const std::size_t sealed = m == 0 ? 0 : JisXform::sealMany(vault, jobs, m);
        for (std::size_t i = 0; i < sealed; ++i) out.push_back(std::move(bodies[i]));
        for (std::size_t i = sealed; i < m; ++i) bodies[i].reset();
        done += sealed;
        // A short run means the input ended or a frame failed. Going on after a failure would
        // leave a gap, and the bodies in out would no longer match the frames by position.
        if (sealed < kRun) break;
    }
    return done;
}

JioSack::QListPtr JioData::createFraggedSacks(std::size_t fragmentSize) const {
    if (mEncrypted) JLOG_ERROR("Buffer cannot be encrypted before fragmentation is done");
    const BufList bufs{boost::asio::const_buffer(frameData(), mLength)};
    return cutIntoMetas(bufs, 0, fragmentSize, false);
}

}  // namespace jelvan
