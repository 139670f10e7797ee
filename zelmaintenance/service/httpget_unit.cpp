// The runtime's HTTP GET plugin, compiled as C++ with the same flags as the
// rest of the program.
#include "httpget.c"
