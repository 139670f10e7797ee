#include "zelmaintenance/service/WebserviceMethodsCommon.h"

#include "zelmaintenance/CommandStatus.h"
#include "lodestone/Network.h"
#include "lodestone/Utilities.h"

namespace zelmaintenance {

int ReportCommandFailure(const JobKey& job, const QString& text, struct soap* soap, bool sender) {
    CommandStatusList::GetInstance().Fail(job, text);
    char* message = soap_strdup(soap, text.toUtf8().constData());
    return sender ? soap_sender_fault(soap, message, nullptr) : soap_receiver_fault(soap, message, nullptr);
}

QString RequestClientAddress(const struct soap* soap) {
    QString host = QString::fromLatin1(soap->host);
    // An IPv6 listener reports IPv4 clients as mapped addresses.
    if (host.startsWith("::ffff:") && host.count('.') == 3) host = host.mid(7);
    return host;
}

std::string LocalHostNameUtf8() {
    return lodestone::Utilities::convertWideToUtf8String(lodestone::network::LocalHostName());
}

}  // namespace zelmaintenance
