// A loadable object that uses the network classes without linking lodestone:
// it only loads when the program exports them, as libbeacon needs.
#include "lodestone/Network.h"

#include <string>

extern "C" int ExportedNetworkUserCount(const char* address) {
    const lodestone::network::IP wanted{std::string(address)};
    const lodestone::network::NetworkInterfacesInfo info;
    int matches = 0;
    for (const auto& item : info.getList()) {
        if (item.address == wanted && std::string(item.address.getChar()) == address) ++matches;
    }
    return matches;
}
