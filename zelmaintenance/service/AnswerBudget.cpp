#include "zelmaintenance/service/AnswerBudget.h"

#include <map>
#include <mutex>

#include "soapplugins/env/SoapPlugin.h"

namespace zelmaintenance {

namespace {

const char kAnswerBudgetId[] = "ZEL-ANSWER-BUDGET-1.0";

std::mutex gMutex;
unsigned long long gInUse = 0;
std::map<std::string, unsigned long long> gByClient;

void Give(const std::string& client, unsigned long long bytes) {
    if (bytes == 0) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gInUse -= bytes;
    auto it = gByClient.find(client);
    if (it != gByClient.end() && (it->second -= bytes) == 0) gByClient.erase(it);
}

// What a context holds of the budget; given back when the context is freed.
struct Held {
    Held(const std::string& c, unsigned long long b) : client(c), bytes(b) {}
    // A copy of the context holds nothing of its own.
    Held(const Held& other) : client(other.client), bytes(0) {}
    Held& operator=(const Held&) = delete;
    ~Held() { Give(client, bytes); }

    std::string client;
    unsigned long long bytes;
};

int RegisterHeld(struct soap*, struct soap_plugin* plugin, void* arg) {
    Held* held = new (std::nothrow) Held(*static_cast<const Held*>(arg));
    if (!held) return SOAP_EOM;
    zelsoap::SetPluginEntry(plugin, kAnswerBudgetId, held, true);
    return SOAP_OK;
}

bool Take(const std::string& client, unsigned long long bytes) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gByClient.find(client);
    const unsigned long long own = it == gByClient.end() ? 0 : it->second;
    if (bytes > AnswerBudget::kBytes - gInUse || bytes > AnswerBudget::kBytesPerClient - own) return false;
    // An address holds an entry only while it holds bytes: nothing is
    // kept of one that asked and holds nothing.
    if (bytes == 0) return true;
    gInUse += bytes;
    if (it == gByClient.end())
        gByClient.emplace(client, bytes);
    else
        it->second += bytes;
    return true;
}

}  // namespace

bool AnswerBudget::Reserve(struct soap* soap, const std::string& client, unsigned long long bytes) {
    if (!soap || !Take(client, bytes)) return false;
    if (Held* held = zelsoap::PluginData<Held>(soap, kAnswerBudgetId)) {
        if (held->client == client) {
            held->bytes += bytes;
            return true;
        }
    } else {
        Held taken(client, 0);  // registered with nothing held, then given the bytes
        if (soap_register_plugin_arg(soap, RegisterHeld, &taken) == SOAP_OK) {
            zelsoap::PluginData<Held>(soap, kAnswerBudgetId)->bytes = bytes;
            return true;
        }
    }
    Give(client, bytes);
    return false;
}

unsigned long long AnswerBudget::InUse() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gInUse;
}

size_t AnswerBudget::Clients() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gByClient.size();
}

unsigned long long AnswerBudget::InUse(const std::string& client) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gByClient.find(client);
    return it == gByClient.end() ? 0 : it->second;
}

}  // namespace zelmaintenance
