#ifndef LODESTONE_SYSPATH_H
#define LODESTONE_SYSPATH_H

#include <string>

namespace lodestone {
namespace detail {

// The UTF-8 form of a wide path for a system call. False (with errno ENOENT)
// when the path holds NUL or a value that UTF-8 here cannot carry (above
// 0xFFFF or negative): such a path would name another file, so it is treated
// as missing.
bool ToSysPath(const std::wstring& path, std::string& out);

// Decodes a name the system returned; false when the decoded name would not
// encode back to exactly these bytes (invalid UTF-8, 4-byte characters).
bool FromSysName(const char* name, std::wstring& out);

}  // namespace detail
}  // namespace lodestone

#endif
