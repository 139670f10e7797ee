/*
 * Sets up namespaces for tests so that mounts, binds and network traffic stay inside them.
 * EnterPrivateNamespaces first enters a user namespace when the process is not root of the host,
 * then unshares the mount and network kinds, makes / private and brings up lo. gEntered records
 * which kinds were done, so repeated calls skip them. RunSelfInNamespaces reruns the program with
 * an environment marker, and a static object reads that marker and enters the namespaces before
 * main, while the process has a single thread.
 */
#include "zelcore/testing/Namespaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ZelCore {
namespace testing {

namespace {

// Environment variable set only for the child run; its value is the eNamespace bitmask in decimal.
const char kChildMarker[] = "ZEL_TEST_NAMESPACES";

// The eNamespace bits already entered by this process.
int gEntered = 0;
bool gInUserNamespace = false;

// Reads errno, so it must be called directly after the failing call, before anything else can
// change errno.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Returns "" on success. A short write counts as a failure, and the message is built before
// close() can change errno.
std::string WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Failure(std::string("open ") + path);
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    std::string error = ok ? std::string() : Failure(std::string("write ") + path);
    ::close(fd);
    return error;
}

// Maps the caller to root of a new user namespace.
std::string EnterUserNamespace(int flags) {
    // Read before unshare, because in the new user namespace these IDs have no mapping until the
    // maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | flags) != 0) return Failure("unshare(CLONE_NEWUSER)");
    // Writing "deny" to setgroups must come before gid_map when the process is not privileged in
    // the parent namespace.
    std::string error = WriteProcFile("/proc/self/setgroups", "deny");
    // "0 uid 1" maps the single ID 0 inside to the caller's ID outside, so files the process
    // creates belong to the caller.
    if (error.empty()) error = WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    if (error.empty()) error = WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (error.empty()) gInUserNamespace = true;
    return error;
}

// Only the family and address are filled; the port stays 0.
sockaddr_in Address(const char* dotted) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

std::string SelfPath() {
    char path[4096];
    // readlink adds no terminator, so the length it returns bounds the string. Any failure gives
    // "".
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Quotes for the shell by closing, escaping and reopening around each single quote: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A child run started by RunSelfInNamespaces enters its namespaces before
// main, while it still has one thread.
struct EnterBeforeMain {
    // A static object, so this runs before main, but only in a child started with the marker set.
    EnterBeforeMain() {
        const char* which = std::getenv(kChildMarker);
        if (which == nullptr) return;
        const std::string error = EnterPrivateNamespaces(std::atoi(which));
        if (!error.empty()) {
            std::fprintf(stderr, "FAILED: namespaces of the test: %s\n", error.c_str());
            std::_Exit(1);
        }
    }
} gEnterBeforeMain;

}  // namespace

// Inside any user namespace the map differs. Only the initial namespace maps 0 to 0 over all
// 4294967295 IDs.
bool IsHostRoot() {
    if (::geteuid() != 0) return false;
    std::ifstream in("/proc/self/uid_map");
    long inside = -1, outside = -1, count = -1;
    in >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295L;
}

std::string EnterPrivateNamespaces(int which) {
    int flags = 0;
    if ((which & eMountNamespace) && !(gEntered & eMountNamespace)) flags |= CLONE_NEWNS;
    if ((which & eNetworkNamespace) && !(gEntered & eNetworkNamespace)) flags |= CLONE_NEWNET;
    // Nothing new was requested, so nothing changes.
    if (flags == 0) return std::string();
    std::string error;
    // Without host root, the user namespace and the requested kinds are unshared in one call. Once
    // root of our own user namespace, a plain unshare is enough.
    if (!gInUserNamespace && !IsHostRoot()) {
        error = EnterUserNamespace(flags);
    } else if (::unshare(flags) != 0) {
        error = Failure("unshare");
    }
    if (!error.empty()) return error;
    // MS_REC | MS_PRIVATE on / stops mount events from propagating back to the host's mount tree.
    if ((flags & CLONE_NEWNS) && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failure("private propagation of /");
    if (flags & CLONE_NEWNET) {
        error = BringUpLoopbackOnly(false);
        if (!error.empty()) return error;
    }
    // Records which rather than flags, so kinds entered earlier stay set as well.
    gEntered |= which;
    return std::string();
}

std::string EnterFreshNetNamespace(bool multicastRoute) {
    // unshare moves only the calling thread, which is why this is per thread and not per process.
    if (::unshare(CLONE_NEWNET) != 0) return Failure("unshare(CLONE_NEWNET)");
    return BringUpLoopbackOnly(multicastRoute);
}

std::string BringUpLoopbackOnly(bool multicastRoute) {
    // Safety first: a namespace of our own holds nothing but lo.
    if (struct if_nameindex* names = if_nameindex()) {
        std::string others;
        // The list ends with an entry whose index is 0.
        for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
            if (std::strcmp(n->if_name, "lo") != 0) others += std::string(" ") + n->if_name;
        }
        if_freenameindex(names);
        if (!others.empty()) return "network namespace is not private:" + others;
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failure("socket");
    ifreq request = {};
    // request was zeroed, so copying at most IFNAMSIZ - 1 bytes leaves a terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = Failure("SIOCGIFFLAGS");
    } else {
        // Read, modify, write: lo's existing flags are kept while up and multicast are added.
        request.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = Failure("SIOCSIFFLAGS");
    }
    if (error.empty() && multicastRoute) {
        rtentry route = {};
        sockaddr_in dst = Address("224.0.0.0");
        sockaddr_in mask = Address("240.0.0.0");
        std::memcpy(&route.rt_dst, &dst, sizeof(dst));
        std::memcpy(&route.rt_genmask, &mask, sizeof(mask));
        route.rt_flags = RTF_UP;
        // rt_dev takes a non-const char pointer, hence a local array rather than the literal.
        char device[] = "lo";
        route.rt_dev = device;
        if (::ioctl(fd, SIOCADDRT, &route) != 0) error = Failure("SIOCADDRT");
    }
    ::close(fd);
    return error;
}

int RunSelfInNamespaces(int which, const std::string& gtestFilter, std::string* output) {
    // The marker is set as an environment assignment for the shell command, and 2>&1 merges the
    // child's standard error into the captured text.
    const std::string command = std::string(kChildMarker) + "=" + std::to_string(which) + " " +
                                Quote(SelfPath()) + " " + Quote("--gtest_filter=" + gtestFilter) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    // A child ended by a signal gives -1 rather than a status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsNamespaceChild() { return std::getenv(kChildMarker) != nullptr; }

}  // namespace testing
}  // namespace ZelCore
