#ifndef ZELWSDD_SOAPLOGGINGPLUGIN_H
#define ZELWSDD_SOAPLOGGINGPLUGIN_H

// The SOAP traffic-logging plugin. libbeacon links its own private copy (its
// symbols are kept local), so registering it never binds to the program's.
struct soap;
struct soap_plugin;

extern "C" int logging(struct soap* soap, struct soap_plugin* plugin, void* arg);

#endif
