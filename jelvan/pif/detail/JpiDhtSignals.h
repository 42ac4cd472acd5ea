#pragma once
// The registry's reports as the router wires them: join signals to whatever
// the program that built the stack handed in (the join facade, through the
// stack builder), the packet-interface state through the router's services.
// The registry only knows the JdhSignals it owns.
#include <functional>
#include <utility>

#include "JdhDHT.h"

namespace jelvan {

class JpiDhtSignals : public JdhSignals {
public:
    JpiDhtSignals(std::function<int(int)> setPifState, std::function<int(JoinSignalType)> joinSignal)
        : mSetPifState(std::move(setPifState)), mJoinSignal(std::move(joinSignal)) {}
    // -101 without a receiver, as the join facade answers when it does not run.
    int post4DhtSignal(JoinSignalType signal) override { return mJoinSignal ? mJoinSignal(signal) : -101; }
    int post2setPifState(int state) override { return mSetPifState ? mSetPifState(state) : -101; }

private:
    std::function<int(int)> mSetPifState;
    std::function<int(JoinSignalType)> mJoinSignal;
};

}  // namespace jelvan
