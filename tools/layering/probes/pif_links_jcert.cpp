// The packet interface's own sources cannot see jcert: the certificate
// service is handed in by the program that builds the stack.
#include "JctCertService.h"
int layeringProbePifLinksJcert() { return 0; }
