/*
 * Provides the network helpers. IP keeps address text as given and parses it only when a byte is
 * asked for. MacAddress packs six hexadecimal pairs into one integer. NetworkInterfacesInfo takes
 * a snapshot of the IPv4 interfaces when it is built and answers lookups by IP or MAC from that
 * snapshot, which is never refreshed. The hardware address of each interface comes from a
 * replaceable query function, which tests swap through SetHardwareAddressQueryForTests.
 */
#include "lodestone/Network.h"

#include "lodestone/UniqueFd.h"
#include "lodestone/Utilities.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lodestone {

namespace {

int QueryHardwareAddress(int socket, struct ifreq* request) { return ioctl(socket, SIOCGIFHWADDR, request); }

// The query is atomic so a test can swap it while getList runs. getList loads it once per call.
std::atomic<testing::HardwareAddressQuery> gHardwareQuery{&QueryHardwareAddress};

struct AddressListFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::string Dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::string();
    return text;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Called only after IsHex succeeds, so c is a hexadecimal letter here: 'B' gives 11.
    return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

}  // namespace

namespace testing {
HardwareAddressQuery SetHardwareAddressQueryForTests(HardwareAddressQuery query) {
    // A null query restores the ioctl default. The previous query is returned so a test can put it
    // back.
    return gHardwareQuery.exchange(query ? query : &QueryHardwareAddress);
}
}  // namespace testing

namespace network {

IP::IP() : mIsV4(true) {}
IP::IP(const std::string& text) : mIsV4(true) { set(text); }
IP::IP(const char* text) : mIsV4(true) { set(text); }
IP::IP(const std::wstring& text) : mIsV4(true) { set(text); }

void IP::set(const char* text) { set(std::string(text)); }

void IP::set(const std::string& text) {
    cleanIP();
    mText = text;
    // Only a colon decides the family. The text is never checked, so "abc" counts as IPv4.
    mIsV4 = mText.find(':') == std::string::npos;
}

void IP::set(const std::wstring& text) { set(Utilities::convertWideToNarrowString(text)); }

void IP::cleanIP() {
    mText.clear();
    mIsV4 = true;
}

const char* IP::getChar() const { return mText.c_str(); }
std::string IP::getStdString() const { return mText; }
std::wstring IP::getStdWString() const { return Utilities::convertNarrowToWideString(mText); }
bool IP::isV4() const { return mIsV4; }

// The texts are compared as written, so two different spellings of one address are unequal.
bool IP::operator==(const IP& other) const { return mIsV4 == other.mIsV4 && mText == other.mText; }
bool IP::operator!=(const IP& other) const { return !(*this == other); }

unsigned IP::getNetworkByte(unsigned i) const {
    if (mIsV4 && i < 4) {
        in_addr address;
        if (inet_pton(AF_INET, mText.c_str(), &address) != 1) return 0;
        // Counted from the low end of the host-order value: byte 2 of
        // 192.168.1.20 is 168, as callers have always read it.
        return (ntohl(address.s_addr) >> (8 * i)) & 0xFF;
    }
    // An IPv4 address asked for byte 4 or above falls through to here. Its text does not parse as
    // IPv6, so the result is 0.
    if (i > 15) return 0;
    in6_addr address;
    if (inet_pton(AF_INET6, mText.c_str(), &address) != 1) return 0;
    return address.s6_addr[i];
}

MacAddress::MacAddress() : mValid(false), mValue(0) {}
MacAddress::MacAddress(const std::string& text) : mValid(false), mValue(0) { SetMacAddress(text); }

bool MacAddress::SetMacAddress(const std::string& text) {
    // Non-overlapping pairs of hexadecimal digits, left to right.
    std::vector<unsigned> pairs;
    // Characters that do not start a hexadecimal pair are skipped one at a time. Separators are
    // optional: "0a1b2c3d4e5f" and "0a:1b:2c:3d:4e:5f" both give six pairs.
    for (std::string::size_type i = 0; i + 1 < text.size();) {
        if (IsHex(text[i]) && IsHex(text[i + 1])) {
            pairs.push_back(static_cast<unsigned>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
            i += 2;
        } else {
            ++i;
        }
    }
    // Five or seven pairs fail. mValue keeps its old value and only mValid is cleared.
    if (pairs.size() != 6) {
        mValid = false;
        return false;
    }
    unsigned long long value = 0;
    // The first pair goes into the lowest byte, so "01:02:03:04:05:06" gives 0x060504030201.
    // GetMacAddress reads from the low byte, so the text order survives a round trip, printed in
    // uppercase.
    for (unsigned i = 0; i < 6; ++i) value |= static_cast<unsigned long long>(pairs[i]) << (8 * i);
    mValue = value;
    mValid = true;
    return true;
}

// Only the value is compared, so an invalid default address (value 0) equals 00:00:00:00:00:00.
bool MacAddress::operator==(const MacAddress& other) const { return mValue == other.mValue; }
bool MacAddress::operator!=(const MacAddress& other) const { return !(*this == other); }

std::string MacAddress::GetMacAddress() const {
    unsigned b[6];
    for (unsigned i = 0; i < 6; ++i) b[i] = static_cast<unsigned>((mValue >> (8 * i)) & 0xFF);
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

bool MacAddress::IsValid() const { return mValid; }
unsigned long long MacAddress::GetValue() const { return mValue; }

void MacAddress::SetBytes(const unsigned char bytes[6]) {
    unsigned long long value = 0;
    for (unsigned i = 0; i < 6; ++i) value |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
    mValue = value;
    mValid = true;
}

std::vector<NetworkInterface> NetworkInterfacesInfoImpl::getList() {
    std::vector<NetworkInterface> result;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return result;
    std::unique_ptr<ifaddrs, AddressListFree> addresses(raw);
    UniqueFd querySocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const testing::HardwareAddressQuery query = gHardwareQuery.load();
    for (const ifaddrs* entry = addresses.get(); entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address, a netmask or a name are skipped. After that, only IPv4
        // entries are kept.
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_name == nullptr)
            continue;
        if (entry->ifa_addr->sa_family != AF_INET) continue;
        struct ifreq request;
        std::memset(&request, 0, sizeof request);
        // The request is zeroed first, so copying at most IFNAMSIZ-1 bytes still leaves a
        // terminator on a long name.
        std::strncpy(request.ifr_name, entry->ifa_name, IFNAMSIZ - 1);
        // Interfaces whose hardware query fails are left out. With the default query, a socket
        // that failed to open makes every query fail, and the list comes back empty.
        if (query(querySocket.Get(), &request) != 0) continue;

        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        const in_addr netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
        in_addr broadcast;
        broadcast.s_addr = address.s_addr | ~netmask.s_addr;
        NetworkInterface record;
        record.name = entry->ifa_name;
        record.address.set(Dotted(address));
        record.netmask.set(Dotted(netmask));
        record.broadcast.set(Dotted(broadcast));
        unsigned char hardware[6];
        for (int i = 0; i < 6; ++i) hardware[i] = static_cast<unsigned char>(request.ifr_hwaddr.sa_data[i]);
        record.mac.SetBytes(hardware);
        record.index = static_cast<int>(if_nametoindex(entry->ifa_name));
        result.push_back(record);
    }
    return result;
}

NetworkInterfacesInfo::NetworkInterfacesInfo() : mInterfaces(NetworkInterfacesInfoImpl::getList()) {}

NetworkInterfacesInfo::NetworkInterfacesInfo(const std::vector<NetworkInterface>& list) : mInterfaces(list) {}

std::vector<NetworkInterface> NetworkInterfacesInfo::getList() const { return mInterfaces; }

bool NetworkInterfacesInfo::getInterface(const IP& ip, NetworkInterface& out) const {
    for (const auto& item : mInterfaces) {
        if (item.address == ip) {
            out = item;
            return true;
        }
    }
    return false;
}

std::vector<NetworkInterface> NetworkInterfacesInfo::getInterfacesByIp(const IP& ip) const {
    std::vector<NetworkInterface> result;
    for (const auto& item : mInterfaces) {
        if (item.address == ip) {
            result.push_back(item);
            // The loop stops at the first match, so the result holds at most one interface.
            break;
        }
    }
    return result;
}

std::vector<NetworkInterface> NetworkInterfacesInfo::getInterfaces(const MacAddress& mac) const {
    std::vector<NetworkInterface> result;
    for (const auto& item : mInterfaces) {
        if (item.mac == mac) result.push_back(item);
    }
    return result;
}

// With a MAC, the candidates are the interfaces with that MAC. Otherwise the candidate is the
// interface holding ip.
bool NetworkInterfacesInfo::determineFavouriteInterface(std::string& ip, const std::string& mac) const {
    if (ip.empty() && mac.empty()) return false;
    std::vector<NetworkInterface> candidates;
    if (!mac.empty()) {
        // A mistyped MAC must not match the zero address of loopback or tun.
        const MacAddress wanted(mac);
        // An invalid MAC leaves the candidate list empty, so the function returns false even when
        // ip is given.
        if (wanted.IsValid()) candidates = getInterfaces(wanted);
    } else {
        candidates = getInterfacesByIp(IP(ip));
    }
    if (candidates.empty()) return false;
    // If a candidate already has ip, ip is left unchanged. Otherwise ip is overwritten with the
    // first candidate's address.
    if (!ip.empty()) {
        const IP wanted(ip);
        for (const auto& item : candidates) {
            if (item.address == wanted) return true;
        }
    }
    ip = candidates.front().address.getStdString();
    return true;
}

std::wstring LocalHostName() {
    SocketInit guard;
    char name[1024];
    std::memset(name, 0, sizeof name);
    // The buffer is zeroed and one byte less than its size is passed, so a truncated name is still
    // terminated.
    if (gethostname(name, sizeof name - 1) != 0) return std::wstring();
    return Utilities::convertUtf8ToWideString(name, 0);
}

SocketInit::SocketInit() {}
SocketInit::~SocketInit() {}

}  // namespace network
}  // namespace lodestone
