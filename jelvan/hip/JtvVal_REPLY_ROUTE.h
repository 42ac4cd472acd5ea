#pragma once
// REPLY_ROUTE (64590): the relays an answer must pass on its way back, first
// hop first.
//
//   0 type   2 length 4 + 16n   4 reserved (0)   8 n HITs
#include <list>
#include <memory>

#include "JipHIT.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_REPLY_ROUTE : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_REPLY_ROUTE>;
    using HITQList = std::list<JipHIT::ConstPtr>;
    using HITQListPtr = std::shared_ptr<HITQList>;

    JtvVal_REPLY_ROUTE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_REPLY_ROUTE(const HITQList& hits);
    // A route of the one relay hit; empty when it could not be built.
    static Ptr create(const JipHIT& hit);

    const std::string& getName() const override;
    // A new list of the HITs in parameter order: (length - 4) / 16 whole ones.
    HITQListPtr getRpRHitQsPtr() const;
};

}  // namespace jelvan
