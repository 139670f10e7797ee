/*
 * Keeps the mount table paths behind one mutex so tests can swap them while other threads read. An
 * empty stored path stands for the system file. OpenMountTable wraps setmntent in a MountTable, so
 * the table closes itself on every way out.
 */
#include "lodestone/MountTables.h"

#include <mutex>

namespace lodestone {
namespace detail {

namespace {
std::mutex gMutex;
std::string gMtab;
std::string gFstab;
}  // namespace

std::string MtabPath() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gMtab.empty() ? "/etc/mtab" : gMtab;
}

std::string FstabPath() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gFstab.empty() ? "/etc/fstab" : gFstab;
}

MountTable OpenMountTable(const std::string& path) { return MountTable(setmntent(path.c_str(), "r")); }

}  // namespace detail

namespace testing {
void SetMountTablesForTests(const std::string& mtab, const std::string& fstab) {
    std::lock_guard<std::mutex> lock(detail::gMutex);
    detail::gMtab = mtab;
    detail::gFstab = fstab;
}
}  // namespace testing

}  // namespace lodestone
