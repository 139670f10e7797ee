/*
 * Builds and compares socket addresses for IPv4, IPv6 and VMCI, and maps protocol names to and
 * from their enum. An address can come from raw bytes, from dotted text, from a sockaddr the
 * system returned, or from a getaddrinfo lookup. The lookup passes its chosen result to
 * CreateFromPosix. The byte, text and default-based constructors all start from the default one,
 * so unused address bytes are zero. That lets IsEmpty and HasSameIp compare all sixteen bytes.
 */
#include "lodestone/HostAddress.h"

#include "lodestone/Network.h"
#include "lodestone/Utilities.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lodestone {
namespace network {

namespace {

constexpr unsigned long kVmciGetFamily = 0x7B8;

struct AddressInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The VMCI socket family. The device stays open on success: the family is
// registered only while it is open.
unsigned short VmciFamily() {
    // Two device paths are tried in turn. If neither opens, the result is 0xFFFF.
    int device = ::open("/dev/vsock", O_RDWR | O_CLOEXEC);
    if (device < 0) device = ::open("/vmfs/devices/char/vsock/vsock", O_RDWR | O_CLOEXEC);
    if (device < 0) return 0xFFFF;
    int family = -1;
    // A failed ioctl is treated like a negative family: the device is closed, and the cast below
    // turns -1 into 0xFFFF, the same value as a missing device.
    if (ioctl(device, kVmciGetFamily, &family) < 0) family = -1;
    if (family < 0) ::close(device);
    return static_cast<unsigned short>(family);
}

}  // namespace

std::string Protocol::ToStdString(eProtocol protocol) {
    switch (protocol) {
        case invalid:
            return "invalid";
        case tcp:
            return "tcp";
        case udp:
            return "udp";
        case sdp:
            return "sdp";
        case vmci:
            return "vmci";
    }
    return "forgotten to implement in Protocol::ToStdString()";
}

Protocol::eProtocol Protocol::FromStdString(const std::string& text) {
    if (text == "tcp") return tcp;
    if (text == "sdp") return sdp;
    if (text == "udp") return udp;
    if (text == "vmci") return vmci;
    return invalid;
}

HostAddress::HostAddress() : mKind(0), mFamily(0), mVmci(false), mContext(0), mPort(0) {
    std::memset(mAddress, 0, sizeof mAddress);
}

HostAddress::HostAddress(const IPv4& address, unsigned short port) : HostAddress() {
    mFamily = AF_INET;
    mPort = port;
    std::memcpy(mAddress, address.bytes, 4);
}

HostAddress::HostAddress(const IPv6& address, unsigned short port) : HostAddress() {
    mKind = 1;
    mFamily = AF_INET6;
    mPort = port;
    std::memcpy(mAddress, address.bytes, 16);
}

HostAddress::HostAddress(const std::string& text, unsigned short port, unsigned int context) : HostAddress() {
    SocketInit guard;
    mContext = context;
    mVmci = context != 0;
    mPort = port;
    if (context != 0) {
        mFamily = VmciFamily();
        return;
    }
    // Text with a colon is not parsed, so the address stays all zero with kind 0.
    if (text.find(':') != std::string::npos) return;
    std::string::size_type start = 0;
    int byte = 0;
    for (; byte < 3; ++byte) {
        const std::string::size_type dot = text.find('.', start);
        if (dot == std::string::npos) break;
        mAddress[byte] =
            static_cast<unsigned char>(std::strtol(text.substr(start, dot - start).c_str(), nullptr, 10));
        start = dot + 1;
    }
    if (byte == 3) mAddress[3] = static_cast<unsigned char>(std::strtol(text.c_str() + start, nullptr, 10));
}

// Every field is written by operator=, so nothing is left unset.
HostAddress::HostAddress(const HostAddress& other) { *this = other; }

HostAddress::HostAddress(const HostAddress& other, unsigned short port) {
    *this = other;
    mPort = port;
}

HostAddress& HostAddress::operator=(const HostAddress& other) {
    mKind = other.mKind;
    mFamily = other.mFamily;
    mVmci = other.mVmci;
    mContext = other.mContext;
    mPort = other.mPort;
    std::memcpy(mAddress, other.mAddress, sizeof mAddress);
    return *this;
}

// The sockaddr is copied into a local struct rather than cast, and the length checks stop a short
// buffer from being read past its end. The port is converted to host order.
bool HostAddress::CreateFromPosix(HostAddress& out, const sockaddr* sa, int length) {
    if (sa == nullptr || length < 1) return false;
    if (sa->sa_family == AF_INET) {
        if (length < static_cast<int>(sizeof(sockaddr_in))) return false;
        sockaddr_in in4;
        std::memcpy(&in4, sa, sizeof in4);
        out.mKind = 0;
        // The trailing twelve bytes are cleared so that HasSameIp and IsEmpty do not see leftover
        // IPv6 bytes.
        std::memset(out.mAddress, 0, sizeof out.mAddress);
        std::memcpy(out.mAddress, &in4.sin_addr, 4);
        out.mPort = ntohs(in4.sin_port);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        if (length < static_cast<int>(sizeof(sockaddr_in6))) return false;
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        out.mKind = 1;
        std::memcpy(out.mAddress, &in6.sin6_addr, 16);
        out.mPort = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

bool HostAddress::ResolveName(HostAddress& out, const std::wstring& name, unsigned short port,
                              Protocol::eProtocol protocol) {
    SocketInit guard;
    // out is reset first, so every failure leaves an empty default address.
    out = HostAddress();
    // sdp and vmci, whose values are above udp, are rejected.
    if (protocol > Protocol::udp) return false;
    const std::string host = Utilities::convertWideToUtf8String(name);
    char service[16];
    // The port becomes a decimal service string, for example 443 becomes "443".
    std::snprintf(service, sizeof service, "%d", static_cast<int>(port));
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    if (protocol == Protocol::udp) {
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = 17;
    } else {
        // The enum value itself is used as the socket type. invalid gives 0, which getaddrinfo
        // takes as any type.
        hints.ai_socktype = static_cast<int>(protocol);
        hints.ai_protocol = protocol == Protocol::tcp ? 6 : 0;
    }
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), service, &hints, &raw) != 0 || raw == nullptr) return false;
    std::unique_ptr<addrinfo, AddressInfoFree> results(raw);
    // chosen starts at the first result, so a list with no IPv4 entry still yields its first
    // address.
    const addrinfo* chosen = results.get();
    for (const addrinfo* item = results.get(); item != nullptr; item = item->ai_next) {
        if (item->ai_addr != nullptr && item->ai_addr->sa_family == AF_INET) {
            chosen = item;
            break;
        }
    }
    return CreateFromPosix(out, chosen->ai_addr, static_cast<int>(chosen->ai_addrlen));
}

std::string HostAddress::IpToStdString() const {
    // IPv6 gives "". A VMCI address has kind 0, so it prints its first four bytes.
    if (mKind != 0) return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", mAddress[0], mAddress[1], mAddress[2], mAddress[3]);
    return text;
}

unsigned int HostAddress::IPv4ToUInt() const {
    if (mKind != 0 || mVmci) return 0;
    return (static_cast<unsigned int>(mAddress[0]) << 24) | (static_cast<unsigned int>(mAddress[1]) << 16) |
           (static_cast<unsigned int>(mAddress[2]) << 8) | mAddress[3];
}

bool HostAddress::IsEmpty() const {
    for (unsigned char b : mAddress) {
        if (b != 0) return false;
    }
    return true;
}

bool HostAddress::HasSameIp(const HostAddress& other) const {
    return std::memcmp(mAddress, other.mAddress, sizeof mAddress) == 0;
}

bool HostAddress::operator==(const HostAddress& other) const {
    // Unlike HasSameIp, equality also compares family, the VMCI flag, the context and the port.
    return mKind == other.mKind && mVmci == other.mVmci && mFamily == other.mFamily &&
           mContext == other.mContext && mPort == other.mPort && HasSameIp(other);
}

}  // namespace network
}  // namespace lodestone
