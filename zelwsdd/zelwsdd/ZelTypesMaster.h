#ifndef ZELWSDD_ZELTYPESMASTER_H
#define ZELWSDD_ZELTYPESMASTER_H

#include <list>
#include <string>

#include "zelwsdd/zelwsdd/ZelWsddExport.h"

namespace ZelWsdd {

// Descriptive metadata carried in a WS-Discovery types list: each item is one
// entry key + "__" + value (such as software_name__MAINTENANCE). Entries
// without "__" are ordinary type names and are left alone. The list itself is
// supplied by the derived class.
//
// Keys never contain white space or "__"; values never contain white space
// (the list is white-space separated on the wire); an empty value removes the
// entry.
class ZELWSDD_EXPORT ZelTypesMaster {
public:
    enum eTypeNames {
        status_name = 0,
        status_blockedby,
        service_name,
        service_version,
        description_number,
        description_name,
        hardware_manufacturer,
        hardware_name,
        hardware_revision,
        software_manufacturer,
        software_name,
        software_version,
        type_names_count
    };
    enum eStatus { free = 0, active = 1, blocked = 2, restricted = 3, disconnected = 4, unknown = 5 };

    static const char* const mpTypeNames[type_names_count];

    ZelTypesMaster();
    virtual ~ZelTypesMaster();

    virtual const std::list<std::string>& GetTypesList() const = 0;
    virtual void SetTypesList(const std::list<std::string>& list) = 0;

    // The text of status; "" above disconnected.
    static const char* StatusToString(eStatus status);
    // Exact, case-sensitive; null or any other text gives unknown.
    static eStatus StatusFromString(const char* text);

    // Value of the first entry whose key part equals key; "" when none.
    static std::string GetTypeValue(const std::list<std::string>& list, const std::string& key);
    // Replaces the key's entry in place, removes it for an empty value, or
    // appends a new one. False (list unchanged, warning logged) when key or
    // value hold white space or key holds "__"; true otherwise, also when
    // nothing changed.
    static bool SetTypeValue(std::list<std::string>& list, const std::string& key, const std::string& value);

    static std::string GetStatusName(const std::list<std::string>& list);
    static std::string GetStatusBlockedBy(const std::list<std::string>& list);
    static std::string GetServiceName(const std::list<std::string>& list);
    static std::string GetServiceVersion(const std::list<std::string>& list);
    static std::string GetDescriptionNumber(const std::list<std::string>& list);
    static std::string GetDescriptionName(const std::list<std::string>& list);
    static std::string GetHardwareManufacturer(const std::list<std::string>& list);
    static std::string GetHardwareName(const std::list<std::string>& list);
    static std::string GetHardwareRevision(const std::list<std::string>& list);
    static std::string GetSoftwareManufacturer(const std::list<std::string>& list);
    static std::string GetSoftwareName(const std::list<std::string>& list);
    static std::string GetSoftwareVersion(const std::list<std::string>& list);

    static bool SetStatusName(std::list<std::string>& list, eStatus status);
    static bool SetStatusBlockedBy(std::list<std::string>& list, const std::string& value);
    static bool SetServiceName(std::list<std::string>& list, const std::string& value);
    static bool SetServiceVersion(std::list<std::string>& list, const std::string& value);
    static bool SetDescriptionNumber(std::list<std::string>& list, const std::string& value);
    static bool SetDescriptionName(std::list<std::string>& list, const std::string& value);
    static bool SetHardwareManufacturer(std::list<std::string>& list, const std::string& value);
    static bool SetHardwareName(std::list<std::string>& list, const std::string& value);
    static bool SetHardwareRevision(std::list<std::string>& list, const std::string& value);
    static bool SetSoftwareManufacturer(std::list<std::string>& list, const std::string& value);
    static bool SetSoftwareName(std::list<std::string>& list, const std::string& value);
    static bool SetSoftwareVersion(std::list<std::string>& list, const std::string& value);

    std::string GetStatusName() const;
    std::string GetStatusBlockedBy() const;
    std::string GetServiceName() const;
    std::string GetServiceVersion() const;
    std::string GetDescriptionNumber() const;
    std::string GetDescriptionName() const;
    std::string GetHardwareManufacturer() const;
    std::string GetHardwareName() const;
    std::string GetHardwareRevision() const;
    std::string GetSoftwareManufacturer() const;
    std::string GetSoftwareName() const;
    std::string GetSoftwareVersion() const;
    // "" for a null key.
    std::string GetGenericType(const char* key) const;

    // Edits a copy of GetTypesList() and passes it to SetTypesList once when
    // the edit is accepted.
    bool SetTypeValue(eTypeNames key, const std::string& value);
    bool SetStatusName(const std::string& value);
    bool SetStatusBlockedBy(const std::string& value);
    bool SetServiceName(const std::string& value);
    bool SetServiceVersion(const std::string& value);
    bool SetDescriptionNumber(const std::string& value);
    bool SetDescriptionName(const std::string& value);
    bool SetHardwareManufacturer(const std::string& value);
    bool SetHardwareName(const std::string& value);
    bool SetHardwareRevision(const std::string& value);
    bool SetSoftwareManufacturer(const std::string& value);
    bool SetSoftwareName(const std::string& value);
    bool SetSoftwareVersion(const std::string& value);
    // False for a null key.
    bool SetGenericType(const char* key, const std::string& value);

    // Caches status and writes the status_name and status_blockedby entries
    // (an unknown status or an empty/null blockedBy removes its entry).
    void SetStatus(eStatus status, const char* blockedBy);
    // Reloads the cached status from the status_name entry.
    void UpdateStatus();
    eStatus GetStatus() const { return mStatus; }

private:
    bool SetTypeValueByKey(const std::string& key, const std::string& value);

    eStatus mStatus;
};

}  // namespace ZelWsdd

#endif
