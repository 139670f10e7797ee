#ifndef ZELWSDD_DISCOVERYTRANSPORT_H
#define ZELWSDD_DISCOVERYTRANSPORT_H

// The discovery contexts' transport rules, as gSOAP plugins (register with
// soap_register_plugin; each keeps the hooks it replaced in its own data,
// freed with the context). Internal to libbeacon.

struct soap;
struct soap_plugin;

namespace ZelWsdd {

// For a listening context:
// - it never connects anywhere: a request's ReplyTo or FaultTo must not make
//   it open connections (the WS-Addressing fault path would);
// - a request cannot close or shut down its bound socket (a WS-Addressing
//   fault sent to ReplyTo makes the runtime close the current socket, which on
//   a UDP listener is the bound one: one datagram would end the service);
//   freeing the context still closes it;
// - a message is read from one datagram only (BeginDatagram before each).
int RegisterListenerTransport(struct soap* ctx, struct soap_plugin* plugin, void* arg);

// The next message of a context with the listener plugin may take a new
// datagram.
void BeginDatagram(struct soap* ctx);

// For the sending context: it connects only to "soap.udp://" endpoints, and
// only while in UDP mode.
int RegisterSenderTransport(struct soap* ctx, struct soap_plugin* plugin, void* arg);

}  // namespace ZelWsdd

#endif
