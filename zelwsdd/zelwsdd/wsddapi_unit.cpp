// gSOAP's WS-Discovery plugin, compiled as C++ against the global SOAP module.
// Its own answer delay is switched off on the command line: the discovery
// thread waits itself, outside the sender lock and in step with Stop.
#include "wsddapi.c"
