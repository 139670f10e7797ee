// Compiled by the tests with SOURCE_TEXT set to a good and to a bad source
// text: a build path (__FILE__) or an extension must not compile.
#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE(SOURCE_TEXT)

void LogOnce() { ZEL_LOG(5, 0, "module", "text", __LINE__, "LogOnce"); }
