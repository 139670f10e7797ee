#ifndef ZELWSDD_TESTS_NETNAMESPACE_H
#define ZELWSDD_TESTS_NETNAMESPACE_H

#include <string>

namespace ZelWsddTest {

// Moves the calling thread (and the threads it starts afterwards) into a new
// network namespace whose only interface is lo, up and multicast-capable, so
// nothing a test sends can reach the host's network. With multicastRoute,
// 224.0.0.0/4 is routed over lo. Returns "" on success, else why it failed
// (the caller skips the test).
std::string EnterFreshNetNamespace(bool multicastRoute);

}  // namespace ZelWsddTest

#endif
