#ifndef ZELMAINTENANCE_SERVICE_COLLECTIONSTORE_H
#define ZELMAINTENANCE_SERVICE_COLLECTIONSTORE_H

// The collections folder and what goes in and out of it: its lock, the
// quota, numbered names, the move of a finished archive (never replacing a
// file), the temporary archives that are built before the move, and the
// names of both that the purges recognise again. The application purges, the
// operations list, fetch and delete, the builder stores: all through here.

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zelmaintenance/service/CollectionNames.h"

namespace zelmaintenance {

// Byte limit of the collections folder (decimal gigabytes).
const unsigned long long kCollectionQuota = 20000000000ULL;

// Held while a finished archive is measured against the quota, named and
// moved into the collections folder, so concurrent builds cannot together
// exceed the quota or take the same name.
std::mutex& CollectionsMutex();

// The collections folder, ending in "/".
QString CollectionsFolder();

// Bytes of the regular files directly in `folder` (hidden ones included,
// links and subfolders not) plus `extra` stay within `limit`. Throws
// std::runtime_error "could not get folder size." when the folder cannot be
// read.
bool IsFolderWithinQuota(unsigned long long limit, const std::string& folder, unsigned long long extra);

// The same with the size of `file` as the extra bytes. Throws
// std::runtime_error "could not get log file size." when the file cannot be
// measured, else as IsFolderWithinQuota.
bool IsFileWithinQuota(unsigned long long limit, const std::string& folder, const std::string& file);

// The folder temporary archives are made in: "/tmp/".
std::string TempArchiveFolder();

// Creates an empty private file /tmp/ZELxxxxxxmaintenance and returns its
// path. Throws std::runtime_error when that fails.
std::string NewTempArchive();

// The whole name is one NewTempArchive makes: "ZEL", six word characters,
// "maintenance".
bool IsTempArchiveName(const QString& name);
// The whole name is one CopyToHiddenFile makes: ".gathering_" and six word
// characters.
bool IsUnfinishedCollectionName(const QString& name);

// Told the name of each file a purge could not delete, and why.
using PurgeFailure = std::function<void(const std::string& name, const std::string& reason)>;

// Deletes the temporary archives (IsTempArchiveName) in `folder` (ending in
// "/"); returns how many went. Only regular files of the service's own user
// go: another user can make a file of that name in /tmp. Links are neither
// deleted nor followed; a folder that cannot be listed deletes nothing.
int PurgeTempArchives(const std::string& folder, const PurgeFailure& failed);

// Removes a file on every way out unless released (a temporary archive, a
// hidden copy).
class TempFileGuard {
public:
    TempFileGuard() = default;
    ~TempFileGuard();
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Set(const std::string& path) { mPath = path; }
    void Release() { mPath.clear(); }

private:
    std::string mPath;
};

// rename() that never replaces an existing target. 0 or an errno value.
int RenameNoReplace(const std::string& from, const std::string& to);

// `name` with "_<n>" before its ".zip" (or at its end); `name` itself for n <= 1.
std::string NumberedName(const std::string& name, int n);

// Copies `from` into a new hidden file ".gathering_XXXXXX" in `dir` (which
// ends in "/") and returns its path; the copy is complete and synced. Throws
// std::runtime_error; nothing is left behind on failure.
std::string CopyToHiddenFile(const std::string& from, const std::string& dir);

// Moves the finished archive `temp` into `dir` (ending in "/") under `name`
// or, when that name is taken, the first free numbered variant; never
// replaces a file, copies through a hidden file across file systems. Returns
// the name used; `temp` is gone then. Caller holds CollectionsMutex().
// Throws std::runtime_error.
std::string MoveIntoCollections(const std::string& temp, const std::string& dir, const std::string& name);

// Where a finished archive went.
struct StoredCollection {
    std::string name;  // plain file name
    std::string path;  // folder + name
};

// The collections folder as the service uses it.
class CollectionStore {
public:
    // The production folder (CollectionsFolder()).
    CollectionStore();
    // Another folder (tests); "/" is appended to a non-empty one when missing.
    explicit CollectionStore(const std::string& folder);

    const std::string& Folder() const { return mFolder; }
    // The collection `name` (a bare name, IsBareCollectionName) in the folder.
    std::string PathOf(const std::string& name) const { return mFolder + name; }

    // Names (UTF-8) of the visible regular files of the folder; false when
    // the folder cannot be listed.
    bool List(std::vector<std::string>& names) const;

    enum eDeleteResult {
        dr_deleted,
        dr_missing,         // nothing of that name: nothing to do
        dr_invalid_name,    // not a bare name (IsBareCollectionName)
        dr_not_collection,  // a link, folder or other non-regular file: left alone
        dr_failed,          // a regular file the system refused to delete
    };
    // Deletes the collection `name` from the folder; never follows a link.
    eDeleteResult Delete(const std::string& name) const;

    // Deletes the unfinished hidden copies (IsUnfinishedCollectionName) that
    // a move left in the folder, as PurgeTempArchives does; returns how many.
    int PurgeUnfinishedCollections(const PurgeFailure& failed) const;

    // The folder exists afterwards (made 0755 with its parents when missing).
    bool EnsureFolder() const;
    // The folder plus `extra` bytes stays within kCollectionQuota (see
    // IsFolderWithinQuota).
    bool IsWithinQuota(unsigned long long extra) const;
    // Bytes the folder may still take under kCollectionQuota (0 when it is
    // full or beyond). Throws as IsFolderWithinQuota.
    unsigned long long SpaceLeft() const;

    // Whether the archive `temp` fits the quota; may throw std::runtime_error.
    using QuotaCheck = std::function<bool(const std::string& temp)>;

    // Under CollectionsMutex(): checks that the archive `temp` fits the quota
    // (by `fits` when given) and moves it in under `name` (or a numbered
    // variant). False, with `temp` left in place, when the quota would be
    // exceeded. Throws std::runtime_error when the archive cannot be measured
    // or moved.
    bool Store(const std::string& temp, const std::string& name, StoredCollection* stored,
               const QuotaCheck& fits = QuotaCheck()) const;

private:
    std::string mFolder;
};

}  // namespace zelmaintenance

#endif
