#ifndef ZELMAINTENANCE_SERVICE_COLLECTIONNAMES_H
#define ZELMAINTENANCE_SERVICE_COLLECTIONNAMES_H

#include <string>

namespace zelmaintenance {

// A name a client may use for a log collection: a bare file name, so that
// nothing outside the collections folder can be reached. Refuses "", ".",
// "..", and anything holding "/" or NUL.
bool IsBareCollectionName(const std::string& name);

// What stands at `path` (links not followed).
enum eCollectionFileKind { cfk_missing, cfk_regular, cfk_other };
eCollectionFileKind CollectionFileKind(const std::string& path);

// Size of the regular file at `path`, -1 when it cannot be read.
long long CollectionFileSize(const std::string& path);

// Makes `folder` and its missing parents with mode 0755 whatever the
// process's umask: a folder others may write into would let them swap a
// collection for a link. True when a folder stands at `folder` afterwards.
bool MakeCollectionsFolder(const std::string& folder);

// "gathered_logs_<host>_<yyyyMMdd-hhmmss>.zip" for the current local time.
std::string NewCollectionName(const std::string& host);

// The client's folder with "/" appended unless it ends in "/" or "\", then
// the archive's name.
std::string ClientDestination(const std::string& clientFolder, const std::string& name);

}  // namespace zelmaintenance

#endif
