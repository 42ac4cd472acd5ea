#pragma once
// A transport endpoint of the overlay: UDP (JioEoU) or TCP (JioEoT).
#include <ostream>

#include "JioAddr.h"
#include "JioMRUAddrs.h"
#include "JioMsg.h"

namespace jelvan {

class JioXport {
public:
    JioXport() = default;
    JioXport(const JioXport&) = delete;
    JioXport& operator=(const JioXport&) = delete;
    virtual ~JioXport() = default;

    // Sends msg (a HIP packet or a sack) to addr: 1 sent or queued, else
    // the failure (MruaFuncRetType).
    virtual MruaFuncRetType send2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) = 0;
    // The same for an answer to an address nobody verified (an R1, a JCMP
    // answer), which an endpoint may drop rather than let it crowd out the
    // associations' traffic. A TCP peer's address is verified by its
    // connection: by default the answer goes as any message.
    virtual MruaFuncRetType sendAnswer2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
        return send2wire(addr, msg);
    }
    virtual void toStream(std::ostream&) const {}
};

}  // namespace jelvan
