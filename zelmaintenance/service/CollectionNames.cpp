/*
 * Checks and builds the names and paths of log collections. A client's name must be a single path
 * component. Files are probed with lstat (kind) and stat (size), and the folder chain is made with
 * a fixed mode. The archive name carries a timestamp, and the client-side destination is built
 * from it.
 */
#include "zelmaintenance/service/CollectionNames.h"

#include <QDateTime>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmaintenance {

bool IsBareCollectionName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

eCollectionFileKind CollectionFileKind(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return cfk_missing;
    return S_ISREG(st.st_mode) ? cfk_regular : cfk_other;
}

long long CollectionFileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool MakeCollectionsFolder(const std::string& folder) {
    // Each pass takes the prefix up to the next '/', and searching from 1 skips a leading '/'. For
    // "/a/b" the prefixes are "/a" and then "/a/b", since an end of npos takes the whole string.
    for (size_t end = folder.find('/', 1); !folder.empty(); end = folder.find('/', end + 1)) {
        const std::string partial = folder.substr(0, end);
        if (::mkdir(partial.c_str(), 0755) == 0) {
            // mkdir's mode obeys the umask: set the one we need on what we made.
            const int fd = ::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return false;
            const bool ok = ::fchmod(fd, 0755) == 0;
            ::close(fd);
            if (!ok) return false;
        } else if (errno != EEXIST) {
            return false;
        }
        if (end == std::string::npos) break;
    }
    // EEXIST is also reported for a file, so the final path must be a folder; stat follows a link
    // here.
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NewCollectionName(const std::string& host) {
    return "gathered_logs_" + host + "_" +
           QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss").toStdString() + ".zip";
}

std::string ClientDestination(const std::string& clientFolder, const std::string& name) {
    std::string destination = clientFolder;
    // An empty folder gives "/" followed by the name.
    if (destination.empty() || (destination.back() != '/' && destination.back() != '\\')) destination += "/";
    return destination + name;
}

}  // namespace zelmaintenance
