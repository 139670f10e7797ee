/*
 * Reads and writes key__value entries inside a types list and caches a status derived from one of
 * them. The static GetTypeValue and SetTypeValue work on any list. The member getters read
 * GetTypesList(), while the member setters edit a copy and hand it back through SetTypesList, so
 * the derived class's list is replaced only after an accepted edit. Macros generate a static and a
 * member accessor for each key in mpTypeNames, indexed by eTypeNames. SetStatus and UpdateStatus
 * carry the status between mStatus and the status_name entry.
 */
#include "zelwsdd/zelwsdd/ZelTypesMaster.h"

#include <cstring>

#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("zelwsdd/zelwsdd/ZelTypesMaster")

namespace ZelWsdd {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kInvalidCharactersLine = 220 };

const char kSeparator[] = "__";
// Indexed by eStatus from free to disconnected; unknown has no text here.
const char* const kStatusTexts[] = {"free", "active", "blocked", "restricted", "disconnected"};

// The types list is split at any XML white space on the wire, not only at
// blanks, so all of it is refused.
bool HasXmlWhiteSpace(const std::string& text) { return text.find_first_of(" \t\r\n") != std::string::npos; }

// Whether entry is key + "__" + something: its first "__" must begin right
// after key (so key "a" does not take "ab__2", nor "a_b" take "a__b__c").
bool EntryHasKey(const std::string& entry, const std::string& key) {
    // Example: for the entry a__b__c the first "__" is at 1. Key a_b (size 3) does not match; key
    // a matches and yields the value b__c. An empty key matches entries that begin with "__".
    std::string::size_type sep = entry.find(kSeparator);
    return sep != std::string::npos && sep == key.size() && entry.compare(0, sep, key) == 0;
}

}  // namespace

const char* const ZelTypesMaster::mpTypeNames[type_names_count] = {
    "status_name",        "status_blockedby",      "service_name",          "service_version",
    "description_number", "description_name",      "hardware_manufacturer", "hardware_name",
    "hardware_revision",  "software_manufacturer", "software_name",         "software_version",
};

ZelTypesMaster::ZelTypesMaster() : mStatus(free) {}

ZelTypesMaster::~ZelTypesMaster() = default;

const char* ZelTypesMaster::StatusToString(eStatus status) {
    // unknown, and any value past disconnected, gives "" instead of reading beyond kStatusTexts.
    if (static_cast<unsigned>(status) > disconnected) return "";
    return kStatusTexts[status];
}

ZelTypesMaster::eStatus ZelTypesMaster::StatusFromString(const char* text) {
    if (text == nullptr) return unknown;
    for (int i = free; i <= disconnected; ++i) {
        if (std::strcmp(text, kStatusTexts[i]) == 0) return static_cast<eStatus>(i);
    }
    return unknown;
}

std::string ZelTypesMaster::GetTypeValue(const std::list<std::string>& list, const std::string& key) {
    for (const std::string& entry : list) {
        // key.size() + 2 skips the key and the two-character separator; e.g. key hardware_name on
        // hardware_name__X1 gives X1.
        if (EntryHasKey(entry, key)) return entry.substr(key.size() + 2);
    }
    return std::string();
}

bool ZelTypesMaster::SetTypeValue(std::list<std::string>& list, const std::string& key,
                                  const std::string& value) {
    // The separator is refused only in the key. A value may hold "__", because lookup splits at
    // the first "__" and the key cannot contain one.
    if (HasXmlWhiteSpace(key) || key.find(kSeparator) != std::string::npos || HasXmlWhiteSpace(value)) {
        ZEL_LOG(2, 0, "ZelTypesMaster : SetTypeValue", "Key or value contains invalid characters.",
                kInvalidCharactersLine, "SetTypeValue");
        return false;
    }
    const std::string entry = key + kSeparator + value;
    // Only the first entry with the key is replaced or erased; later duplicates stay. The return
    // right after erase means the erased iterator is never advanced.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!EntryHasKey(*it, key)) continue;
        if (value.empty()) {
            list.erase(it);
        } else {
            *it = entry;
        }
        return true;
    }
    // An empty value for a key that is not present adds nothing and still returns true.
    if (!value.empty()) list.push_back(entry);
    return true;
}

// Each use defines the static getter for any list, the member getter on GetTypesList(), and the
// member setter through SetTypeValue(eTypeNames).
#define ZEL_TYPES_MASTER_ACCESSORS(Name, index)                                 \
    std::string ZelTypesMaster::Get##Name(const std::list<std::string>& list) { \
        return GetTypeValue(list, mpTypeNames[index]);                          \
    }                                                                           \
    std::string ZelTypesMaster::Get##Name() const {                             \
        return GetTypeValue(GetTypesList(), mpTypeNames[index]);                \
    }                                                                           \
    bool ZelTypesMaster::Set##Name(const std::string& value) { return SetTypeValue(index, value); }

// Static setters are generated for every key except status_name, whose static setter takes an
// eStatus below.
#define ZEL_TYPES_MASTER_STATIC_SETTER(Name, index)                                          \
    bool ZelTypesMaster::Set##Name(std::list<std::string>& list, const std::string& value) { \
        return SetTypeValue(list, mpTypeNames[index], value);                                \
    }

ZEL_TYPES_MASTER_ACCESSORS(StatusName, status_name)
ZEL_TYPES_MASTER_ACCESSORS(StatusBlockedBy, status_blockedby)
ZEL_TYPES_MASTER_ACCESSORS(ServiceName, service_name)
ZEL_TYPES_MASTER_ACCESSORS(ServiceVersion, service_version)
ZEL_TYPES_MASTER_ACCESSORS(DescriptionNumber, description_number)
ZEL_TYPES_MASTER_ACCESSORS(DescriptionName, description_name)
ZEL_TYPES_MASTER_ACCESSORS(HardwareManufacturer, hardware_manufacturer)
ZEL_TYPES_MASTER_ACCESSORS(HardwareName, hardware_name)
ZEL_TYPES_MASTER_ACCESSORS(HardwareRevision, hardware_revision)
ZEL_TYPES_MASTER_ACCESSORS(SoftwareManufacturer, software_manufacturer)
ZEL_TYPES_MASTER_ACCESSORS(SoftwareName, software_name)
ZEL_TYPES_MASTER_ACCESSORS(SoftwareVersion, software_version)

ZEL_TYPES_MASTER_STATIC_SETTER(StatusBlockedBy, status_blockedby)
ZEL_TYPES_MASTER_STATIC_SETTER(ServiceName, service_name)
ZEL_TYPES_MASTER_STATIC_SETTER(ServiceVersion, service_version)
ZEL_TYPES_MASTER_STATIC_SETTER(DescriptionNumber, description_number)
ZEL_TYPES_MASTER_STATIC_SETTER(DescriptionName, description_name)
ZEL_TYPES_MASTER_STATIC_SETTER(HardwareManufacturer, hardware_manufacturer)
ZEL_TYPES_MASTER_STATIC_SETTER(HardwareName, hardware_name)
ZEL_TYPES_MASTER_STATIC_SETTER(HardwareRevision, hardware_revision)
ZEL_TYPES_MASTER_STATIC_SETTER(SoftwareManufacturer, software_manufacturer)
ZEL_TYPES_MASTER_STATIC_SETTER(SoftwareName, software_name)
ZEL_TYPES_MASTER_STATIC_SETTER(SoftwareVersion, software_version)

#undef ZEL_TYPES_MASTER_ACCESSORS
#undef ZEL_TYPES_MASTER_STATIC_SETTER

bool ZelTypesMaster::SetStatusName(std::list<std::string>& list, eStatus status) {
    // An unknown status maps to "", which removes the status_name entry.
    return SetTypeValue(list, mpTypeNames[status_name], StatusToString(status));
}

std::string ZelTypesMaster::GetGenericType(const char* key) const {
    if (key == nullptr) return std::string();
    return GetTypeValue(GetTypesList(), key);
}

bool ZelTypesMaster::SetTypeValue(eTypeNames key, const std::string& value) {
    return SetTypeValueByKey(mpTypeNames[key], value);
}

bool ZelTypesMaster::SetGenericType(const char* key, const std::string& value) {
    if (key == nullptr) return false;
    return SetTypeValueByKey(key, value);
}

bool ZelTypesMaster::SetTypeValueByKey(const std::string& key, const std::string& value) {
    // SetTypesList is called for every accepted edit, even one that left the list as it was.
    std::list<std::string> copy = GetTypesList();
    if (!SetTypeValue(copy, key, value)) return false;
    SetTypesList(copy);
    return true;
}

void ZelTypesMaster::SetStatus(eStatus status, const char* blockedBy) {
    // mStatus is cached before the entries are written and is kept even if a write is refused. The
    // status texts hold no white space, but a blockedBy containing white space is refused and
    // logged.
    mStatus = status;
    SetStatusName(StatusToString(status));
    SetStatusBlockedBy(blockedBy != nullptr ? blockedBy : "");
}

// A missing or unrecognised status_name entry gives unknown, since its value is then "" or a text
// outside kStatusTexts.
void ZelTypesMaster::UpdateStatus() { mStatus = StatusFromString(GetStatusName().c_str()); }

}  // namespace ZelWsdd
