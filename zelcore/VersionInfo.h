#ifndef ZELCORE_VERSIONINFO_H
#define ZELCORE_VERSIONINFO_H

#include <string>

namespace ZelCore {

// A product's version: four numbers and an optional suffix. The caller sets
// mProduct and asks GetVersionInfo to fill in the rest.
struct VersionInfo {
    VersionInfo();

    // "%d.%d.%d.%d", or "%d.%d.%d.%d.%s" with a non-empty suffix; at most
    // 1022 characters.
    std::string AsString() const;

    int mVersion[4];
    std::string mSuffix;
    std::string mProduct;
};

// Looks mProduct up (exact, case-sensitive) in the fixed version table. On a
// match writes the numbers, and the suffix where the table says so, and
// returns true; otherwise returns false and changes nothing.
bool GetVersionInfo(VersionInfo& info);

}  // namespace ZelCore

#endif
