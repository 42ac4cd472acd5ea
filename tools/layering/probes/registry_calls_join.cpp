// The registry's own sources cannot see the join facade: its join signals
// leave through JdhSignals, which the router implements.
#include "JfsJOIN.h"
int layeringProbeRegistryCallsJoin() { return 0; }
