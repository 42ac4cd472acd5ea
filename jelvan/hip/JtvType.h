#pragma once
// JtvType<N, V>: the type object that binds parameter number N to value class V.
#include "JtvTypeBase.h"
#include "JtvValueBase.h"

namespace jelvan {

template <JtvTypeBase::TypeID N, class V>
class JtvType : public JtvTypeBase {
public:
    using ValueType = V;
    using ValueTypePtr = std::shared_ptr<V>;

    explicit JtvType(const char* name) : JtvTypeBase(name) {}

    std::shared_ptr<JtvValueBase> newValueObj(std::uint8_t* bytes, std::size_t size) const override {
        auto v = std::make_shared<V>(*this, bytes, size);
        if (v->bufStatus() <= 7) return {};
        return v;
    }
    TypeID getTypeId() const override { return N; }
};

}  // namespace jelvan
