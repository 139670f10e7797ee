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
// fault code. Jobs are keyed by client address and identifier, so the job
// is named by its key rather than by its identifier alone.
int ReportCommandFailure(const JobKey& job, const QString& text, struct soap* soap, bool sender);

// The client's address of a connection as dotted IPv4 text (the form jobs
// record), also when the runtime reported it as an IPv4-mapped IPv6 address.
std::string PeerAddress(const struct soap* soap);
// The same as a QString.
QString RequestClientAddress(const struct soap* soap);

// This machine's host name as UTF-8.
std::string LocalHostNameUtf8();

// Why a request's texts, as the runtime decoded them, cannot be taken in: the
// first character XML forbids, named with the element that holds it (such a
// text stored would make every answer that carries it unreadable). Empty
// when there is none.
std::string ForbiddenText(const zel__LogCreateCollectionRequest* request);
std::string ForbiddenText(const zel__LogCreateAndFetchCollectionRequest* request);
std::string ForbiddenText(const zel__LogFetchCollectionRequest* request);
std::string ForbiddenText(const zel__LogDeleteCollectionRequest* request);

// Refuses the request for `why` (ForbiddenText) with a sender fault, before
// anything of it is registered. Returns the fault code.
int RefuseForbiddenText(struct soap* soap, const std::string& why);

}  // namespace zelmaintenance

#endif
