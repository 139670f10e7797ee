/*
 * Parses and checks TCP endpoints in text form. Each of the three text constructors matches its
 * input against one whole-text regex, then range-checks the port and throws std::invalid_argument.
 * The message is a fixed prefix followed by the rejected input. The two output methods rebuild the
 * text from the stored address and the port number.
 */
#include "zelcore/ZelAddress.h"

#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

namespace ZelCore {

namespace {

const char kBadFormat[] = "Not a valid ZelAddress (bad format): ";
const char kBadAddress[] = "Not a valid ZelAddress (bad address): ";
const char kBadPort[] = "Not a valid ZelAddress (bad port): ";
// The highest port any constructor accepts; 0 is allowed.
const unsigned kMaxPort = 65535;

// Whole-text patterns: regex_match only, since with regex_search "^" and "$"
// would also match at embedded newlines.
const boost::regex& UrlPattern() {
    static const boost::regex re("^tcp:(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}):(\\d{1,5})$");
    return re;
}

const boost::regex& OptionalPrefixPattern() {
    // Group 2 is the address without the optional prefix, and no port may follow.
    static const boost::regex re("^(tcp:)?(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})$");
    return re;
}

const boost::regex& PlainAddressPattern() {
    static const boost::regex re("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})$");
    return re;
}

}  // namespace

ZelAddress::ZelAddress() : mAddress("0.0.0.0"), mPort(0) {}

ZelAddress::ZelAddress(const std::string& url) : mPort(0) {
    boost::smatch m;
    // An empty url gives a message that is only the prefix.
    if (!boost::regex_match(url, m, UrlPattern())) throw std::invalid_argument(kBadFormat + url);
    mAddress = m[1].str();
    // At most five digits, so this cannot overflow.
    const unsigned long port = std::stoul(m[2].str());
    if (port > kMaxPort) throw std::invalid_argument(kBadPort + url);
    mPort = static_cast<unsigned>(port);
}

ZelAddress::ZelAddress(const std::string& address, const std::string& port) : mPort(0) {
    boost::smatch m;
    // The address is checked before the port, so when both are wrong the address is the one
    // reported.
    if (!boost::regex_match(address, m, OptionalPrefixPattern()))
        throw std::invalid_argument(kBadAddress + address);
    mAddress = m[2].str();
    unsigned value = 0;
    // Fails on empty text, surrounding blanks, trailing characters, hex or exponent forms, and
    // values past the unsigned range such as "4294967296".
    if (!boost::conversion::try_lexical_convert(port, value)) throw std::invalid_argument(kBadPort + port);
    // The conversion negates modulo 2^32, so "-4294967215" would come out as
    // 81: a negative text is only taken when it means 0.
    if (port.find('-') != std::string::npos && value != 0) throw std::invalid_argument(kBadPort + port);
    if (value > kMaxPort) throw std::invalid_argument(kBadPort + port);
    mPort = value;
}

// mAddress is filled before the checks, but a throw discards the object, so no unchecked value is
// ever seen.
ZelAddress::ZelAddress(const std::string& address, unsigned port) : mAddress(address), mPort(port) {
    if (!boost::regex_match(address, PlainAddressPattern()))
        throw std::invalid_argument(kBadAddress + address);
    if (port > kMaxPort) throw std::invalid_argument(kBadPort + std::to_string(port));
}

std::string ZelAddress::GetFullUrl() const { return "tcp:" + ToString(); }

// std::to_string drops leading zeros: a port parsed from "00080" prints as 80.
std::string ZelAddress::ToString() const { return mAddress + ":" + std::to_string(mPort); }

}  // namespace ZelCore
