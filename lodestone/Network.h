#ifndef LODESTONE_NETWORK_H
#define LODESTONE_NETWORK_H

#include <string>
#include <vector>

struct ifreq;

// The machine's IPv4 view. caretakerd exports these classes and libbeacon binds
// them from the program by name: keep them out of line and visible.
namespace lodestone {
namespace network {

// An address held as text (not validated) with an IPv4 flag (no ":" in it).
class IP {
public:
    IP();
    IP(const std::string& text);
    IP(const char* text);  // text must not be null
    IP(const std::wstring& text);

    void set(const char* text);
    void set(const std::string& text);
    void set(const std::wstring& text);
    void cleanIP();

    const char* getChar() const;
    std::string getStdString() const;
    std::wstring getStdWString() const;
    bool isV4() const;

    // Flag and text byte for byte: "010.0.0.1" differs from "10.0.0.1".
    bool operator==(const IP& other) const;
    bool operator!=(const IP& other) const;

    // IPv4 (i < 4): byte i of the address as a number, lowest byte first
    // (byte 3 of 192.168.1.20 is 192); otherwise byte i of the IPv6 address.
    // 0 when the text does not parse for the family.
    unsigned getNetworkByte(unsigned i) const;

private:
    bool mIsV4;
    std::string mText;
};

// Six bytes in the low bytes of a 64-bit value, the first byte lowest.
class MacAddress {
public:
    MacAddress();
    explicit MacAddress(const std::string& text);

    // Exactly six hexadecimal pairs, any separators; else false and the value
    // stays as it was.
    bool SetMacAddress(const std::string& text);
    bool operator==(const MacAddress& other) const;  // values only
    bool operator!=(const MacAddress& other) const;
    std::string GetMacAddress() const;  // "AA:BB:CC:DD:EE:FF"
    bool IsValid() const;
    unsigned long long GetValue() const;
    void SetBytes(const unsigned char bytes[6]);

private:
    bool mValid;
    unsigned long long mValue;
};

// One IPv4 address of one interface.
struct NetworkInterface {
    std::string name;
    IP address;
    IP netmask;
    IP broadcast;  // address | ~netmask
    MacAddress mac;
    int index = 0;
};

class NetworkInterfacesInfoImpl {
public:
    // One record per IPv4 address of an interface whose hardware-address query
    // succeeds (loopback included), in the system's order.
    static std::vector<NetworkInterface> getList();
};

// The interface list, read once when built; build a new one for fresh data.
class NetworkInterfacesInfo {
public:
    NetworkInterfacesInfo();
    explicit NetworkInterfacesInfo(const std::vector<NetworkInterface>& list);

    std::vector<NetworkInterface> getList() const;
    bool getInterface(const IP& ip, NetworkInterface& out) const;
    std::vector<NetworkInterface> getInterfacesByIp(const IP& ip) const;  // the first match only
    std::vector<NetworkInterface> getInterfaces(const MacAddress& mac) const;

    // Picks the address to use: with a MAC, among that hardware's addresses
    // (ip kept when it is one of them, else the first); without, ip itself if
    // some interface has it. A MAC that does not parse matches nothing.
    bool determineFavouriteInterface(std::string& ip, const std::string& mac) const;

private:
    std::vector<NetworkInterface> mInterfaces;
};

// The host name decoded as UTF-8; "" on failure.
std::wstring LocalHostName();

// Wraps socket calls; nothing to set up on this platform.
class SocketInit {
public:
    SocketInit();
    ~SocketInit();
};

}  // namespace network

namespace testing {
// Replaces the SIOCGIFHWADDR query of the interface list (null restores it).
using HardwareAddressQuery = int (*)(int socket, struct ifreq* request);
HardwareAddressQuery SetHardwareAddressQueryForTests(HardwareAddressQuery query);
}  // namespace testing

}  // namespace lodestone

#endif
