// Service information, job status and the listing and deletion of log
// collections.
#include "zelmaintenance/service/WebserviceMethodsCommon.h"
#include "zelmaintenanceServiceService.h"

#include <cctype>

#include <vector>

#include "zelmaintenance/service/AnswerBudget.h"
#include "zelmaintenance/service/CollectionStore.h"
#include "zelmaintenance/SoapHelper.h"
#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/service/WebserviceMethods")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kLineNotDeleted = 314 };

// What a job's SOAP form holds in an answer's context: the element with its
// strings, and each text as UTF-8 (at most three bytes per UTF-16 unit).
unsigned long long AnswerBytes(const CommandStatus& job) {
    const unsigned long long kElement = 512;
    return kElement + 3ULL * static_cast<unsigned long long>(
                                 job.GetCommandId().size() + job.GetClientIp().size() +
                                 job.GetProgressDetails().size() + job.GetErrorDetails().size());
}

// A name that an answer can carry as it is: UTF-8 of characters XML allows.
// A file put into the folder under another name could not be asked for anyway.
bool IsXmlSafeUtf8(const std::string& name) {
    const QString text = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    return text.toUtf8().toStdString() == name && XmlSafe(text) == text;
}

bool EndsWithZipIgnoringCase(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return tail == ".ZIP";
}

}  // namespace

int ServiceService::ServiceFetchInformation(zel__ServiceFetchInformationRequest*,
                                            zel__ServiceFetchInformationResponse& response) {
    response.ServiceVersion = "1.0";
    response.Name = LocalHostNameUtf8();
    response.SoftwareVersion = "1.0.1.16";
    return SOAP_OK;
}

int ServiceService::LogStatus(zel__LogStatusRequest*, zel__LogStatusResponse& response) {
    const QString client = RequestClientAddress(this->soap);
    FilterByClientIp filter(client);
    const CommandStatusListReadPtr table(CommandStatusList::GetInstance());
    // The answer holds a copy of the client's jobs until it is sent: it must
    // fit what answers may hold, or the client hears to try again later.
    unsigned long long bytes = 0;
    for (auto it = table->GetFirstEntry(); it != table->GetLastEntry(); ++it) {
        if (filter(it->second)) bytes += AnswerBytes(*it->second);
    }
    if (!AnswerBudget::Reserve(this->soap, client.toStdString(), bytes)) {
        ZEL_LOG(2, 0, "webservice : request",
                "LogStatus from " + client + " refused: answers being sent hold too much memory", __LINE__,
                "LogStatus");
        soap_receiver_fault(this->soap,
                            "zelmaintenance::ServiceService::LogStatus() too many answers being sent, try "
                            "again later.",
                            nullptr);
        return this->soap->error = 503;
    }
    CommandStatusList2SoapListPointer(&response.Status, this->soap, table, &filter);
    return SOAP_OK;
}

int ServiceService::LogListCollections(zel__LogListCollectionsRequest*,
                                       zel__LogListCollectionsResponse& response) {
    std::vector<std::string> names;
    if (!CollectionStore().List(names)) return SOAP_OK;  // a failed listing is an empty list
    for (const std::string& name : names) {
        if (EndsWithZipIgnoringCase(name) && IsXmlSafeUtf8(name)) response.LogCollection.push_back(name);
    }
    return SOAP_OK;
}

int ServiceService::LogDeleteCollection(zel__LogDeleteCollectionRequest* request,
                                        zel__LogDeleteCollectionResponse&) {
    const std::string forbidden = ForbiddenText(request);
    if (!forbidden.empty()) return RefuseForbiddenText(this->soap, forbidden);
    switch (CollectionStore().Delete(request ? request->LogFileName : std::string())) {
        case CollectionStore::dr_deleted:
        case CollectionStore::dr_missing:  // deleting a missing collection succeeds
            return SOAP_OK;
        case CollectionStore::dr_invalid_name:
            return ReportCommandFailure(
                JobKey(), "zelmaintenance::ServiceService::LogDelete() invalid log collection name.",
                this->soap, true);
        case CollectionStore::dr_not_collection:
            return ReportCommandFailure(
                JobKey(), "zelmaintenance::ServiceService::LogDelete() is not a log collection.", this->soap,
                true);
        case CollectionStore::dr_failed:
            break;
    }
    return ReportCommandFailure(
        JobKey(), "zelmaintenance::ServiceService::LogDelete() could not delete file.", this->soap, false);
}

int ServiceService::LogDeleteAllCollections(zel__LogDeleteAllCollectionsRequest*,
                                            zel__LogDeleteAllCollectionsResponse&) {
    const CollectionStore store;
    std::vector<std::string> names;
    if (!store.List(names)) return SOAP_OK;
    for (const std::string& name : names) {
        if (store.Delete(name) != CollectionStore::dr_deleted) {
            ZEL_LOG(1, 0, "webservice : LogClean",
                    QString("Could not delete file: %1").arg(QString::fromUtf8(store.PathOf(name).c_str())),
                    kLineNotDeleted, "LogDeleteAllCollections");
        }
    }
    return SOAP_OK;
}

}  // namespace zelmaintenance
