#ifndef BRIX_LOG_CONNECTION_H
#define BRIX_LOG_CONNECTION_H

#include "libzellog/source/brix_log.h"

// The one process-wide log of every module of the process (program and
// libraries). Built off at library load; closed at exit, after which it stays
// usable (Log returns at once), since detached threads may still log.
extern ZEL_LOG_EXPORT BrixLog GlobalBrixLog;

// Connects GlobalBrixLog and, unless attaching, writes the six-record start
// banner. `qt` is the program's Qt version text for the build line (null or
// empty: "Undefined"). Holds nothing; destroying it changes nothing.
class ZEL_LOG_EXPORT BrixLogConnection {
public:
    BrixLogConnection(const char* name, int size, bool attach, bool ipcMutex, const char* qt);
};

#endif
