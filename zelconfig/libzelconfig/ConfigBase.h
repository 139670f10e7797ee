#ifndef LIBZELCONFIG_CONFIGBASE_H
#define LIBZELCONFIG_CONFIGBASE_H

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include "zelconfig/libzelconfig/ConfigPath.h"

class QSettings;

namespace ZelConfig {

// One configuration section. It reads and writes itself as a group of an INI
// file (QSettings) and as a "category" element of an XML document:
//   <config type="query|result"><category type="<section name>">...</category></config>
class ConfigBase {
public:
    static const char* pTagConfig;    // "config"
    static const char* pTagType;      // "type"
    static const char* pTagQuery;     // "query"
    static const char* pTagResult;    // "result"
    static const char* pTagCategory;  // "category"
    static const char* pTagValue;     // "value"

    ConfigBase();
    explicit ConfigBase(ConfigPath::eConfigProduct product);
    ConfigBase(const ConfigBase&) = default;
    ConfigBase& operator=(const ConfigBase& other);
    virtual ~ConfigBase();

    virtual void ReadConfigFromQSetting(QSettings& settings) = 0;
    virtual void WriteConfigToQSetting(QSettings& settings) const = 0;
    virtual void toXml(QDomDocument& doc) const = 0;
    // False, and nothing changed, when the document holds no such section.
    virtual bool fromXml(const QDomDocument& doc) = 0;
    virtual QString GetConfigName() const = 0;
    // New objects owned by the caller; null when allocation fails.
    virtual ConfigBase* Clone() const = 0;
    virtual ConfigBase* ShallowClone() const = 0;
    virtual void SetProductType(ConfigPath::eConfigProduct product);
    virtual ConfigPath::eConfigProduct GetProductType() const;

    // Appends a new "category" (type = name) under the document's root,
    // creating a "config" root of type "query" or "result" when there is none.
    QDomElement CreateElement(const QString& name, QDomDocument& doc, bool query) const;
    // The first "category" of type name inside a "config" of type "result";
    // null when there is none ("query" documents are never searched).
    QDomElement FindElement(const QString& name, const QDomDocument& doc) const;

private:
    int mProductType;
};

}  // namespace ZelConfig

#endif
