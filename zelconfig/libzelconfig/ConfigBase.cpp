/*
 * Holds the product type that every configuration section shares, plus two XML helpers that
 * derived sections use to place and find their "category" element. toXml implementations call
 * CreateElement, which appends under one shared root. fromXml implementations call FindElement,
 * which looks only at top-level "config" elements of type "result". A section written under a
 * "query" root is therefore not found again.
 */
#include "zelconfig/libzelconfig/ConfigBase.h"

namespace ZelConfig {

const char* ConfigBase::pTagConfig = "config";
const char* ConfigBase::pTagType = "type";
const char* ConfigBase::pTagQuery = "query";
const char* ConfigBase::pTagResult = "result";
const char* ConfigBase::pTagCategory = "category";
const char* ConfigBase::pTagValue = "value";

ConfigBase::ConfigBase() : mProductType(ConfigPath::cp_common) {}

ConfigBase::ConfigBase(ConfigPath::eConfigProduct product) : mProductType(product) {}

// Only the product type is copied here; derived classes copy their own fields and then call this.
ConfigBase& ConfigBase::operator=(const ConfigBase& other) {
    if (this != &other) mProductType = other.mProductType;
    return *this;
}

ConfigBase::~ConfigBase() = default;

void ConfigBase::SetProductType(ConfigPath::eConfigProduct product) { mProductType = product; }

ConfigPath::eConfigProduct ConfigBase::GetProductType() const {
    // mProductType is only ever set from an eConfigProduct, so the cast returns the value that was
    // given.
    return static_cast<ConfigPath::eConfigProduct>(mProductType);
}

QDomElement ConfigBase::CreateElement(const QString& name, QDomDocument& doc, bool query) const {
    // An existing root is reused whatever its tag or type, so the query flag matters only for the
    // first section written into an empty document.
    QDomElement root = doc.documentElement();
    if (root.isNull()) {
        root = doc.createElement(pTagConfig);
        root.setAttribute(pTagType, query ? pTagQuery : pTagResult);
        doc.appendChild(root);
    }
    QDomElement category = doc.createElement(pTagCategory);
    category.setAttribute(pTagType, name);
    root.appendChild(category);
    return category;
}

QDomElement ConfigBase::FindElement(const QString& name, const QDomDocument& doc) const {
    // Only top-level "config" siblings are searched; one nested under another root element is
    // never reached.
    for (QDomElement config = doc.firstChildElement(pTagConfig); !config.isNull();
         config = config.nextSiblingElement(pTagConfig)) {
        if (config.attribute(pTagType) != QLatin1String(pTagResult)) continue;
        for (QDomElement category = config.firstChildElement(pTagCategory); !category.isNull();
             category = category.nextSiblingElement(pTagCategory)) {
            if (category.attribute(pTagType) == name) return category;
        }
    }
    return QDomElement();
}

}  // namespace ZelConfig
