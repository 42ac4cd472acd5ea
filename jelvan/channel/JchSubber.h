#pragma once
// The router's view of a member: a local subscriber or a bridge.
#include <memory>

#include "JchTypes.h"

namespace jich {

template <class IdT>
class JchMsgI;

template <class ChanT, int N = 0>
class JchSubber {
public:
    using IdType = typename ChanT::IdType;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdType>>;

    virtual ~JchSubber() = default;
    // Hands one message to the member and returns at once; called under the
    // router's lock, so it must never call back into the router.
    virtual JchStatus postMsg(const MsgPtr& msg) const = 0;
    virtual MemberType getMemberTypeAsSubber() const { return MEMBER_LOCAL; }
};

}  // namespace jich
