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

// The job recorded for the request on `soap`; empty when there is none.
JobKey RequestJob(struct soap* soap) {
    const JobKey* recorded = zelsoap::PluginData<JobKey>(soap, kRequestJobId);
    return recorded ? *recorded : JobKey();
}

}  // namespace

bool RecordRequestJob(struct soap* soap, const JobKey& job) {
    if (!soap) return false;
    if (JobKey* recorded = zelsoap::PluginData<JobKey>(soap, kRequestJobId)) {
        *recorded = job;
        return true;
    }
    return soap_register_plugin_arg(soap, RegisterRequestJob, const_cast<JobKey*>(&job)) == SOAP_OK;
}

int FailRequestJob(struct soap* soap) {
    const JobKey job = RequestJob(soap);
    if (job.IsEmpty()) return 0;
    const char* fault = soap_fault_string(soap);
    const QString text =
        fault && *fault ? QString::fromUtf8(fault) : QString("SOAP error %1").arg(soap->error);
    return CommandStatusList::GetInstance().FailUnfinished(job, text) ? 1 : 0;
}

}  // namespace zelmaintenance
