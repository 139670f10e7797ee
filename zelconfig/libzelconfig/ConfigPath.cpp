/*
 * Builds configuration, dynamic-data and static-data paths by joining a fixed root, the shared
 * prefix, a product folder and a file name. The product folder and file name come from four
 * enum-to-text tables. Each getter is built from smaller ones, so GetPath(type, product) is
 * GetBaseDirectory(product) plus that type's file name. The file operations at the end use the
 * same paths through lodestone::FileOperations. Only SetBasePrefixForTest changes shared state.
 */
#include "zelconfig/libzelconfig/ConfigPath.h"

#include <QFile>
#include <QIODevice>

#include "lodestone/FileOperations.h"

namespace ZelConfig {

namespace {

// The table texts are plain ASCII, so the Latin-1 conversion keeps them as written.
QString FromAscii(const std::string& text) { return QString::fromLatin1(text.c_str()); }

// The sub-folder of the static-data tree that a file lives in.
QString StaticDataSubFolder(ConfigPath::eStaticDataFile file) {
    // Only certificate, key and www entries sit in sub-folders; every other file, and any unknown
    // value, goes straight into the product folder.
    switch (file) {
        case ConfigPath::sdf_ca_cert:
            return "security/truststore/";
        case ConfigPath::sdf_sws_pem:
            return "security/keystore/";
        case ConfigPath::sdf_www:
            return "www/";
        default:
            return QString();
    }
}

}  // namespace

QString& global_path_prefix() {
    // Returned by reference: SetBasePrefixForTest assigns through it, and every later path picks
    // up the new value.
    static QString prefix("ZEL/");
    return prefix;
}

// cfg_kestle_service and cfg_harbor_service both map to "Service.conf"; they reach different files
// only when paired with different products, e.g. Kestle/Service.conf and Harbor/Service.conf.
ConfigPath::ConfigTypeName::ConfigTypeName() {
    (*this)[cfg_test] = "Test.conf";
    (*this)[cfg_wsdd_client] = "wsdd_client.conf";
    (*this)[cfg_mos_services] = "mos_services.cfg";
    (*this)[cfg_maintenance] = "Maintenance.conf";
    (*this)[cfg_kestle_service] = "Service.conf";
    (*this)[cfg_netgroup] = "NetGroup.conf";
    (*this)[cfg_harbor_webservice] = "HarborWebService.conf";
    (*this)[cfg_control_webservice] = "ControlWebService.conf";
    (*this)[cfg_webservice] = "WebService.conf";
    (*this)[cfg_harbor_service] = "Service.conf";
    (*this)[cfg_network] = "Network.conf";
}

const ConfigPath::ConfigTypeName& ConfigPath::ConfigTypeName::Instance() {
    static const ConfigTypeName instance;
    return instance;
}

// cp_common maps to "", so common files sit directly under the prefix, e.g.
// /etc/opt/ZEL/Network.conf.
ConfigPath::ConfigProductPath::ConfigProductPath() {
    (*this)[cp_common] = "";
    (*this)[cp_kestle] = "Kestle/";
    (*this)[cp_harbor] = "Harbor/";
    (*this)[cp_quillon] = "Quillon/";
    (*this)[cp_maintenance_server] = "MaintenanceServer/";
    (*this)[cp_maintenance_client] = "MaintenanceClient/";
}

const ConfigPath::ConfigProductPath& ConfigPath::ConfigProductPath::Instance() {
    static const ConfigProductPath instance;
    return instance;
}

// sdf_www has no file name, so its path is the www/ folder itself and ends in "/".
ConfigPath::StaticDataFileName::StaticDataFileName() {
    (*this)[sdf_mime_types] = "mime.types";
    (*this)[sdf_zeluser] = ".zeluser";
    (*this)[sdf_ca_cert] = "zelcacert.pem";
    (*this)[sdf_sws_pem] = "zelsws.pem";
    (*this)[sdf_www] = "";
    (*this)[sdf_harbor_wsdl] = "ZelHarborWebservice.wsdl";
}

const ConfigPath::StaticDataFileName& ConfigPath::StaticDataFileName::Instance() {
    static const StaticDataFileName instance;
    return instance;
}

// The single entry is empty, so GetDynamicDataFilePath returns just the product's dynamic folder.
ConfigPath::DynamicDataFileName::DynamicDataFileName() { (*this)[ddf_folder] = ""; }

const ConfigPath::DynamicDataFileName& ConfigPath::DynamicDataFileName::Instance() {
    static const DynamicDataFileName instance;
    return instance;
}

QString ConfigPath::GetBasePrefix() { return global_path_prefix(); }

void ConfigPath::SetBasePrefixForTest(const QString& prefix) {
    // The check is case-sensitive and accepts only "/". So "test/x" and "TEST\\" are refused,
    // while "/" is accepted and gives doubled slashes such as /etc/opt//Kestle/.
    if (prefix.endsWith("/", Qt::CaseSensitive)) global_path_prefix() = prefix;
}

QString ConfigPath::GetBaseDirectory(eConfigProduct product) {
    // For example, cp_harbor with the default prefix gives "/etc/opt/" + "ZEL/" + "Harbor/" =
    // /etc/opt/ZEL/Harbor/.
    return "/etc/opt/" + global_path_prefix() + FromAscii(ConfigProductPath::Instance().Lookup(product));
}

QString ConfigPath::GetPath(eConfigType type, eConfigProduct product) {
    return GetBaseDirectory(product) + FromAscii(ConfigTypeName::Instance().Lookup(type));
}

QString ConfigPath::GetBaseDynamicDataFileDirectory(eConfigProduct product) {
    return "/var/opt/" + global_path_prefix() + FromAscii(ConfigProductPath::Instance().Lookup(product));
}

QString ConfigPath::GetDynamicDataFilePath(eDynamicDataFile file, eConfigProduct product) {
    return GetBaseDynamicDataFileDirectory(product) + FromAscii(DynamicDataFileName::Instance().Lookup(file));
}

QString ConfigPath::GetBaseDirectoryOrig() { return "/opt/ZEL/"; }

QString ConfigPath::GetBaseStaticDataFileDirectory(eConfigProduct product) {
    return GetBaseDirectoryOrig() + FromAscii(ConfigProductPath::Instance().Lookup(product));
}

QString ConfigPath::GetStaticDataFilePath(eStaticDataFile file, eConfigProduct product) {
    // For example, sdf_ca_cert with cp_common gives /opt/ZEL/ + "" + security/truststore/ +
    // zelcacert.pem.
    return GetBaseStaticDataFileDirectory(product) + StaticDataSubFolder(file) +
           FromAscii(StaticDataFileName::Instance().Lookup(file));
}

bool ConfigPath::CheckExists(eConfigType type, eConfigProduct product) {
    return lodestone::FileOperations::Exists(GetPath(type, product).toStdWString());
}

bool ConfigPath::Remove(eConfigType type, eConfigProduct product) {
    const std::wstring path = GetPath(type, product).toStdWString();
    // A missing entry counts as already removed, so calling Remove twice still returns true.
    if (!lodestone::FileOperations::Exists(path)) return true;
    return lodestone::FileOperations::DeleteF(path);
}

bool ConfigPath::Create(eConfigType type, eConfigProduct product) {
    const std::wstring dir = GetBaseDirectory(product).toStdWString();
    // The folder is created only when absent. If creating it fails, for example because a file is
    // in the way, false is returned before the file path is touched.
    if (!lodestone::FileOperations::Exists(dir) && !lodestone::FileOperations::CreateDirectory(dir))
        return false;
    const QString path = GetPath(type, product);
    // Any existing entry, even a folder, is accepted as is, so existing contents are never
    // truncated.
    if (lodestone::FileOperations::Exists(path.toStdWString())) return true;
    QFile file(path);
    // Opening in ReadWrite mode creates the missing file without truncating it; the return value
    // reports only whether the open succeeded.
    const bool opened = file.open(QIODevice::ReadWrite);
    file.close();
    return opened;
}

}  // namespace ZelConfig
