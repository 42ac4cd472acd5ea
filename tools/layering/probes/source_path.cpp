// The source tree is not an include root: paths into it do not resolve.
#include "jelvan/hip/JipHIT.h"
int layeringProbeSourcePath() { return 0; }
