#pragma once
// MY_SRCADDRS: the sender's transport addresses as endpoint records back to
// back (8 bytes for IPv4, 20 for the reserved IPv6 form).
#include "JioAddr.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_MY_SRCADDRS : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_MY_SRCADDRS>;

    JtvVal_MY_SRCADDRS(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // A missing list is a broken invariant; an empty one gives length 0.
    explicit JtvVal_MY_SRCADDRS(const JioAddr::QListPtr& addrs);
    // Empty when an address cannot be written as a record.
    static Ptr create(const JioAddr::QListPtr& addrs);

    const std::string& getName() const override;
    // The addresses of the records up to the first unknown family; a record
    // that would run past the value is not read.
    JioAddr::QListPtr getJioAddrs() const;
};

}  // namespace jelvan
