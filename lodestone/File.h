#ifndef LODESTONE_FILE_H
#define LODESTONE_FILE_H

#include <string>

#include "lodestone/ElapsedTimeCounter.h"

namespace lodestone {

struct FileSeekMode {
    enum eMode { eBegin = 0, eCurrent = 1, eEnd = 2 };
};

// A handle on one file by path. Mode bits of open():
//   0x3 access (1 read, 2 write, 3 both; 0 opens read only and allows neither),
//   0x10 create, 0x20 truncate, 0x40 make the file's folder first,
//   0x1000 direct I/O, 0x2000 set with 0x1000 when direct I/O was granted,
//   0x200000 direct I/O only where the file system supports it,
//   0x400000 fail when the path itself is a symbolic link.
// Written data is fsync'ed on close and after a write that comes 1001 ms or
// more after the last flush or the open. Nothing throws; failures give false
// or 0 and leave errno. A handle belongs to one thread.
class File {
public:
    File();
    explicit File(const std::wstring& path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void setToFile(const std::wstring& path);
    bool open(unsigned int mode);
    void close();
    bool flush();  // false on a closed handle

    unsigned int readRaw(char* buffer, unsigned int length);
    // One write; may write less than asked (the caller loops if it must).
    unsigned int writeRaw(const char* buffer, unsigned int length);
    // Origin eEnd moves to end + offset.
    bool seek(long long offset, FileSeekMode::eMode origin);
    // Origin eEnd cuts to end - length (the opposite direction of seek).
    bool truncate(long long length, FileSeekMode::eMode origin);

    std::wstring name() const;
    std::wstring folderPath() const;  // up to and including the last "/"
    unsigned long long size() const;  // 0 when missing
    bool exists() const;              // a regular file, links followed
    bool del();
    // newName must be a bare name; the handle follows the file and an open
    // descriptor stays valid.
    bool rename(const std::wstring& newName, bool overwrite);

    static unsigned long long size(const std::wstring& path);
    static bool exists(const std::wstring& path);
    static bool del(const std::wstring& path);
    static bool lastModified(const std::wstring& path, long& time);

private:
    unsigned int patch_mode(unsigned int mode) const;

    std::wstring mPath;
    bool mOpen;
    unsigned int mMode;
    int mDescriptor;
    ElapsedTimeCounter mLastFlush;
};

namespace testing {
// Replaces fsync for File (null restores it) and returns the previous one.
using FsyncFunction = int (*)(int);
FsyncFunction SetFsyncForTests(FsyncFunction fsyncFunction);
}  // namespace testing

}  // namespace lodestone

#endif
