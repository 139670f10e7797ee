#pragma once

// Namespaces of a test's own, so that what a test mounts, binds or sends
// never reaches the host. Without root of the host a user namespace that maps
// the caller to root comes first: tmpfs and bind mounts then work for any
// user, but files can belong to the caller only (no chown to other users, no
// switch to another identity).

#include <string>

namespace ZelCore {
namespace testing {

enum eNamespace {
    eMountNamespace = 1,    // private propagation: nothing mounted reaches the host
    eNetworkNamespace = 2,  // holds lo alone, brought up with multicast
};

// Whether the process holds root of the host, not only root of a user
// namespace of its own.
bool IsHostRoot();

// Moves the calling process into new namespaces (an or of eNamespace values).
// Must run while the process has one thread. Returns "" on success, else why
// it failed (the caller skips or fails). Entering the same kinds twice is a
// no-op.
std::string EnterPrivateNamespaces(int which);

// Moves the calling thread (and the threads it starts afterwards) into a new
// network namespace: needs root of the namespace the process is in.
// With multicastRoute, 224.0.0.0/4 is routed over lo.
std::string EnterFreshNetNamespace(bool multicastRoute);

// Brings lo up with multicast in the current network namespace, after making
// sure it is the only interface there.
std::string BringUpLoopbackOnly(bool multicastRoute);

// Runs this test program again with `gtestFilter`, in new namespaces
// (`which`) entered before main; returns its exit status (-1 when it did not
// exit normally). The child's output goes to `output` when given.
int RunSelfInNamespaces(int which, const std::string& gtestFilter, std::string* output = nullptr);

// Whether this process is such a child run.
bool IsNamespaceChild();

}  // namespace testing
}  // namespace ZelCore
