#include "zelwsdd/zelwsdd/DiscoveryTransport.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "soapplugins/env/SoapPlugin.h"
#include "stdsoap2.h"
#include "zelwsdd/zelwsdd/DiscoveryText.h"

namespace ZelWsdd {

namespace {

using OpenHook = SOAP_SOCKET (*)(struct soap*, const char*, const char*, int);
using CloseHook = int (*)(struct soap*, SOAP_SOCKET);
using ShutdownHook = int (*)(struct soap*, SOAP_SOCKET, int);
using RecvHook = size_t (*)(struct soap*, char*, size_t);

const char kListenerId[] = "ZEL-WSDD-LISTENER-1.0";
const char kSenderId[] = "ZEL-WSDD-SENDER-1.0";

// The largest UDP payload, with room to spare: a datagram is never cut.
const size_t kDatagramLength = 65536;

// The hooks in place before registration, and the datagram of the message
// being read: whether it has been taken, its decoded text and how much of it
// the runtime has read, or why it was refused.
struct ListenerTransport {
    CloseHook fclosesocket = nullptr;
    ShutdownHook fshutdownsocket = nullptr;
    RecvHook frecv = nullptr;
    bool datagramTaken = false;
    bool received = false;
    std::string datagram;
    std::string text;
    size_t read = 0;
    std::string refusal;
};

struct SenderTransport {
    OpenHook fopen = nullptr;
};

ListenerTransport* ListenerOf(struct soap* ctx) {
    return zelsoap::PluginData<ListenerTransport>(ctx, kListenerId);
}

SOAP_SOCKET RefuseOpen(struct soap* ctx, const char*, const char*, int) {
    ctx->errnum = 0;
    ctx->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
}

int KeepBoundSocketClose(struct soap* ctx, SOAP_SOCKET fd) {
    const ListenerTransport* data = ListenerOf(ctx);
    if (fd == ctx->master || !data) return SOAP_OK;
    return data->fclosesocket(ctx, fd);
}

int KeepBoundSocketShutdown(struct soap* ctx, SOAP_SOCKET fd, int how) {
    const ListenerTransport* data = ListenerOf(ctx);
    if (fd == ctx->master || !data) return SOAP_OK;
    return data->fshutdownsocket(ctx, fd, how);
}

// SOAP-over-UDP carries one message per datagram. A datagram whose XML is cut
// short must end there: reading on would take the next datagram, from
// whoever sent it, as the rest of the message, so one bad datagram would
// swallow another host's request and send it the fault.
size_t OneDatagramRecv(struct soap* ctx, char* buffer, size_t length) {
    ListenerTransport* data = ListenerOf(ctx);
    if (!data) return 0;
    if (!data->datagramTaken) {
        data->datagramTaken = true;
        data->datagram.resize(kDatagramLength);
        data->datagram.resize(data->frecv(ctx, &data->datagram[0], data->datagram.size()));
        data->received = !data->datagram.empty();
        if (data->received) data->refusal = DecodeDiscoveryText(data->datagram, data->text);
        if (!data->refusal.empty()) data->text.clear();
    }
    const size_t n = std::min(length, data->text.size() - data->read);
    std::memcpy(buffer, data->text.data() + data->read, n);
    data->read += n;
    return n;
}

int DropSend(struct soap*, const char*, size_t) { return SOAP_OK; }

SOAP_SOCKET UdpOnlyOpen(struct soap* ctx, const char* endpoint, const char* host, int port) {
    const SenderTransport* data = zelsoap::PluginData<SenderTransport>(ctx, kSenderId);
    if (!data || endpoint == nullptr || strncasecmp(endpoint, "soap.udp://", 11) != 0 ||
        (ctx->omode & SOAP_IO_UDP) == 0) {
        return RefuseOpen(ctx, endpoint, host, port);
    }
    return data->fopen(ctx, endpoint, host, port);
}

}  // namespace

int RegisterListenerTransport(struct soap* ctx, struct soap_plugin* plugin, void*) {
    ListenerTransport* data = new (std::nothrow) ListenerTransport;
    if (!data) return SOAP_EOM;
    data->fclosesocket = ctx->fclosesocket;
    data->fshutdownsocket = ctx->fshutdownsocket;
    data->frecv = ctx->frecv;
    zelsoap::SetPluginEntry(plugin, kListenerId, data, true);
    ctx->fopen = RefuseOpen;
    ctx->fclosesocket = KeepBoundSocketClose;
    ctx->fshutdownsocket = KeepBoundSocketShutdown;
    ctx->frecv = OneDatagramRecv;
    ctx->fsend = DropSend;
    return SOAP_OK;
}

void BeginDatagram(struct soap* ctx) {
    ListenerTransport* data = ListenerOf(ctx);
    if (!data) return;
    data->datagramTaken = false;
    data->received = false;
    data->text.clear();
    data->read = 0;
    data->refusal.clear();
}

bool DatagramTaken(struct soap* ctx) {
    const ListenerTransport* data = ListenerOf(ctx);
    return data && data->received;
}

std::string DatagramRefusal(struct soap* ctx) {
    const ListenerTransport* data = ListenerOf(ctx);
    return data ? data->refusal : std::string();
}

int RegisterSenderTransport(struct soap* ctx, struct soap_plugin* plugin, void*) {
    SenderTransport* data = new (std::nothrow) SenderTransport;
    if (!data) return SOAP_EOM;
    data->fopen = ctx->fopen;
    zelsoap::SetPluginEntry(plugin, kSenderId, data, true);
    ctx->fopen = UdpOnlyOpen;
    return SOAP_OK;
}

}  // namespace ZelWsdd
