#ifndef ZELMAINTENANCE_MAINTENANCESOAPSERVICE_H
#define ZELMAINTENANCE_MAINTENANCESOAPSERVICE_H

// The service object the request threads dispatch through. The operations
// themselves are members of the generated ServiceService (WebserviceMethods*.cpp);
// this subclass only keeps the request's SOAP version: the generated
// dispatcher re-installs the namespace table, which puts the context back to
// SOAP 1.1, so SOAP 1.2 requests would get 1.1-form faults.

#include "zelmaintenanceServiceService.h"

namespace zelmaintenance {

class MaintenanceSoapService : public ServiceService {
public:
    // Does not own ctx.
    explicit MaintenanceSoapService(struct soap* ctx) : ServiceService(ctx) {}

    void ServiceService_init(soap_mode imode, soap_mode omode) override;
};

}  // namespace zelmaintenance

#endif
