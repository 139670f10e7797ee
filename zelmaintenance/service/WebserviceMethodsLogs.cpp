// Log listing and the building and delivery of log collections.
#include "zelmaintenance/service/WebserviceMethodsCommon.h"
#include "zelmaintenanceServiceService.h"

#include "zelmaintenance/service/CollectionStore.h"
#include "zelmaintenance/service/LogFileAggregator.h"
#include "zelmaintenance/service/LogSourceAggregator.h"
#include "zelmaintenance/service/RequestJob.h"
#include "zelmaintenance/SoapHelper.h"
#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"
#include "zelcore/LogQString.h"

// The operations' records are known as those of the web-service methods.
ZEL_LOG_SOURCE("zelmaintenance/service/WebserviceMethods")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int {
    // Passed as ZEL_LOG's line argument in place of __LINE__, so these records keep their numbers
    // however this file's code moves.
    kLineGatherNoSources = 85,
    kLineGatherNoSource = 110,
    kLineGatherFailed = 146,
    kLineCollectNoSources = 169,
    kLineCollectFailed = 185,
    kLineFetchNoSource = 253,
    kLineFetchNotFound = 284,
};

// Registers the request's job when it carries one with an id, and records it
// as the request's job. Returns its key (empty when there is no job).
JobKey RegisterJob(struct soap* soap, const zel__CommandStatusType* status) {
    // A null status, or one without a command id, yields no job and an empty key.
    const CommandStatusPtr command = SoapCommandStatusPointer2CommandStatusPtr(status);
    if (!command || command->GetCommandId().isEmpty()) return JobKey();
    // The client address is set before GetKey because the key is made of address and id. Two
    // clients using the same id therefore get separate jobs.
    command->SetClientIp(RequestClientAddress(soap));
    command->SetCommandState(cs_running);
    const JobKey job = command->GetKey();
    bool held;
    {
        CommandStatusListWritePtr table(CommandStatusList::GetInstance());
        // A key already known at this address keeps its stored job, to which
        // this request reports.
        table->Add(command);
        // Add may keep an already stored job or refuse this one. Asking Contains under the same
        // lock tells whether the key is held either way. The lock is released before logging and
        // recording.
        held = table->Contains(job);
    }
    if (!held) {
        // Refused: the request runs without a job.
        ZEL_LOG(2, 0, "webservice : request", "Job not registered: the job's texts are too long.", __LINE__,
                "RegisterJob");
        return JobKey();
    }
    RecordRequestJob(soap, job);
    return job;
}

// The SOAP_IO mask selects the output mode bits; only the chunked mode counts.
bool OutputIsChunked(const struct soap* soap) { return (soap->omode & SOAP_IO) == SOAP_IO_CHUNK; }

bool HasSources(const zel__AvailableLogsListType* sources) {
    // A list whose entries are all null counts as having no sources.
    if (!sources) return false;
    for (const zel__AvailableLogsType* s : sources->Source) {
        if (s) return true;
    }
    return false;
}

enum eAttachResult { ar_ok, ar_no_source, ar_not_chunked, ar_destination_too_long, ar_busy };

// The destination travels in a DIME option, whose length field has 16 bits.
bool DestinationFits(const std::string& destination) {
    return destination.size() <= zelwsstreaming::kMaxDimeOptionLength;
}

int RefuseLongDestination(struct soap* soap, const JobKey& job, const QString& operation) {
    // DIME output is cleared first, so the fault goes out as a plain SOAP message without an
    // attachment.
    soap_clr_dime(soap);
    return ReportCommandFailure(
        job, "zelmaintenance::ServiceService::" + operation + "() client path too long.", soap, true);
}

// Hands the archive at `path` to the DIME machinery as the response's LogFile.
eAttachResult AttachArchive(struct soap* soap, xsd__base64Binary*& logFile, const std::string& path,
                            const JobKey& job, const std::string& destination) {
    // A size of zero or less is treated as no source, so an empty archive is never attached.
    const long long size = CollectionFileSize(path);
    if (size <= 0) return ar_no_source;
    // The job's command id, converted to UTF-8, and the client address travel with the stream. Any
    // result not listed below falls to ar_no_source.
    switch (zelwsstreaming::AttachFileForStreaming(soap, logFile, path, job.commandId.toUtf8().toStdString(),
                                                   static_cast<unsigned long long>(size), destination,
                                                   RequestClientAddress(soap).toStdString())) {
        case zelwsstreaming::eAttachResult::ok:
            return ar_ok;
        case zelwsstreaming::eAttachResult::not_chunked:
            return ar_not_chunked;
        case zelwsstreaming::eAttachResult::option_too_long:
            return ar_destination_too_long;
        case zelwsstreaming::eAttachResult::busy:
            return ar_busy;
        default:
            return ar_no_source;
    }
}

// Attaches the archive at `path` as the response's LogFile. On failure DIME
// output is off (AttachFileForStreaming sees to that) and the job fails with
// the texts of `operation` ("LogGather", "LogFetch"); `line` and `function`
// are the log record's.
int AttachArchiveOrFail(struct soap* soap, xsd__base64Binary*& logFile, const std::string& path,
                        const JobKey& job, const std::string& destination, const QString& operation, int line,
                        const char* function) {
    // For example, operation "LogFetch" gives the prefix
    // "zelmaintenance::ServiceService::LogFetch()".
    const QString prefix = "zelmaintenance::ServiceService::" + operation + "()";
    switch (AttachArchive(soap, logFile, path, job, destination)) {
        case ar_ok:
            return SOAP_OK;
        case ar_destination_too_long:
            // A destination that is too long or missing chunking is the client's doing and gives a
            // sender fault. A file that cannot be opened or too many downloads give receiver
            // faults.
            return RefuseLongDestination(soap, job, operation);
        case ar_no_source:
            ZEL_LOG(5, 0, "maintenance",
                    prefix +
                        " - could not allocate "
                        "zelwsstreaming::WebServiceStreamIoWrapperSource()",
                    line, function);
            return ReportCommandFailure(job, prefix + " could not open gathered logfile for reading.", soap,
                                        false);
        case ar_busy:
            return ReportCommandFailure(job, prefix + " too many downloads at once, try again later.", soap,
                                        false);
        case ar_not_chunked:
        default:
            return ReportCommandFailure(job, prefix + " we enforce chunking IO.", soap, true);
    }
}

}  // namespace

int ServiceService::LogList(zel__LogListRequest*, zel__LogListResponse& response) {
    // A fresh aggregator gathers the sources on every call. The list is allocated in the soap
    // context.
    LogSourceAggregator aggregator;
    aggregator.AggregateLogs();
    response.Sources = aggregator.GenerateSoapManagedList(this->soap);
    return SOAP_OK;
}

int ServiceService::LogCreateCollection(zel__LogCreateCollectionRequest* request,
                                        zel__LogCreateCollectionResponse&) {
    const std::string forbidden = ForbiddenText(request);
    if (!forbidden.empty()) return RefuseForbiddenText(this->soap, forbidden);
    // The job is registered only after the forbidden-text check, so a refused request leaves no
    // job behind. Every failure after this point marks the job failed.
    const JobKey job = RegisterJob(this->soap, request ? request->Status : nullptr);
    if (!request || !HasSources(request->Sources)) {
        const QString text("zelmaintenance::ServiceService::LogCollect no logs for gathering provided");
        ZEL_LOG(1, 0, "webservice : LogCollect", text, kLineCollectNoSources, "LogCreateCollection");
        return ReportCommandFailure(job, text, this->soap, true);
    }
    // The collection name is derived from the host name. The aggregator gets the job's command id
    // and the client address.
    const QString name = QString::fromUtf8(NewCollectionName(LocalHostNameUtf8()).c_str());
    LogFileAggregator aggregator(SoapListPointer2LogEntryList(request->Sources), name, job.commandId,
                                 RequestClientAddress(this->soap));
    QString error;
    // An aggregator failure without its own text gets a generic one.
    if (!aggregator.ProcessLogEntries(error)) {
        if (error.isEmpty())
            error = "zelmaintenance::ServiceService::LogCollect() - could not create requested logfile";
        ZEL_LOG(5, 0, "maintenance", error, kLineCollectFailed, "LogCreateCollection");
        return ReportCommandFailure(job, error, this->soap, false);
    }
    return SOAP_OK;
}

int ServiceService::LogCreateAndFetchCollection(zel__LogCreateAndFetchCollectionRequest* request,
                                                zel__LogCreateAndFetchCollectionResponse& response) {
    const std::string forbidden = ForbiddenText(request);
    if (!forbidden.empty()) return RefuseForbiddenText(this->soap, forbidden);
    const JobKey job = RegisterJob(this->soap, request ? request->Status : nullptr);
    if (!request || !HasSources(request->Sources)) {
        const QString text("zelmaintenance::ServiceService::LogGather no logs for gathering provided");
        ZEL_LOG(1, 0, "webservice : LogGather", text, kLineGatherNoSources, "LogCreateAndFetchCollection");
        return ReportCommandFailure(job, text, this->soap, true);
    }
    // Checked before building: without chunking the archive could not be sent.
    if (!OutputIsChunked(this->soap)) {
        return ReportCommandFailure(
            job, "zelmaintenance::ServiceService::LogGather() we enforce chunking IO.", this->soap, true);
    }
    const std::string requestedName = NewCollectionName(LocalHostNameUtf8());
    // Checked before building: such a destination could never be sent.
    if (!DestinationFits(ClientDestination(request->LogFilePath, requestedName)))
        return RefuseLongDestination(this->soap, job, "LogGather");
    LogFileAggregator aggregator(SoapListPointer2LogEntryList(request->Sources),
                                 QString::fromUtf8(requestedName.c_str()), job.commandId,
                                 RequestClientAddress(this->soap));
    QString error;
    StoredCollection stored;
    // On success, stored receives the path and name under which the archive was kept. These,
    // rather than requestedName, are what get attached.
    if (!aggregator.ProcessLogEntries(error, &stored)) {
        // Any DIME output is dropped so the fault is sent plain.
        soap_clr_dime(this->soap);
        if (error.isEmpty())
            error = "zelmaintenance::ServiceService::LogGather() - could not create requested logfile";
        ZEL_LOG(5, 0, "maintenance", error, kLineGatherFailed, "LogCreateAndFetchCollection");
        return ReportCommandFailure(job, error, this->soap, false);
    }
    return AttachArchiveOrFail(this->soap, response.LogFile, stored.path, job,
                               ClientDestination(request->LogFilePath, stored.name), "LogGather",
                               kLineGatherNoSource, "LogCreateAndFetchCollection");
}

int ServiceService::LogFetchCollection(zel__LogFetchCollectionRequest* request,
                                       zel__LogFetchCollectionResponse& response) {
    const std::string forbidden = ForbiddenText(request);
    if (!forbidden.empty()) return RefuseForbiddenText(this->soap, forbidden);
    const JobKey job = RegisterJob(this->soap, request ? request->Status : nullptr);
    // A null request goes through the name check with an empty name.
    const std::string name = request ? request->LogFileName : std::string();
    if (!IsBareCollectionName(name)) {
        soap_clr_dime(this->soap);
        return ReportCommandFailure(
            job, "zelmaintenance::ServiceService::LogFetch() invalid log collection name.", this->soap, true);
    }
    if (!DestinationFits(ClientDestination(request->ClientPath, name)))
        return RefuseLongDestination(this->soap, job, "LogFetch");
    const std::string path = CollectionStore().PathOf(name);
    // Only a regular file is streamed. Any other kind at that path is reported as not found, with
    // a receiver fault.
    if (CollectionFileKind(path) != cfk_regular) {
        soap_clr_dime(this->soap);
        ZEL_LOG(5, 0, "maintenance",
                "zelmaintenance::ServiceService::LogFetch() - could not find requested logfile for "
                "streaming.",
                kLineFetchNotFound, "LogFetchCollection");
        return ReportCommandFailure(
            job, "zelmaintenance::ServiceService::LogFetch() could not find requested logfile.", this->soap,
            false);
    }
    // The destination is built the same way as the one checked above, so it fits the DIME option.
    return AttachArchiveOrFail(this->soap, response.LogFile, path, job,
                               ClientDestination(request->ClientPath, name), "LogFetch", kLineFetchNoSource,
                               "LogFetchCollection");
}

}  // namespace zelmaintenance
