#include "zelmaintenance/service/WebserviceMethodsCommon.h"

#include <strings.h>

#include <cstring>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/SoapHelper.h"
#include "lodestone/Network.h"
#include "lodestone/Utilities.h"

namespace zelmaintenance {

int ReportCommandFailure(const JobKey& job, const QString& text, struct soap* soap, bool sender) {
    CommandStatusListWritePtr table(CommandStatusList::GetInstance());
    if (const CommandStatusPtr command = job.IsEmpty() ? CommandStatusPtr() : table->Find(job)) {
        command->SetCommandState(cs_failed);
        command->SetErrorDetails(text);
    }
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
    return QString::fromLatin1(PeerAddress(soap).c_str());
}

std::string LocalHostNameUtf8() {
    return lodestone::Utilities::convertWideToUtf8String(lodestone::network::LocalHostName());
}

}  // namespace zelmaintenance
