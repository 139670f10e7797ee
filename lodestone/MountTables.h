#ifndef LODESTONE_MOUNTTABLES_H
#define LODESTONE_MOUNTTABLES_H

#include <mntent.h>
#include <stdio.h>

#include <memory>
#include <string>

namespace lodestone {
namespace detail {

struct MountTableCloser {
    void operator()(FILE* table) const { endmntent(table); }
};
// An open mount table; closed on every way out.
using MountTable = std::unique_ptr<FILE, MountTableCloser>;

// "/etc/mtab" and "/etc/fstab" unless a test put fixture files in their place.
std::string MtabPath();
std::string FstabPath();
MountTable OpenMountTable(const std::string& path);

}  // namespace detail

namespace testing {
// Points the library at other mount tables; empty texts restore the system's.
void SetMountTablesForTests(const std::string& mtab, const std::string& fstab);
}  // namespace testing

}  // namespace lodestone

#endif
