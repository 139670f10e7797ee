#ifndef ZELWSDD_DISCOVERYTRANSPORT_H
#define ZELWSDD_DISCOVERYTRANSPORT_H

// The discovery contexts' transport rules, as gSOAP plugins (register with
// soap_register_plugin; each keeps the hooks it replaced in its own data,
// freed with the context). Internal to libbeacon.

#include <string>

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
// - a message is read from one datagram only (BeginDatagram before each),
//   and the runtime reads it as DecodeDiscoveryText gives it; a datagram
//   that this refuses reads as empty;
// - it sends nothing: answers go out from the sending context, and a fault
//   (the runtime sends one for a message it cannot read) would only go to
//   a source that may be forged, in the request's own envelope namespace.
int RegisterListenerTransport(struct soap* ctx, struct soap_plugin* plugin, void* arg);

// The next message of a context with the listener plugin may take a new
// datagram.
void BeginDatagram(struct soap* ctx);

// Whether the current message has taken a datagram that was not empty.
bool DatagramTaken(struct soap* ctx);

// Why the datagram of the current message was not handed to the runtime;
// empty when it was, or when none came.
std::string DatagramRefusal(struct soap* ctx);

// For the sending context: it connects only to "soap.udp://" endpoints, and
// only while in UDP mode.
int RegisterSenderTransport(struct soap* ctx, struct soap_plugin* plugin, void* arg);

}  // namespace ZelWsdd

#endif
