#pragma once
// The registry's reports as the router wires them: join signals to the join
// facade (JfsJOIN::post4DhtSignal), the packet-interface state through the
// router's services. The registry only knows the JdhSignals it owns.
#include <functional>
#include <utility>

#include "JdhDHT.h"
#include "JfsJOIN.h"

namespace jelvan {

class JpiDhtSignals : public JdhSignals {
public:
    explicit JpiDhtSignals(std::function<int(int)> setPifState) : mSetPifState(std::move(setPifState)) {}
    int post4DhtSignal(JoinSignalType signal) override { return JfsJOIN::post4DhtSignal(signal); }
    int post2setPifState(int state) override { return mSetPifState ? mSetPifState(state) : -101; }

private:
    std::function<int(int)> mSetPifState;
};

}  // namespace jelvan
