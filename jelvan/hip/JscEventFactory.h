#pragma once
// Turns a received HIP packet into the state-machine event of its type.
#include <boost/intrusive_ptr.hpp>
#include <boost/statechart/event_base.hpp>

#include "JipPacket.h"

namespace jelvan {

class JscEventFactory {
public:
    using EventPtr = boost::intrusive_ptr<const boost::statechart::event_base>;

    // The event for the packet's type byte; empty (and a notice) for a type
    // without an event class, including every type above 74.
    static EventPtr createRecvEvent(const JipPacket::ConstPtr& packet);
};

}  // namespace jelvan
