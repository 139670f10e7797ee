#ifndef LODESTONE_DIRENTRIES_H
#define LODESTONE_DIRENTRIES_H

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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

// One open folder read entry by entry (readdir over a descriptor of the
// folder), closed on every way out. Fd() names the folder for fstatat.
class DirStream {
public:
    DirStream() = default;
    ~DirStream() {
        if (mpDir) closedir(mpDir);  // closes the descriptor too
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    bool Open(const std::string& folder) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        mpDir = fdopendir(fd);
        if (!mpDir) close(fd);
        return mpDir != nullptr;
    }
    int Fd() const { return dirfd(mpDir); }
    // The next entry, or null at the end (or on a read error).
    const dirent* Next() { return readdir(mpDir); }

private:
    DIR* mpDir = nullptr;
};

}  // namespace detail
}  // namespace lodestone

#endif
