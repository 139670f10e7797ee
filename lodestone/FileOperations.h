#ifndef LODESTONE_FILEOPERATIONS_H
#define LODESTONE_FILEOPERATIONS_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace lodestone {

// Order of file lists: shorter names first, names of equal length by code
// value ("b", "aa", "ab"). Folder lists use plain std::wstring order.
struct FileSortPredicate {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// Does the work behind FileOperations. The operations throw
// Exception::Generic with fixed English messages; only CopyF and CopyD use the
// object (its 15 MiB copy buffer, used by one copy at a time).
//
// Paths that cannot be carried to the system exactly (holding NUL or values
// above 0xFFFF) are treated as missing, and names read from folders that do
// not decode back to the same bytes are left out of every listing, so no
// walk can be led to another file or back to a parent.
class FileOperationsImpl {
public:
    FileOperationsImpl();
    ~FileOperationsImpl();
    FileOperationsImpl(const FileOperationsImpl&) = delete;
    FileOperationsImpl& operator=(const FileOperationsImpl&) = delete;

    // Queries; they never throw.
    static bool IsDirectory(const std::wstring& path);  // lstat: a link to a folder is false
    static bool CheckD(const std::wstring& path);       // stat: links followed
    static bool CheckF(const std::wstring& path);       // a regular file, links followed
    static bool IsLink(const std::wstring& path);
    static bool IsHidden(const std::wstring& path);
    static bool IsReadOnly(const std::wstring& path);  // a missing path counts as read-only
    static std::wstring Owner(const std::wstring& path);
    static unsigned long long SizeF(const std::wstring& path);  // 0 on failure
    static std::wstring VolumeNameF(const std::wstring& path);
    static std::wstring VolumeNameD(const std::wstring& path);

    // Listings: append bare names to the lists. A folder that cannot be listed
    // throws "Could not read out ..."; entries whose stat fails are put in
    // failed (full paths) and, after the walk, reported by "Could not stat64 '".
    static void Read(std::vector<std::wstring>& dirs, std::vector<std::wstring>& files,
                     const std::wstring& dir, bool hidden, bool links, int* error,
                     std::vector<std::wstring>* failed);
    static void ReadF(std::vector<std::wstring>& files, const std::wstring& dir, bool hidden, bool links);
    static void ReadD(std::vector<std::wstring>& dirs, const std::wstring& dir, bool hidden, bool links);
    // Every name the system gives, "." and ".." included, unsorted; never throws.
    static void GetDirEntries(std::vector<std::wstring>& entries, const std::wstring& dir);
    // One level: regular files (hidden ones too) counted and summed; links skipped.
    static void FolderProperties(const std::wstring& dir, unsigned long long& files,
                                 unsigned long long& bytes, time_t& newest,
                                 std::vector<std::wstring>& subfolders);

    // Changes; each throws Exception::Generic on failure.
    static bool DeleteF(const std::wstring& path);  // remove(): empty folders too
    static bool RenameF(const std::wstring& from, const std::wstring& to);
    static bool MoveF(const std::wstring& from, const std::wstring& to);  // no copy across file systems
    static bool RenameD(const std::wstring& from, const std::wstring& to);
    static bool MoveD(const std::wstring& from, const std::wstring& to);
    static bool MakeD(const std::wstring& path);  // one level
    // Never descends into a link: a link to a folder inside the tree fails.
    static bool DeleteD(const std::wstring& path, bool recursive);
    static unsigned long long SizeD(const std::wstring& path);

    bool CopyF(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const;
    bool CopyD(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const;

private:
    static void RecSizeD(const std::wstring& path, unsigned long long& total);

    char* mpBuffer;
};

// Files and folders by wide path. Queries never throw; DeleteFile,
// DeleteDirectory and MakeD catch everything; the listings and
// FolderProperties catch Exception::Generic and keep what they gathered; the
// other changes pass exceptions on.
class FileOperations {
public:
    using ErrorCallback = bool (*)(const std::wstring& path, void* context);
    using FolderCallback = bool (*)(const std::wstring& path, unsigned long long size, void* context);

    FileOperations();
    ~FileOperations();
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    static bool IsDirectory(const std::wstring& path);
    static bool IsFile(const std::wstring& path);
    static bool Exists(const std::wstring& path);                      // any entry, links followed
    static long long SizeOfFile(const std::wstring& path);             // -1 on failure
    static long long GetNumberOfFilesInDir(const std::wstring& path);  // -1 on failure
    // Makes every missing folder of an absolute path; true when the whole path
    // is a folder afterwards.
    static bool CreateDirectory(const std::wstring& path);
    static bool CheckD(const std::wstring& path);
    static bool CheckF(const std::wstring& path);
    static bool IsLink(const std::wstring& path);
    static bool IsHidden(const std::wstring& path);
    static bool IsReadOnly(const std::wstring& path);
    static std::wstring Owner(const std::wstring& path);
    static unsigned long long SizeF(const std::wstring& path);
    static std::wstring VolumeNameF(const std::wstring& path);
    static std::wstring VolumeNameD(const std::wstring& path);

    static bool DeleteFile(const std::wstring& path);
    static bool DeleteDirectory(const std::wstring& path, bool recursive);

    // newest gets the local time of the newest file as "%Y%m%d%H%M%S"; it is
    // left alone when the folder holds no regular file.
    static bool FolderProperties(const std::wstring& dir, unsigned long long& files,
                                 unsigned long long& bytes, std::string& newest,
                                 std::vector<std::wstring>& subfolders);
    // Append to the caller's lists (never cleared) and sort them when asked,
    // even after a failure.
    static bool Read(std::vector<std::wstring>& dirs, std::vector<std::wstring>& files,
                     const std::wstring& dir, bool hidden, bool links, bool sorted, int* error,
                     std::vector<std::wstring>* failed);
    static bool ReadFiles(std::vector<std::wstring>& files, const std::wstring& dir, bool hidden, bool links,
                          bool sorted, int* error, std::vector<std::wstring>* failed);
    static bool ReadDirs(std::vector<std::wstring>& dirs, const std::wstring& dir, bool hidden, bool links,
                         bool sorted, int* error, std::vector<std::wstring>* failed);
    static std::vector<std::wstring> ReadF(const std::wstring& dir, bool hidden, bool links);
    static std::vector<std::wstring> ReadD(const std::wstring& dir, bool hidden, bool links);
    static void GetDirEntries(std::vector<std::wstring>& entries, const std::wstring& dir, bool sorted);
    // Calls visit with the name of each regular file directly in dir (no
    // links, no folders; hidden names only when asked) in the order the
    // system reads them, and keeps none: its memory does not grow with the
    // folder. The folder is read once: the type comes from the directory
    // entry, and only where the file system gives none from one fstatat
    // relative to the folder. False when the folder cannot be opened or read
    // to its end; the names read so far have been visited.
    static bool VisitRegularFiles(const std::wstring& dir, bool hidden,
                                  const std::function<void(const std::wstring& name)>& visit);
    // The same names appended to files, sorted by FileSortPredicate when asked.
    static bool ReadRegularFiles(std::vector<std::wstring>& files, const std::wstring& dir, bool hidden,
                                 bool sorted);

    static bool DeleteF(const std::wstring& path);
    static bool RenameF(const std::wstring& from, const std::wstring& to);
    static bool MoveF(const std::wstring& from, const std::wstring& to);
    bool CopyF(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const;
    static bool DeleteD(const std::wstring& path, bool recursive);
    static bool RenameD(const std::wstring& from, const std::wstring& to);
    static bool MoveD(const std::wstring& from, const std::wstring& to);
    // Refuses to copy a folder into its own subtree.
    bool CopyD(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const;
    static unsigned long long SizeD(const std::wstring& path);
    static bool MakeD(const std::wstring& path);

    // Adds up the sizes of all files below path; onFolder sees each folder in
    // pre-order with the running total. A callback answering false stops the
    // walk (result false). A path that is not a folder gives false.
    static bool PopulateSizeOfDirectory(unsigned long long& size, const std::wstring& path,
                                        ErrorCallback onError, FolderCallback onFolder, void* context);

private:
    FileOperationsImpl* mpImpl;
};

}  // namespace lodestone

#endif
