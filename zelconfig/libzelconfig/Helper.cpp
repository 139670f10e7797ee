/*
 * Turns a URL text into a ZelCore::ZelAddress, first putting the usable local address in place of
 * a "config" placeholder. Only the placeholder triggers a read of Network.conf through
 * ConfigNetworkCommon. A failure there is logged and raised as std::runtime_error.
 */
#include "zelconfig/libzelconfig/Helper.h"

#include <stdexcept>

#include "zelconfig/libzelconfig/ConfigNetworkCommon.h"
#include "libzellog/source/zel_log.h"

// ParseUrl's record is known as one of the network section's.
ZEL_LOG_SOURCE("zelconfig/libzelconfig/ConfigNetworkCommon")

namespace ZelConfig {

namespace {
// The log's published positions of this file's records.
enum PublishedLine : int { kParseUrlFailedLine = 37 };
}  // namespace

ZelCore::ZelAddress Helper::ParseUrl(const std::string& url) {
    static const std::string kPlaceholder = "config";
    std::string text = url;
    // The search runs on url, but text is an identical copy, so the offset is valid for text as
    // well.
    const std::string::size_type at = url.find(kPlaceholder);
    if (at != std::string::npos) {
        std::string address;
        if (!ConfigNetworkCommon::ObtainUsableNetworkInterface(address)) {
            ZEL_LOG(0, 0, "Networkconf",
                    "ConfigNetworkCommon::ObtainUsableNetworkInterface failed! throwing "
                    "runtime_error...",
                    kParseUrlFailedLine, "ParseUrl");
            throw std::runtime_error("ZelConfig::Helper::ParseUrl: ObtainUsableNetworkInterface failed!");
        }
        text.replace(at, kPlaceholder.size(), address);
    }
    return ZelCore::ZelAddress(text);
}

}  // namespace ZelConfig
