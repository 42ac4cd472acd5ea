// Another module's OS units are not reachable.
#include "detail/JprProcTable.h"
int layeringProbePlatformOfOther() { return 0; }
