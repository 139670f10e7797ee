/*
 * Restores SOAP 1.2 after the base initialisation resets the context's version.
 */
#include "zelmaintenance/service/MaintenanceSoapService.h"

namespace zelmaintenance {

void MaintenanceSoapService::ServiceService_init(soap_mode imode, soap_mode omode) {
    // Saved first because the base call overwrites it; without a context this is 0.
    const short version = soap ? soap->version : 0;
    ServiceService::ServiceService_init(imode, omode);
    if (soap && version == 2) soap->version = 2;
}

}  // namespace zelmaintenance
