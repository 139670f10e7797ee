// The SOAP side of LogSourceAggregator, kept apart so the discovery itself
// builds without the generated code.
#include "zelmaintenance/service/LogSourceAggregator.h"

#include <stdexcept>

#include "zelmaintenance/SoapHelper.h"

namespace zelmaintenance {

zel__AvailableLogsListType* LogSourceAggregator::GenerateSoapManagedList(soap* soap) const {
    if (!soap)
        throw std::runtime_error("LogSourceAggregator need valid pSoapInstance for managed allocation");
    zel__AvailableLogsListType* list = nullptr;
    LogEntryList2SoapListPointer(&list, soap, mEntries);
    return list;
}

}  // namespace zelmaintenance
