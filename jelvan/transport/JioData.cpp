#include "JioData.h"

#include "JioXportConstants.h"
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
    if (!buffer || offset > buffer->size() || length > buffer->size() - offset) return {};
    return JioBufPool::make<JioData>(Key(), sndr, rcvr, buffer, offset, length, link, addr);
}

int JioData::getSubType() const { return kJioSubTypeData; }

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

JioSack::QListPtr JioData::createFraggedSacks(std::size_t fragmentSize) const {
    if (mEncrypted) JLOG_ERROR("Buffer cannot be encrypted before fragmentation is done");
    const BufList bufs{boost::asio::const_buffer(frameData(), mLength)};
    return cutIntoMetas(bufs, 0, fragmentSize, false);
}

}  // namespace jelvan
