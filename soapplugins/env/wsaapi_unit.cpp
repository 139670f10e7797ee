// The WS-Addressing plugin, compiled once, as C++, against the global module.
#include "wsaapi.c"
