// A module's private helpers stay private even to a module that depends on it.
#include "crypto/JhcCryptoAdapter.h"
int layeringProbePrivateHeader() { return 0; }
