#pragma once
// The events that carry a received HIP packet into a link's association state
// machine, one class per packet type N.
#include <boost/intrusive_ptr.hpp>
#include <boost/statechart/event.hpp>

#include "JipPacket.h"

namespace jelvan {

template <int N>
class JevRecvHipPkt : public boost::statechart::event<JevRecvHipPkt<N>> {
public:
    using IPtr = boost::intrusive_ptr<const JevRecvHipPkt<N>>;

    explicit JevRecvHipPkt(const JipPacket::ConstPtr& packet) : mqPacket(packet) {}
    JevRecvHipPkt(const JevRecvHipPkt& other) : boost::statechart::event<JevRecvHipPkt<N>>(other), mqPacket(other.mqPacket) {}
    ~JevRecvHipPkt() override = default;

    static IPtr create(const JipPacket::ConstPtr& packet) { return IPtr(new JevRecvHipPkt<N>(packet)); }

    const JipPacket::ConstPtr& refPacket() const { return mqPacket; }

private:
    JipPacket::ConstPtr mqPacket;
};

}  // namespace jelvan
