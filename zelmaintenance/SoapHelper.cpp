/*
 * Converts between the gSOAP message types and the job and log model. Objects going out are
 * allocated in the caller's soap context and linked into *out, and every text is passed through
 * XmlSafe before it is encoded as UTF-8. When an allocation fails, the function returns early.
 * Incoming job lists pass through CommandStatusList::Add, so its admission rules apply to them.
 */
#include "zelmaintenance/SoapHelper.h"

#include <stdexcept>

#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/SoapHelper")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kLineNoEntryList = 41 };

// Returns null when the context cannot allocate; otherwise the string holds the text, made
// XML-safe and encoded as UTF-8.
std::string* NewSoapString(soap* soap, const QString& text) {
    std::string* s = soap_new_std__string(soap);
    if (s) *s = XmlSafe(text).toUtf8().toStdString();
    return s;
}

// Surrogate code units fall inside this range, so the caller rejects lone ones separately; 0xFFFE
// and 0xFFFF fail here.
bool IsXmlChar(char16_t c) { return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0xFFFE); }

}  // namespace

QString XmlSafe(const QString& text) {
    QString safe;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        // A well-formed pair stays; a lone surrogate reaches the replacement below.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) continue;
        if (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) continue;
        if (IsXmlChar(c.unicode()) && !c.isSurrogate()) continue;
        // Copied only when something must go.
        if (safe.isNull()) safe = text;
        safe[i] = QChar(0xFFFD);
    }
    // A null result means nothing was replaced, so the input is returned as it is.
    return safe.isNull() ? text : safe;
}

LogEntryList SoapListPointer2LogEntryList(const zel__AvailableLogsListType* list) {
    LogEntryList entries;
    if (!list) return entries;
    // An exception stops the loop; the entries built before it are returned and the failure is
    // logged.
    try {
        for (const zel__AvailableLogsType* source : list->Source) {
            if (!source) continue;  // an xsi:nil element carries nothing
            entries.push_back(LogEntry(source->Type, source->StartTime, source->DurationSeconds));
        }
    } catch (const std::exception& e) {
        ZEL_LOG(2, 0, "Maintenance",
                QString("SoapListPointer2LogEntryList() Could not create log entry list from soap. "
                        "Error:\n %1 \n. No Logs for you.")
                    .arg(QString::fromUtf8(e.what())),
                kLineNoEntryList, "SoapListPointer2LogEntryList");
    }
    return entries;
}

void LogEntryList2SoapListPointer(zel__AvailableLogsListType** out, soap* soap, const LogEntryList& entries) {
    // With no entries, *out is left untouched and no empty list element is created.
    if (!out || entries.empty()) return;
    zel__AvailableLogsListType* list = soap_new_zel__AvailableLogsListType(soap);
    if (!list) return;
    for (const LogEntry& entry : entries) {
        zel__AvailableLogsType* source = soap_new_zel__AvailableLogsType(soap);
        // An allocation failure part-way leaves *out unset, so the caller gets no partial list.
        if (!source) return;
        source->Type = entry.GetLogType();
        source->StartTime = entry.GetStartTime();
        source->DurationSeconds = entry.GetDurationSeconds();
        list->Source.push_back(source);
    }
    *out = list;
}

void CommandStatusPtr2SoapCommandStatusPointer(zel__CommandStatusType** out, soap* soap,
                                               boost::shared_ptr<CommandStatus> command) {
    // A command without an id has no SOAP form.
    if (!out || !command || command->GetCommandId().isEmpty()) return;
    zel__CommandStatusType* status = soap_new_zel__CommandStatusType(soap);
    if (!status) return;
    status->CommandID = XmlSafe(command->GetCommandId()).toUtf8().toStdString();
    status->ClientIP = XmlSafe(command->GetClientIp()).toUtf8().toStdString();
    // Out-of-range enums go out as "ct_unknown" and "cs_failed".
    status->CommandType = eCommandTypeToString(command->GetCommandType());
    status->CommandStatus = eCommandStateToString(command->GetCommandState());
    status->ProgressPercent = command->GetProgressPercent();
    status->FinishedPhases = command->GetFinishedPhases();
    const QString progress = command->GetProgressDetails();
    // Empty details become a null pointer, so the element is left out; reading it back gives an
    // empty text.
    status->ProgressDetails = progress.isEmpty() ? nullptr : NewSoapString(soap, progress);
    const QString error = command->GetErrorDetails();
    status->ErrorDetails = error.isEmpty() ? nullptr : NewSoapString(soap, error);
    *out = status;
}

boost::shared_ptr<CommandStatus> SoapCommandStatusPointer2CommandStatusPtr(
    const zel__CommandStatusType* status) {
    if (!status) return boost::shared_ptr<CommandStatus>();
    // Unknown wire texts become ct_unknown and cs_failed; the phase count follows from the type,
    // as the message does not carry it.
    boost::shared_ptr<CommandStatus> command(new CommandStatus(
        QString::fromUtf8(status->CommandID.data(), static_cast<int>(status->CommandID.size())),
        QString::fromUtf8(status->ClientIP.data(), static_cast<int>(status->ClientIP.size())),
        StringToeCommandType(status->CommandType), StringToeCommandState(status->CommandStatus),
        status->FinishedPhases, status->ProgressPercent));
    if (status->ProgressDetails)
        command->SetProgressDetails(QString::fromUtf8(status->ProgressDetails->c_str()));
    if (status->ErrorDetails) command->SetErrorDetails(QString::fromUtf8(status->ErrorDetails->c_str()));
    return command;
}

void SoapListPointer2CommandStatusList(const ZelCore::TWriteLockedPtr<CommandStatusList>& table,
                                       const zel__CommandStatusListType* list) {
    if (!table.get() || !list) return;
    for (const zel__CommandStatusType* status : list->Status) {
        if (!status) continue;
        // The result is ignored: duplicates, empty identifiers and over-long texts are dropped
        // without a word, and each admitted job may push out an older one.
        table->Add(SoapCommandStatusPointer2CommandStatusPtr(status));
    }
}

void CommandStatusList2SoapListPointer(zel__CommandStatusListType** out, soap* soap,
                                       const ZelCore::TReadLockedPtr<CommandStatusList>& table,
                                       FilterCommandStatus* filter) {
    // An empty table leaves *out unset; a non-empty table yields a list, which may stay empty when
    // the filter accepts nothing.
    if (!out || !table.get() || table->IsEmpty()) return;
    zel__CommandStatusListType* list = soap_new_zel__CommandStatusListType(soap);
    if (!list) return;
    *out = list;
    for (auto it = table->GetFirstEntry(); it != table->GetLastEntry(); ++it) {
        // A null filter accepts every job.
        if (filter && !(*filter)(it->second)) continue;
        // A command without an id stays null, which is written as nothing.
        zel__CommandStatusType* status = nullptr;
        CommandStatusPtr2SoapCommandStatusPointer(&status, soap, it->second);
        list->Status.push_back(status);
    }
}

}  // namespace zelmaintenance
