/*
 * Implements the "network_common" section: an IP and a MAC string, stored as the "Interface" INI
 * group and as "ip" and "macadress" XML elements that each carry a "value" attribute. The static
 * helpers read Network.conf through the same ReadConfigFromQSetting path. They then hand the
 * stored IP and MAC to lodestone's interface list to pick the address that is usable now. The
 * std::wstring and std::string variants of ObtainUsableNetworkInterface forward to the QString
 * one, so all three share its checks and logging under the "Networkconf" module.
 */
#include "zelconfig/libzelconfig/ConfigNetworkCommon.h"

#include <new>

#include <QByteArray>
#include <QSettings>
#include <QVariant>

#include "lodestone/File.h"
#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("zelconfig/libzelconfig/ConfigNetworkCommon")

namespace ZelConfig {

const char* pInterfaceTag = "Interface";
const char* pQSettingTagIP = "IP";
const char* pQSettingTagMac = "MAC";
const char* pXmlTagIP = "ip";
const char* pXmlTagMac = "macadress";
const char* pDefaultIp = "";
const char* pDefaultMac = "";

const QString ConfigNetworkCommon::TYPE_NAME("network_common");

namespace {

const char kModule[] = "Networkconf";

// The log's published positions of this file's records.
enum PublishedLine : int { kNoNetworkConfLine = 92 };

// Characters outside Latin-1 do not survive this conversion; IP and MAC texts are expected to be
// plain ASCII.
std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace

ConfigNetworkCommon::ConfigNetworkCommon() : mIp(pDefaultIp), mMac(pDefaultMac) {}

ConfigNetworkCommon& ConfigNetworkCommon::operator=(const ConfigNetworkCommon& other) {
    mIp = other.mIp;
    mMac = other.mMac;
    // The base part (the product type) is copied last. Self-assignment just copies each field onto
    // itself, which leaves the values intact.
    ConfigBase::operator=(other);
    return *this;
}

void ConfigNetworkCommon::ReadConfigFromQSetting(QSettings& settings) {
    settings.beginGroup(pInterfaceTag);
    // A missing key yields the empty default, so a file without "MAC" clears an earlier mMac
    // instead of keeping it.
    mIp = settings.value(pQSettingTagIP, QString(pDefaultIp)).toString();
    mMac = settings.value(pQSettingTagMac, QString(pDefaultMac)).toString();
    settings.endGroup();
}

void ConfigNetworkCommon::WriteConfigToQSetting(QSettings& settings) const {
    settings.beginGroup(pInterfaceTag);
    settings.remove("");  // inside a group: only this group's keys
    settings.setValue(pQSettingTagIP, mIp);
    settings.setValue(pQSettingTagMac, mMac);
    settings.endGroup();
}

void ConfigNetworkCommon::toXml(QDomDocument& doc) const {
    // Passing false makes a new root of type "result", the only type FindElement accepts, so
    // fromXml can read the section back.
    QDomElement category = CreateElement(GetConfigName(), doc, false);
    QDomElement ip = doc.createElement(pXmlTagIP);
    ip.setAttribute(pTagValue, mIp);
    category.appendChild(ip);
    QDomElement mac = doc.createElement(pXmlTagMac);
    mac.setAttribute(pTagValue, mMac);
    category.appendChild(mac);
}

bool ConfigNetworkCommon::fromXml(const QDomDocument& doc) {
    const QDomElement category = FindElement(GetConfigName(), doc);
    if (category.isNull()) return false;
    // A missing child gives a null element whose attribute reads as empty, so an absent ip or
    // macadress becomes ""; with duplicate elements the first one wins.
    mIp = category.firstChildElement(pXmlTagIP).attribute(pTagValue);
    mMac = category.firstChildElement(pXmlTagMac).attribute(pTagValue);
    return true;
}

QString ConfigNetworkCommon::GetConfigName() const { return TYPE_NAME; }

QString ConfigNetworkCommon::GetConfigTypeString() const { return TYPE_NAME; }

ConfigBase* ConfigNetworkCommon::Clone() const {
    ConfigNetworkCommon* copy = new (std::nothrow) ConfigNetworkCommon;
    // Copies the fields and the product type through operator=. If allocation fails, nullptr is
    // returned and nothing throws.
    if (copy != nullptr) *copy = *this;
    return copy;
}

// A fresh default object whatever this one holds: empty IP and MAC, product cp_common.
ConfigBase* ConfigNetworkCommon::ShallowClone() const { return new (std::nothrow) ConfigNetworkCommon; }

QString ConfigNetworkCommon::toString() const { return ", IP: " + mIp + ", MacAddress: " + mMac; }

bool ConfigNetworkCommon::ObtainUsableNetworkInterface(QString& ip) {
    const QString path = ConfigPath::GetPath(ConfigPath::cfg_network, ConfigPath::cp_common);
    // A missing file is logged and reported before anything is read, so the caller's ip stays
    // untouched.
    if (!lodestone::File::exists(path.toStdWString())) {
        ZEL_LOG(0, 0, kModule, "Network.conf does not exist!", kNoNetworkConfLine,
                "ObtainUsableNetworkInterface");
        return false;
    }

    QSettings settings(path, QSettings::IniFormat);
    ConfigNetworkCommon config;
    config.ReadConfigFromQSetting(settings);
    const std::string mac = Latin1(config.mMac);
    const std::string configured = Latin1(config.mIp);
    // candidate starts as the configured IP; after a successful determineFavouriteInterface it
    // holds the chosen address, which is then compared with the configured one.
    std::string candidate = configured;

    const lodestone::network::NetworkInterfacesInfo interfaces;
    if (!interfaces.determineFavouriteInterface(candidate, mac)) {
        const std::string text =
            "ObtainUsableNetworkInterface(): no ip found for interface " + mac + " with old ip " + configured;
        ZelCore::LogWithoutSource(0, 0, kModule, text);
        return false;
    }
    // Only a changed address is logged; an unchanged one passes silently.
    if (candidate != configured) {
        const std::string text = "ObtainUsableNetworkInterface(): found new ip for interface " + mac +
                                 ": new ip " + candidate + ", old ip " + configured;
        ZelCore::LogWithoutSource(3, 0, kModule, text);
    }
    // ip is written only here; every failure path returns before this point.
    ip = QString::fromLatin1(candidate.c_str());
    return true;
}

bool ConfigNetworkCommon::ObtainUsableNetworkInterface(std::wstring& ip) {
    QString found;
    // The result lands in a local QString first, so the caller's ip is left unchanged on failure.
    if (!ObtainUsableNetworkInterface(found)) return false;
    ip = found.toStdWString();
    return true;
}

bool ConfigNetworkCommon::ObtainUsableNetworkInterface(std::string& ip) {
    QString found;
    if (!ObtainUsableNetworkInterface(found)) return false;
    ip = Latin1(found);
    return true;
}

std::vector<lodestone::network::NetworkInterface> ConfigNetworkCommon::GetLocalIps() {
    using lodestone::network::NetworkInterface;
    NetworkInterface fallback;
    fallback.name = "empty";
    fallback.index = 0;

    std::vector<NetworkInterface> result;
    const lodestone::network::NetworkInterfacesInfo interfaces;
    for (const NetworkInterface& entry : interfaces.getList()) {
        if (entry.address.getStdString() == "127.0.0.1")
            fallback = entry;
        else
            result.push_back(entry);
    }
    // Guarantees a non-empty result. For example, a list holding only loopback returns just that
    // entry, and an empty list returns the "empty" entry with index 0.
    if (result.empty()) result.push_back(fallback);
    return result;
}

}  // namespace ZelConfig
