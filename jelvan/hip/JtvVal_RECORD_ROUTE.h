#pragma once
// RECORD_ROUTE (64599): the hosts a packet passed, in the order passed
// (layout: JtvVal_RouteBase.h). A route only grows: each relaying host replaces the parameter by one with
// its own HIT appended (the packet codec lets RECORD_ROUTE be replaced).
#include <list>
#include <memory>

#include "JipHIT.h"
#include "JtvVal_RouteBase.h"

namespace jelvan {

class JipPacket;

class JtvVal_RECORD_ROUTE : public JtvVal_RouteBase {
public:
    using Ptr = std::shared_ptr<JtvVal_RECORD_ROUTE>;

    JtvVal_RECORD_ROUTE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_RECORD_ROUTE(const HITQList& hits);

    // An empty route, which the sender of a query puts in to have it recorded.
    static Ptr create();
    // old's HITs and hit after them; empty (logged) when old holds less than
    // a head, or the route would not fit a packet.
    static Ptr create(const JtvValueBase& old, const JipHIT& hit);
    // When packet carries a RECORD_ROUTE, replaces it by one with hit
    // appended: true. False, packet unchanged, without one, when the packet
    // is no longer open to changes, or when the longer route does not fit.
    static bool checkAndUpdate(JipPacket& packet, const JipHIT& hit);

    const std::string& getName() const override;
    // The whole HITs inside the value, in order.
    HITQListPtr getHITQListPtr() const { return routeHITs(); }
};

}  // namespace jelvan
