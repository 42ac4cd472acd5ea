// channel does not name hipcrypto: its headers must not be found.
#include "JhcHmac.h"
int layeringProbeNotADependency() { return 0; }
