#include "zelmaintenance/service/WebserviceMethodsCommon.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/JobProgress.h"
#include "lodestone/Network.h"
#include "lodestone/Utilities.h"

namespace zelmaintenance {

int ReportCommandFailure(const QString& commandId, const QString& text, struct soap* soap, bool sender) {
    FailJob(commandId, text);
    char* message = soap_strdup(soap, text.toUtf8().constData());
    return sender ? soap_sender_fault(soap, message, nullptr) : soap_receiver_fault(soap, message, nullptr);
}

namespace {

// Drops the oldest jobs of `clientIp` until fewer than `perClient` are left.
void MakeRoomForClient(CommandStatusList& table, const QString& clientIp, size_t perClient) {
    std::vector<std::pair<unsigned long long, QString>> own;
    for (auto it = table.GetFirstEntry(); it != table.GetLastEntry(); ++it) {
        if (it->second->GetClientIp() == clientIp) own.emplace_back(it->second->GetAddSequence(), it->first);
    }
    if (own.size() < perClient) return;
    const size_t excess = own.size() - perClient + 1;
    std::partial_sort(own.begin(), own.begin() + excess, own.end());
    for (size_t i = 0; i < excess; ++i) table.Remove(own[i].second);
}

}  // namespace

bool AdmitJob(CommandStatusList& table, const CommandStatusPtr& job, size_t limit, size_t perClient) {
    if (!job) return false;
    if (table.Contains(job->GetCommandId())) return true;
    const int text =
        job->GetCommandId().size() + job->GetProgressDetails().size() + job->GetErrorDetails().size();
    if (text > kMaxJobTextLength) return false;
    if (perClient > 0) MakeRoomForClient(table, job->GetClientIp(), perClient);
    if (table.Size() >= limit) {
        std::vector<QString> ended;
        for (auto it = table.GetFirstEntry(); it != table.GetLastEntry(); ++it) {
            const eCommandState state = it->second->GetCommandState();
            if (state != cs_pending && state != cs_running) ended.push_back(it->first);
        }
        for (const QString& id : ended) table.Remove(id);
        if (table.Size() >= limit) return false;
    }
    return table.Add(job);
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
