#ifndef ZELMAINTENANCE_SERVICE_REQUESTJOB_H
#define ZELMAINTENANCE_SERVICE_REQUESTJOB_H

// The job a request carries. The operation that registers it records it on
// the request's context; when the request ends in a SOAP error, the request
// thread fails that job and no other: a client's other jobs change only
// through their own requests.

#include "zelmaintenance/CommandStatus.h"

struct soap;

namespace zelmaintenance {

// Records `job` as the job of the request served on `soap` (kept with the
// context, freed with it). False when it could not be recorded.
bool RecordRequestJob(struct soap* soap, const JobKey& job);

// The job recorded for the request served on `soap`; empty when there is none.
JobKey RequestJob(struct soap* soap);

}  // namespace zelmaintenance

#endif
