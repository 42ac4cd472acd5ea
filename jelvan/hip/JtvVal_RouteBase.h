#pragma once
// The common layout of RECORD_ROUTE (64599) and REPLY_ROUTE (64590):
//
//   0 type   2 length 4 + 16n   4 reserved (0)   8 n HITs
//
// Received values are checked to hold the head and whole HITs; the reader
// takes only HITs that lie inside the value.
#include <list>
#include <memory>

#include "JipHIT.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_RouteBase : public JtvValueBase {
public:
    using HITQList = std::list<JipHIT::ConstPtr>;
    using HITQListPtr = std::shared_ptr<HITQList>;

    // A new list of the whole HITs after the head, in order.
    HITQListPtr routeHITs() const;

protected:
    JtvVal_RouteBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Outbound: OUTB_FAILED when the route would not fit a packet.
    JtvVal_RouteBase(const JtvTypeBase& type, const HITQList& hits);
};

}  // namespace jelvan
