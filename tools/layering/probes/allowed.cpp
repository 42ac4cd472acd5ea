// appbus names hip among the modules it may include: this compiles.
#include "JipHIT.h"
#include "JabDhtMsgs.h"
int layeringProbeAllowed() { return sizeof(jelvan::JipHIT) > 0 ? 0 : 1; }
