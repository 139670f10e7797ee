/*
 * Fills a VersionInfo's version numbers and, for some rows, its suffix from a fixed table keyed by
 * product name, and formats them as dotted text. GetVersionInfo stops at the first row whose
 * product matches info.mProduct.
 */
#include "zelcore/VersionInfo.h"

#include "zelcore/Snprintf.h"

namespace ZelCore {

namespace {

// kKeepSuffix leaves the caller's mSuffix as it is. kSetSuffix overwrites it, even with "", which
// clears it.
enum SuffixRule { kKeepSuffix, kSetSuffix };

struct VersionRow {
    const char* product;
    int version[4];
    SuffixRule rule;
    const char* suffix;
};

const VersionRow kVersions[] = {
    {"Quillon", {6, 1, 0, 0}, kKeepSuffix, ""},     {"PLOX", {6, 1, 0, 0}, kKeepSuffix, ""},
    {"Tessel4", {6, 1, 0, 0}, kKeepSuffix, ""},     {"Tessel4K", {6, 1, 0, 0}, kKeepSuffix, ""},
    {"Kestle", {3, 3, 0, 0}, kSetSuffix, "alpha"},  {"Harbor", {3, 4, 0, 0}, kSetSuffix, "alpha"},
    {"Maintenance", {1, 0, 1, 16}, kSetSuffix, ""},
};

}  // namespace

VersionInfo::VersionInfo() : mVersion{0, 0, 0, 0} {}

std::string VersionInfo::AsString() const {
    char buf[1024];
    if (mSuffix.empty()) {
        ZelCore::snprintf(buf, 1023, "%d.%d.%d.%d", mVersion[0], mVersion[1], mVersion[2], mVersion[3]);
    } else {
        ZelCore::snprintf(buf, 1023, "%d.%d.%d.%d.%s", mVersion[0], mVersion[1], mVersion[2], mVersion[3],
                          mSuffix.c_str());
    }
    return buf;
}

// When no row matches, it returns false and info is left unchanged.
bool GetVersionInfo(VersionInfo& info) {
    for (const VersionRow& row : kVersions) {
        if (info.mProduct != row.product) continue;
        for (int i = 0; i < 4; ++i) info.mVersion[i] = row.version[i];
        if (row.rule == kSetSuffix) info.mSuffix = row.suffix;
        return true;
    }
    return false;
}

}  // namespace ZelCore
