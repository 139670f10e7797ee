#ifndef LIBZELCONFIG_HELPER_H
#define LIBZELCONFIG_HELPER_H

#include <string>

#include "zelcore/ZelAddress.h"

namespace ZelConfig {

class Helper {
public:
    // "tcp:A.B.C.D:port" to an address; the first "config" in the text is
    // replaced by the usable address from Network.conf first (only then is the
    // file read). Throws std::runtime_error when that address cannot be
    // obtained, and ZelAddress's std::invalid_argument for a bad text.
    static ZelCore::ZelAddress ParseUrl(const std::string& url);
};

}  // namespace ZelConfig

#endif
