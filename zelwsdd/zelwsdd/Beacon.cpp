/*
 * Beacon forwards every call to one BeaconThread made with non-throwing new, so a failed
 * allocation leaves mpThread null instead of throwing. Each method checks that pointer first.
 * Without a thread, commands do nothing and boolean queries give false. Getters give fixed values:
 * 5 keep-alive calls, IO timeout 0, listen timeout -100000 and an empty UUID. HasError is then
 * true, and GetErrorString names the missing thread.
 */
#include "zelwsdd/zelwsdd/Beacon.h"

#include <new>

#include "zelwsdd/zelwsdd/BeaconThread.h"

namespace ZelWsdd {

Beacon::Beacon(const std::string& address, unsigned short port, unsigned short multicastPort)
    : mpThread(new (std::nothrow) BeaconThread(address, port, multicastPort)) {}

// Stop comes first so the thread is stopped while its object still exists; delete on null does
// nothing.
Beacon::~Beacon() {
    Stop();
    delete mpThread;
}

bool Beacon::Start() { return mpThread != nullptr && mpThread->Start(); }

void Beacon::Stop() {
    if (mpThread != nullptr) mpThread->Stop();
}

// Keep-alive counts as on only with a thread and a nonzero limit, though GetMaxKeepAliveCalls
// gives 5 without a thread.
bool Beacon::IsKeepAliveEnabled() const { return mpThread != nullptr && mpThread->GetMaxKeepAlive() != 0; }
unsigned int Beacon::GetMaxKeepAliveCalls() const {
    return mpThread != nullptr ? mpThread->GetMaxKeepAlive() : 5;
}
void Beacon::SetMaxKeepAliveCalls(unsigned int calls) {
    if (mpThread != nullptr) mpThread->SetMaxKeepAlive(calls);
}

bool Beacon::HasIOTimeout() const { return mpThread != nullptr && mpThread->GetIOTimeout() != 0; }
int Beacon::GetIOTimeout() const { return mpThread != nullptr ? mpThread->GetIOTimeout() : 0; }
void Beacon::SetIOTimeout(int timeout) {
    if (mpThread != nullptr) mpThread->SetIOTimeout(timeout);
}

bool Beacon::IsSoapLoggingEnabled() const { return mpThread != nullptr && mpThread->GetSoapLogging(); }
void Beacon::SetSoapLoggingEnabled(bool enabled) {
    if (mpThread != nullptr) mpThread->SetSoapLogging(enabled);
}

int Beacon::GetListenTimeout() const { return mpThread != nullptr ? mpThread->GetListenTimeout() : -100000; }
void Beacon::SetListenTimeout(int timeout) {
    if (mpThread != nullptr) mpThread->SetListenTimeout(timeout);
}

std::string Beacon::GenerateUUID() const {
    return mpThread != nullptr ? mpThread->GenerateUUID() : std::string();
}
bool Beacon::IsRunning() const { return mpThread != nullptr && mpThread->IsRunning(); }
bool Beacon::WaitForThreadRunning(unsigned int ms) const {
    return mpThread != nullptr && mpThread->WaitForThreadRunning(ms);
}

bool Beacon::AddObserver(const boost::shared_ptr<IBeaconObserver>& observer) {
    return mpThread != nullptr && mpThread->AddObserver(observer);
}
bool Beacon::RemoveObserver(const boost::shared_ptr<IBeaconObserver>& observer) {
    return mpThread != nullptr && mpThread->RemoveObserver(observer);
}

void Beacon::SendHello(const char* EndpointReference, const char* Types, const char* Scopes,
                       unsigned int MetadataVersion, const char* XAddrs) {
    if (mpThread != nullptr) mpThread->SendHello(EndpointReference, Types, Scopes, MetadataVersion, XAddrs);
}
void Beacon::SendBye(const char* EndpointReference, const char* Types, const char* Scopes,
                     unsigned int MetadataVersion, const char* XAddrs) {
    if (mpThread != nullptr) mpThread->SendBye(EndpointReference, Types, Scopes, MetadataVersion, XAddrs);
}

// Unlike the other queries, a missing thread gives true here: it counts as an error.
bool Beacon::HasError() const { return mpThread == nullptr || mpThread->HasError(); }
std::string Beacon::GetErrorString() const {
    return mpThread != nullptr ? mpThread->GetErrorString() : std::string("CRITICAL error: no thread");
}

}  // namespace ZelWsdd
