/*
 * Shared helpers for the operation bodies. RequestTexts walks a request's strings in a fixed order
 * and keeps the first XML-forbidden character it finds; each ForbiddenText overload feeds it one
 * request type, and RefuseForbiddenText turns a non-empty result into a sender fault.
 * ReportCommandFailure marks a registered job failed in the shared status table and raises the
 * fault. PeerAddress gives the client address in the dotted IPv4 form that jobs record.
 */
#include "zelmaintenance/service/WebserviceMethodsCommon.h"

#include <strings.h>

#include <cstring>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/SoapHelper.h"
#include "zelmaintenance/service/XmlCharacters.h"
#include "libzellog/source/zel_log.h"
#include "lodestone/Network.h"
#include "lodestone/Utilities.h"

ZEL_LOG_SOURCE("zelmaintenance/service/WebserviceMethodsCommon")

namespace zelmaintenance {

namespace {

// A request's texts with the names of their elements.
class RequestTexts {
public:
    // Only the first problem is kept: once mWhy is set, later texts are not even checked, so the
    // element named is the earliest one in call order. Returning *this lets the calls chain.
    RequestTexts& Add(const char* name, const std::string& text) {
        if (mWhy.empty()) {
            const std::string why = ForbiddenCharacter(text);
            if (!why.empty()) mWhy = why + " in " + name + ", which XML does not allow";
        }
        return *this;
    }
    // A null status adds nothing. The two optional fields are checked only when present.
    RequestTexts& Add(const zel__CommandStatusType* status) {
        if (!status) return *this;
        Add("CommandID", status->CommandID).Add("ClientIP", status->ClientIP);
        Add("CommandType", status->CommandType).Add("CommandStatus", status->CommandStatus);
        if (status->ProgressDetails) Add("ProgressDetails", *status->ProgressDetails);
        if (status->ErrorDetails) Add("ErrorDetails", *status->ErrorDetails);
        return *this;
    }
    // Null sources and null entries in the list are skipped, so only the entries that exist are
    // checked.
    RequestTexts& Add(const zel__AvailableLogsListType* sources) {
        if (!sources) return *this;
        for (const zel__AvailableLogsType* source : sources->Source) {
            if (source) Add("Type", source->Type).Add("StartTime", source->StartTime);
        }
        return *this;
    }
    const std::string& Why() const { return mWhy; }

private:
    std::string mWhy;
};

}  // namespace

std::string ForbiddenText(const zel__LogCreateCollectionRequest* request) {
    // Sources are added before Status, so a bad character in both is reported for the source
    // element.
    return request ? RequestTexts().Add(request->Sources).Add(request->Status).Why() : std::string();
}

std::string ForbiddenText(const zel__LogCreateAndFetchCollectionRequest* request) {
    if (!request) return std::string();
    return RequestTexts()
        .Add(request->Sources)
        .Add("LogFilePath", request->LogFilePath)
        .Add(request->Status)
        .Why();
}

std::string ForbiddenText(const zel__LogFetchCollectionRequest* request) {
    if (!request) return std::string();
    return RequestTexts()
        .Add("ClientPath", request->ClientPath)
        .Add("LogFileName", request->LogFileName)
        .Add(request->Status)
        .Why();
}

std::string ForbiddenText(const zel__LogDeleteCollectionRequest* request) {
    return request ? RequestTexts().Add("LogFileName", request->LogFileName).Why() : std::string();
}

int RefuseForbiddenText(struct soap* soap, const std::string& why) {
    ZEL_LOG(2, 0, "webservice : request", "Request refused: " + why, __LINE__, "RefuseForbiddenText");
    const std::string text = "The request is not a SOAP message that can be read: " + why + ".";
    return soap_sender_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
}

int ReportCommandFailure(const JobKey& job, const QString& text, struct soap* soap, bool sender) {
    CommandStatusListWritePtr table(CommandStatusList::GetInstance());
    // The table's write lock is held across the lookup and both updates. An empty key skips the
    // lookup entirely, and a key the table does not hold changes nothing, but the fault is raised
    // either way.
    if (const CommandStatusPtr command = job.IsEmpty() ? CommandStatusPtr() : table->Find(job)) {
        command->SetCommandState(cs_failed);
        command->SetErrorDetails(text);
    }
    // The text goes through XmlSafe so the fault itself stays readable XML. soap_strdup copies it
    // into the soap context's memory, so it outlives this function.
    char* message = soap_strdup(soap, XmlSafe(text).toUtf8().constData());
    return sender ? soap_sender_fault(soap, message, nullptr) : soap_receiver_fault(soap, message, nullptr);
}

std::string PeerAddress(const struct soap* soap) {
    if (!soap) return std::string();
    const char* host = soap->host;
    static const char kMapped[] = "::ffff:";
    if (strncasecmp(host, kMapped, sizeof(kMapped) - 1) == 0 && std::strchr(host + sizeof(kMapped) - 1, '.'))
        host += sizeof(kMapped) - 1;
    return std::string(host);
}

QString RequestClientAddress(const struct soap* soap) {
    // Converted byte for byte through Latin-1.
    return QString::fromLatin1(PeerAddress(soap).c_str());
}

std::string LocalHostNameUtf8() {
    return lodestone::Utilities::convertWideToUtf8String(lodestone::network::LocalHostName());
}

}  // namespace zelmaintenance
