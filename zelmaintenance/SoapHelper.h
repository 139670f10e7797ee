#ifndef ZELMAINTENANCE_SOAPHELPER_H
#define ZELMAINTENANCE_SOAPHELPER_H

// Conversions between the service's own types and the generated SOAP types.
// Everything made on the SOAP side lives in the given context and is freed
// with it; null elements of incoming lists are skipped.

#include <boost/shared_ptr.hpp>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/service/LogSourceAggregator.h"
#include "zelmaintenanceH.h"

namespace zelmaintenance {

// `text` with every character that XML 1.0 does not allow (control
// characters, unpaired surrogates, U+FFFE, U+FFFF) replaced by U+FFFD, so
// that an answer carrying it stays well-formed (a file name can hold any of
// them, and texts of the service's own carry file names).
QString XmlSafe(const QString& text);

// Entries of a SOAP list; an entry that cannot be built (empty Type) ends the
// conversion with a warning and the entries so far are returned.
LogEntryList SoapListPointer2LogEntryList(const zel__AvailableLogsListType* list);

// *out stays untouched for an empty list.
void LogEntryList2SoapListPointer(zel__AvailableLogsListType** out, soap* soap, const LogEntryList& entries);

// *out stays untouched for an empty pointer or an empty command id.
void CommandStatusPtr2SoapCommandStatusPointer(zel__CommandStatusType** out, soap* soap,
                                               boost::shared_ptr<CommandStatus> command);

// An empty pointer for a null status. Texts are read as UTF-8.
boost::shared_ptr<CommandStatus> SoapCommandStatusPointer2CommandStatusPtr(
    const zel__CommandStatusType* status);

// Adds each status of the list to the table (existing keys keep their command).
void SoapListPointer2CommandStatusList(const ZelCore::TWriteLockedPtr<CommandStatusList>& table,
                                       const zel__CommandStatusListType* list);

// The table's commands accepted by `filter` (all when null), in the table's
// order. *out stays untouched (null, sent as nil) when the table is empty.
void CommandStatusList2SoapListPointer(zel__CommandStatusListType** out, soap* soap,
                                       const ZelCore::TReadLockedPtr<CommandStatusList>& table,
                                       FilterCommandStatus* filter);

}  // namespace zelmaintenance

#endif
