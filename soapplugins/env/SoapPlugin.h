#ifndef SOAPPLUGINS_ENV_SOAPPLUGIN_H
#define SOAPPLUGINS_ENV_SOAPPLUGIN_H

// Pieces every plugin of ours shares: a plugin is one register function plus
// its hooks, its data one object made with new. Include as
// "soapplugins/env/SoapPlugin.h".

#include <new>

#include "stdsoap2.h"

namespace zelsoap {

// The data of the plugin registered on ctx under id, or null (also for a null
// context).
template <class Data>
Data* PluginData(struct soap* ctx, const char* id) {
    return ctx ? static_cast<Data*>(soap_lookup_plugin(ctx, id)) : nullptr;
}

// The delete hook: frees the data object.
template <class Data>
void DeletePluginData(struct soap*, struct soap_plugin* plugin) {
    delete static_cast<Data*>(plugin->data);
    plugin->data = nullptr;
}

// The copy hook: a copied context gets a copy of its own (Data's copy
// constructor decides what is carried over). The runtime frees a copy's
// plugin data only when the plugin has a copy hook, so with this hook the
// data lives exactly as long as its context.
template <class Data>
int CopyPluginData(struct soap*, struct soap_plugin* to, struct soap_plugin* from) {
    try {
        to->data = new Data(*static_cast<const Data*>(from->data));
    } catch (...) {
        to->data = nullptr;
        return SOAP_EOM;
    }
    return SOAP_OK;
}

// Fills in a plugin entry for data (made with new) under id, with the delete
// hook above and, when perContext, the copy hook.
template <class Data>
void SetPluginEntry(struct soap_plugin* plugin, const char* id, Data* data, bool perContext) {
    plugin->id = id;
    plugin->data = data;
    plugin->fcopy = perContext ? CopyPluginData<Data> : nullptr;
    plugin->fdelete = DeletePluginData<Data>;
}

}  // namespace zelsoap

#endif
