// The packet interface's own sources cannot see the join facade: the stack
// builder wires the two both ways.
#include "JfsJOIN.h"
int layeringProbePifCallsJoin() { return 0; }
