#include "NetNamespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ZelWsddTest {

namespace {

// Must be called right after the failing call, before anything else can overwrite errno.
std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in Address(const char* dotted) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

}  // namespace

std::string EnterFreshNetNamespace(bool multicastRoute) {
    if (unshare(CLONE_NEWNET) != 0) return Failure("unshare(CLONE_NEWNET)");

    // Safety first: a namespace of our own holds nothing but lo.
    if (struct if_nameindex* names = if_nameindex()) {
        std::string others;
        for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
            if (std::strcmp(n->if_name, "lo") != 0) others += std::string(" ") + n->if_name;
        }
        if_freenameindex(names);
        // Nothing has been changed yet, so the caller can still skip the test.
        if (!others.empty()) return "network namespace is not private:" + others;
    }

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return Failure("socket");
    ifreq request = {};
    // Copying at most IFNAMSIZ - 1 bytes keeps the zeroed last byte as the terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = Failure("SIOCGIFFLAGS");
    } else {
        request.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = Failure("SIOCSIFFLAGS");
    }
    if (error.empty() && multicastRoute) {
        rtentry route = {};
        sockaddr_in dst = Address("224.0.0.0");
        sockaddr_in mask = Address("240.0.0.0");
        std::memcpy(&route.rt_dst, &dst, sizeof(dst));
        std::memcpy(&route.rt_genmask, &mask, sizeof(mask));
        route.rt_flags = RTF_UP;
        // rt_dev takes a non-const char*, hence a writable copy of the name.
        char device[] = "lo";
        route.rt_dev = device;
        if (ioctl(fd, SIOCADDRT, &route) != 0) error = Failure("SIOCADDRT");
    }
    close(fd);
    return error;
}

}  // namespace ZelWsddTest
