#ifndef LIBZELCONFIG_CONFIGPATH_H
#define LIBZELCONFIG_CONFIGPATH_H

#include <map>
#include <string>

#include <QString>

namespace ZelConfig {

// The base prefix ("ZEL/" until SetBasePrefixForTest changes it). Built on
// first use, lives until the process ends.
QString& global_path_prefix();

// The folder and file layout of configuration ("/etc/opt/" + prefix),
// dynamic data ("/var/opt/" + prefix) and static data (the fixed "/opt/ZEL/",
// which ignores the prefix). Every folder returned ends with "/". A key that is
// not in a table adds nothing to the path; no error is raised.
class ConfigPath {
public:
    enum eConfigType {
        cfg_test = 0,
        cfg_wsdd_client = 1,
        cfg_mos_services = 2,
        cfg_maintenance = 3,
        cfg_kestle_service = 4,
        cfg_netgroup = 5,
        cfg_harbor_webservice = 6,
        cfg_control_webservice = 7,
        cfg_webservice = 8,
        cfg_harbor_service = 9,
        cfg_network = 10,
    };

    enum eConfigProduct {
        cp_common = 0,
        cp_kestle = 1,
        cp_harbor = 2,
        cp_quillon = 3,
        cp_maintenance_server = 4,
        cp_maintenance_client = 5,
    };

    enum eStaticDataFile {
        sdf_mime_types = 0,
        sdf_zeluser = 1,
        sdf_ca_cert = 2,
        sdf_sws_pem = 3,
        sdf_www = 4,
        sdf_harbor_wsdl = 5,
    };

    enum eDynamicDataFile {
        ddf_folder = 0,
    };

    // The four enum -> text tables. Built on first use (so their order of
    // static initialisation never matters) and never changed afterwards.
    template <typename Key>
    class Table : public std::map<Key, std::string> {
    public:
        // The text of key, or "" for a key that is not in the table.
        std::string Lookup(Key key) const {
            auto it = this->find(key);
            return it == this->end() ? std::string() : it->second;
        }
    };
    class ConfigTypeName : public Table<eConfigType> {
    public:
        ConfigTypeName();
        static const ConfigTypeName& Instance();
    };
    class ConfigProductPath : public Table<eConfigProduct> {
    public:
        ConfigProductPath();
        static const ConfigProductPath& Instance();
    };
    class StaticDataFileName : public Table<eStaticDataFile> {
    public:
        StaticDataFileName();
        static const StaticDataFileName& Instance();
    };
    class DynamicDataFileName : public Table<eDynamicDataFile> {
    public:
        DynamicDataFileName();
        static const DynamicDataFileName& Instance();
    };

    static QString GetBasePrefix();
    // Takes prefix only when it ends with "/"; otherwise does nothing. Not
    // guarded: must not run while other threads build paths.
    static void SetBasePrefixForTest(const QString& prefix);

    // "/etc/opt/" + prefix + product folder.
    static QString GetBaseDirectory(eConfigProduct product);
    static QString GetPath(eConfigType type, eConfigProduct product);

    // "/var/opt/" + prefix + product folder.
    static QString GetBaseDynamicDataFileDirectory(eConfigProduct product);
    static QString GetDynamicDataFilePath(eDynamicDataFile file, eConfigProduct product);

    // "/opt/ZEL/", whatever the prefix.
    static QString GetBaseDirectoryOrig();
    static QString GetBaseStaticDataFileDirectory(eConfigProduct product);
    static QString GetStaticDataFilePath(eStaticDataFile file, eConfigProduct product);

    // Whether anything (of any kind) exists at GetPath(type, product).
    static bool CheckExists(eConfigType type, eConfigProduct product);
    // Deletes the entry at GetPath(type, product); true when nothing is there.
    // A failed deletion throws lodestone::Exception::Generic.
    static bool Remove(eConfigType type, eConfigProduct product);
    // Makes sure the product's folder and an entry at GetPath(type, product)
    // exist (an existing entry is left alone); creates an empty file if needed.
    static bool Create(eConfigType type, eConfigProduct product);
};

}  // namespace ZelConfig

#endif
