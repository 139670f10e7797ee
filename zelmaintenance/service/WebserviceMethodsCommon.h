#ifndef ZELMAINTENANCE_SERVICE_WEBSERVICEMETHODSCOMMON_H
#define ZELMAINTENANCE_SERVICE_WEBSERVICEMETHODSCOMMON_H

// Helpers shared by the operation bodies of ServiceService.

#include <QString>

#include <string>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenanceH.h"

namespace zelmaintenance {

// Marks the job `commandId` (if any; "" means none) failed with `text` and
// sets a sender (true) or receiver fault with that text. Returns the fault code.
int ReportCommandFailure(const QString& commandId, const QString& text, struct soap* soap, bool sender);

// The client's dotted IPv4 address as the server recorded it at accept.
QString RequestClientAddress(const struct soap* soap);

// Jobs are named and described by clients and kept in memory: the table holds
// at most kMaxJobs of them, each with at most kMaxJobTextLength characters of
// client text (identifier and details).
// A client's jobs can stay "running" for ever (it chooses their phases), so
// one client address holds at most kMaxJobsPerClient of them.
const size_t kMaxJobs = 10000;
const size_t kMaxJobsPerClient = 1000;
const int kMaxJobTextLength = 4096;

// Adds `job` to `table` (caller holds the write lock). A job with too much
// text is refused. When the job's client address already holds `perClient`
// jobs, its oldest go first. A table holding `limit` jobs then drops its ended
// ones (failed, canceled, finished, disconnected); still full, it refuses the
// job. True when the job's identifier is in the table afterwards (an
// identifier already known keeps its stored job).
bool AdmitJob(CommandStatusList& table, const CommandStatusPtr& job, size_t limit = kMaxJobs,
              size_t perClient = kMaxJobsPerClient);

// This machine's host name as UTF-8.
std::string LocalHostNameUtf8();

}  // namespace zelmaintenance

#endif
