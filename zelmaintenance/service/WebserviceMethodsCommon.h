#ifndef ZELMAINTENANCE_SERVICE_WEBSERVICEMETHODSCOMMON_H
#define ZELMAINTENANCE_SERVICE_WEBSERVICEMETHODSCOMMON_H

// Helpers shared by the operation bodies of ServiceService.

#include <QString>

#include <string>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenanceH.h"

namespace zelmaintenance {

// Marks the job `job` (if any; an empty key means none) failed with `text`
// and sets a sender (true) or receiver fault with that text. Returns the
// fault code.
int ReportCommandFailure(const JobKey& job, const QString& text, struct soap* soap, bool sender);

// The client's dotted IPv4 address as the server recorded it at accept.
QString RequestClientAddress(const struct soap* soap);

// This machine's host name as UTF-8.
std::string LocalHostNameUtf8();

}  // namespace zelmaintenance

#endif
