#include "zelmaintenance/service/MaintenanceSoapService.h"

#include <cstring>

namespace zelmaintenance {

void MaintenanceSoapService::ServiceService_init(soap_mode imode, soap_mode omode) {
    const short version = soap ? soap->version : 0;
    ServiceService::ServiceService_init(imode, omode);
    if (soap && version == 2) soap->version = 2;
}

std::string PeerAddress(const struct soap* ctx) {
    if (!ctx) return std::string();
    const char* host = ctx->host;
    static const char kMapped[] = "::ffff:";
    if (strncasecmp(host, kMapped, sizeof(kMapped) - 1) == 0 &&
        std::strchr(host + sizeof(kMapped) - 1, '.')) {
        host += sizeof(kMapped) - 1;
    }
    return std::string(host);
}

}  // namespace zelmaintenance
