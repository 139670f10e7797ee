#include "libzelconfig/Helper.h"

#include <stdexcept>

#include "libzelconfig/ConfigNetworkCommon.h"
#include "zel_log.h"

namespace ZelConfig {

ZelCore::ZelAddress Helper::ParseUrl(const std::string& url) {
    static const std::string kPlaceholder = "config";
    std::string text = url;
    const std::string::size_type at = url.find(kPlaceholder);
    if (at != std::string::npos) {
        std::string address;
        if (!ConfigNetworkCommon::ObtainUsableNetworkInterface(address)) {
            ZelCore::Log(0, 0, "Networkconf",
                         "ConfigNetworkCommon::ObtainUsableNetworkInterface failed! throwing "
                         "runtime_error...",
                         __FILE__, __LINE__, "ParseUrl");
            throw std::runtime_error(
                "ZelConfig::Helper::ParseUrl: ObtainUsableNetworkInterface failed!");
        }
        text.replace(at, kPlaceholder.size(), address);
    }
    return ZelCore::ZelAddress(text);
}

}  // namespace ZelConfig
