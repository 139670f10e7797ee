#ifndef ZELCORE_ZELADDRESS_H
#define ZELCORE_ZELADDRESS_H

#include <string>

namespace ZelCore {

// One TCP endpoint: an IPv4 address in dotted text (groups checked for form
// only, so 999.1.1.1 passes) and a port 0..65535. Every constructor that takes
// text checks it and throws std::invalid_argument, so an existing object always
// holds a checked endpoint.
class ZelAddress {
public:
    // "0.0.0.0", port 0.
    ZelAddress();
    // "tcp:A.B.C.D:port"; the prefix is required.
    explicit ZelAddress(const std::string& url);
    // Address with or without "tcp:", port as decimal text (optional sign;
    // a minus sign is accepted only for the value 0).
    ZelAddress(const std::string& address, const std::string& port);
    // Address without "tcp:", port as a number.
    ZelAddress(const std::string& address, unsigned port);

    // "tcp:" + address + ":" + port.
    std::string GetFullUrl() const;
    // address + ":" + port.
    std::string ToString() const;

    const std::string& GetAddress() const { return mAddress; }
    unsigned GetPort() const { return mPort; }

private:
    std::string mAddress;
    unsigned mPort;
};

}  // namespace ZelCore

#endif
