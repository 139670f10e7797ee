/*
 * Keeps one JobKey per soap context as plugin data; RecordRequestJob overwrites it or registers
 * the plugin, and RequestJob returns a copy or an empty key.
 */
#include "zelmaintenance/service/RequestJob.h"

#include "soapplugins/env/SoapPlugin.h"

namespace zelmaintenance {

namespace {

const char kRequestJobId[] = "ZEL-REQUEST-JOB-1.0";

int RegisterRequestJob(struct soap*, struct soap_plugin* plugin, void* arg) {
    JobKey* data = new (std::nothrow) JobKey(*static_cast<const JobKey*>(arg));
    if (!data) return SOAP_EOM;
    zelsoap::SetPluginEntry(plugin, kRequestJobId, data, true);
    return SOAP_OK;
}

}  // namespace

JobKey RequestJob(struct soap* soap) {
    const JobKey* recorded = zelsoap::PluginData<JobKey>(soap, kRequestJobId);
    return recorded ? *recorded : JobKey();
}

bool RecordRequestJob(struct soap* soap, const JobKey& job) {
    if (!soap) return false;
    if (JobKey* recorded = zelsoap::PluginData<JobKey>(soap, kRequestJobId)) {
        *recorded = job;
        return true;
    }
    // RegisterRequestJob copies the key, so the const_cast never leads to a write through it.
    return soap_register_plugin_arg(soap, RegisterRequestJob, const_cast<JobKey*>(&job)) == SOAP_OK;
}

}  // namespace zelmaintenance
