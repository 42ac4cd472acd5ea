#pragma once
// The transport message: what an overlay endpoint sends as one UDP datagram
// or one TCP message. Implemented by the bare HIP packet (JipPacket, subtype
// 2) here, and by the sacks of the transport module (DATA subtype 0, META 1).
#include <boost/asio/buffer.hpp>
#include <list>
#include <memory>
#include <ostream>

#include "JipHIT.h"

namespace jelvan {

class JioMsg {
public:
    using Ptr = std::shared_ptr<JioMsg>;
    using ConstPtr = std::shared_ptr<const JioMsg>;
    using BufList = std::list<boost::asio::const_buffer>;
    using BufListPtr = std::shared_ptr<BufList>;

    JioMsg() = default;
    JioMsg(const JioMsg&) = delete;
    JioMsg& operator=(const JioMsg&) = delete;

    // The bytes to send, as buffers that live as long as the message; empty on failure.
    virtual BufListPtr getOutbAsBufsPtr() const = 0;
    // 0 DATA sack, 1 META sack, 2 bare HIP packet.
    virtual int getSubType() const = 0;
    virtual const JipHIT::ConstPtr& refSndrHITPtr() const = 0;
    virtual const JipHIT::ConstPtr& refRcvrHITPtr() const = 0;
    virtual void toStream(std::ostream&) const {}
    virtual ~JioMsg() = default;
};

}  // namespace jelvan
