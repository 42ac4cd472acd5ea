#pragma once
// PING_RESPONSE (64505): the request's bytes, of the request's length, with
// the type changed and the time replaced by the answerer's (layout:
// JtvVal_PingBase.h). Id, flags and second byte come back unchanged.
#include <memory>

#include "JtvVal_PingBase.h"

namespace jelvan {

class JtvVal_PING_REQUEST;

class JtvVal_PING_RESPONSE : public JtvVal_PingBase {
public:
    using Ptr = std::shared_ptr<JtvVal_PING_RESPONSE>;

    JtvVal_PING_RESPONSE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_PING_RESPONSE(const JtvVal_PING_REQUEST& request, std::uint64_t nowMs);
    // Empty when the request holds no usable value.
    static Ptr create(const JtvVal_PING_REQUEST& request, std::uint64_t nowMs);

    const std::string& getName() const override;
};

}  // namespace jelvan
