#ifndef LIBZELCONFIG_CONFIGNETWORKCOMMON_H
#define LIBZELCONFIG_CONFIGNETWORKCOMMON_H

#include <string>
#include <vector>

#include <QString>

#include "zelconfig/libzelconfig/ConfigBase.h"
#include "lodestone/Network.h"

namespace ZelConfig {

extern const char* pInterfaceTag;    // INI group "Interface"
extern const char* pQSettingTagIP;   // INI key "IP"
extern const char* pQSettingTagMac;  // INI key "MAC"
extern const char* pXmlTagIP;        // XML element "ip"
extern const char* pXmlTagMac;       // XML element "macadress" (spelled so)
extern const char* pDefaultIp;       // ""
extern const char* pDefaultMac;      // ""

// The section "network_common": the preferred network interface, named by its
// IPv4 address and its hardware address, as kept in Network.conf.
class ConfigNetworkCommon : public ConfigBase {
public:
    static const QString TYPE_NAME;  // "network_common"

    ConfigNetworkCommon();
    ConfigNetworkCommon(const ConfigNetworkCommon&) = default;
    ConfigNetworkCommon& operator=(const ConfigNetworkCommon& other);

    void ReadConfigFromQSetting(QSettings& settings) override;
    // Replaces the whole "Interface" group; other groups stay.
    void WriteConfigToQSetting(QSettings& settings) const override;
    void toXml(QDomDocument& doc) const override;
    bool fromXml(const QDomDocument& doc) override;
    QString GetConfigName() const override;
    ConfigBase* Clone() const override;
    ConfigBase* ShallowClone() const override;
    virtual QString GetConfigTypeString() const;

    // ", IP: <ip>, MacAddress: <mac>"
    QString toString() const;

    const QString& GetIp() const { return mIp; }
    const QString& GetMac() const { return mMac; }
    void SetIp(const QString& ip) { mIp = ip; }
    void SetMac(const QString& mac) { mMac = mac; }

    // Turns the hint in Network.conf into the current IPv4 address of that
    // interface. True with ip set to the address to use; false (logged) when
    // the file is missing or no interface fits, ip then untouched. Never throws.
    static bool ObtainUsableNetworkInterface(QString& ip);
    static bool ObtainUsableNetworkInterface(std::wstring& ip);
    static bool ObtainUsableNetworkInterface(std::string& ip);

    // The machine's interfaces other than the one with exactly "127.0.0.1";
    // when there are none, that loopback interface, or an interface named
    // "empty" when there is no loopback either.
    static std::vector<lodestone::network::NetworkInterface> GetLocalIps();

private:
    QString mIp;
    QString mMac;
};

}  // namespace ZelConfig

#endif
