#include "CollectionNames.h"

#include <QDateTime>

#include <sys/stat.h>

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

std::string NewCollectionName(const std::string& host) {
    return "gathered_logs_" + host + "_" +
           QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss").toStdString() + ".zip";
}

std::string ClientDestination(const std::string& clientFolder, const std::string& name) {
    std::string destination = clientFolder;
    if (destination.empty() || (destination.back() != '/' && destination.back() != '\\'))
        destination += "/";
    return destination + name;
}

}  // namespace zelmaintenance
