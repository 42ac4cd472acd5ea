#pragma once
// REPLY_ROUTE (64590): the relays an answer must pass on its way back, first
// hop first (layout: JtvVal_RouteBase.h).
#include <list>
#include <memory>

#include "JipHIT.h"
#include "JtvVal_RouteBase.h"

namespace jelvan {

class JtvVal_REPLY_ROUTE : public JtvVal_RouteBase {
public:
    using Ptr = std::shared_ptr<JtvVal_REPLY_ROUTE>;

    JtvVal_REPLY_ROUTE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_REPLY_ROUTE(const HITQList& hits);
    // A route of the one relay hit; empty when it could not be built.
    static Ptr create(const JipHIT& hit);

    const std::string& getName() const override;
    // A new list of the HITs in parameter order: (length - 4) / 16 whole ones.
    HITQListPtr getRpRHitQsPtr() const { return routeHITs(); }
};

}  // namespace jelvan
