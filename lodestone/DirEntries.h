#ifndef LODESTONE_DIRENTRIES_H
#define LODESTONE_DIRENTRIES_H

#include <dirent.h>
#include <stdlib.h>

#include <string>

namespace lodestone {
namespace detail {

// The entries of one scandir listing, freed on every way out.
class DirEntries {
public:
  DirEntries() = default;
  ~DirEntries() {
    for (int i = 0; i < mCount; ++i) free(mpNames[i]);
    free(mpNames);
  }
  DirEntries(const DirEntries&) = delete;
  DirEntries& operator=(const DirEntries&) = delete;

  // sorted: alphasort (the C library's collation); else the system's order.
  bool Scan(const std::string& folder, bool sorted) {
    mCount = scandir(folder.c_str(), &mpNames, nullptr, sorted ? alphasort : nullptr);
    return mCount >= 0;
  }
  int Count() const { return mCount; }
  const dirent* At(int i) const { return mpNames[i]; }

private:
  dirent** mpNames = nullptr;
  int mCount = -1;
};

}  // namespace detail
}  // namespace lodestone

#endif
