#ifndef LODESTONE_HOSTADDRESS_H
#define LODESTONE_HOSTADDRESS_H

#include <string>

struct sockaddr;

namespace lodestone {
namespace network {

struct Protocol {
    enum eProtocol { invalid = 0, tcp = 1, udp = 2, sdp = 3, vmci = 4 };
    static std::string ToStdString(eProtocol protocol);
    static eProtocol FromStdString(const std::string& text);  // exact, case-sensitive
};

struct IPv4 {
    unsigned char bytes[4];
};
struct IPv6 {
    unsigned char bytes[16];
};

// A socket address (IPv4, IPv6 or VMCI) with a port in host order; the
// address bytes are in network order.
class HostAddress {
public:
    HostAddress();
    HostAddress(const IPv4& address, unsigned short port);
    HostAddress(const IPv6& address, unsigned short port);
    // context != 0 makes a VMCI address whose family comes from the VMCI device
    // (0xFFFF when there is none); else the dotted text is read.
    HostAddress(const std::string& text, unsigned short port, unsigned int context);
    HostAddress(const HostAddress& other);
    HostAddress(const HostAddress& other, unsigned short port);
    HostAddress& operator=(const HostAddress& other);

    // Fills kind, address and port from sa; family, vmci and context stay.
    static bool CreateFromPosix(HostAddress& out, const sockaddr* sa, int length);
    // The first IPv4 result (else the first result); tcp, udp or invalid only.
    static bool ResolveName(HostAddress& out, const std::wstring& name, unsigned short port,
                            Protocol::eProtocol protocol);

    std::string IpToStdString() const;  // "" unless IPv4
    unsigned int IPv4ToUInt() const;
    bool IsEmpty() const;
    bool HasSameIp(const HostAddress& other) const;
    bool operator==(const HostAddress& other) const;

    unsigned char Kind() const { return mKind; }  // 0 IPv4, 1 IPv6
    unsigned short Family() const { return mFamily; }
    bool IsVmci() const { return mVmci; }
    unsigned int Context() const { return mContext; }
    unsigned short Port() const { return mPort; }
    const unsigned char* Address() const { return mAddress; }

private:
    unsigned char mKind;
    unsigned short mFamily;
    bool mVmci;
    unsigned int mContext;
    unsigned short mPort;
    unsigned char mAddress[16];
};

}  // namespace network
}  // namespace lodestone

#endif
