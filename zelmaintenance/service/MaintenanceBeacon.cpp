/*
 * Announces the maintenance service for discovery: MaintenanceBeacon collects the machine's
 * addresses, turns them into service URLs with BuildXAddrs, with the preferred network's address
 * put in front, and registers a MaintenanceWSDDService that carries the names, manufacturer,
 * versions and a fresh endpoint. The host name becomes the description with spaces replaced. The
 * beacon keeps a shared reference to the service, which its observer list also holds.
 */
#include "zelmaintenance/service/MaintenanceBeacon.h"

#include "zelconfig/libzelconfig/ConfigNetworkCommon.h"
#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/service/MaintenanceBeacon")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kLineHintFound = 34 };

const char kServiceName[] = "MAINTENANCE";
const char kManufacturer[] = "Quorvane";
const char kSoftwareName[] = "MAINTENANCE";
const char kServiceVersion[] = "1.0";
// The service's row of the version table.
const int kVersion[4] = {1, 0, 1, 16};

std::string SoftwareVersionText() {
    return std::to_string(kVersion[0]) + "." + std::to_string(kVersion[1]) + "." +
           std::to_string(kVersion[2]) + "." + std::to_string(kVersion[3]);
}

}  // namespace

MaintenanceWSDDService::MaintenanceWSDDService(ZelWsdd::Beacon* server, const char* name,
                                               const std::list<std::string>& xaddrs, const char* description)
    : ZelWsdd::WSDDService(server, 1), ZelWsdd::ZelTypesMaster() {
    // With no addresses no transport address is set at all, instead of an empty one.
    if (!xaddrs.empty()) SetXAddress(ZelWsdd::JoinQNames(xaddrs).c_str(), false);
    SetStatus(free, "");
    SetDescriptionName(description ? description : "");
    SetServiceName(name ? name : "");
    SetHardwareManufacturer(kManufacturer);
    SetSoftwareManufacturer(kManufacturer);
    SetSoftwareName(kSoftwareName);
    SetSoftwareVersion(SoftwareVersionText());
    SetServiceVersion(kServiceVersion);
    // A fresh identifier from the beacon each run; without a beacon no endpoint is set.
    if (server != nullptr) SetEndpoint(server->GenerateUUID(), false);
    // Nothing is kept between runs: every announcement starts at version 1.
    SetMetadataVersion(1);
}

const std::list<std::string>& MaintenanceWSDDService::GetTypesList() const { return GetTypes(); }

void MaintenanceWSDDService::SetTypesList(const std::list<std::string>& types) { SetTypes(types, false); }

std::list<std::string> BuildXAddrs(const std::list<std::string>& addresses, const std::string& hint) {
    std::list<std::string> result;
    for (const std::string& address : addresses) {
        // An interface without an address would be announced as "http://:8070".
        if (address.empty()) continue;
        const std::string text = "http://" + address + ":" + std::to_string(kWebservicePort);
        // Whole addresses: 10.0.0.1 must not promote 10.0.0.10.
        if (!hint.empty() && address == hint)
            result.push_front(text);
        else
            result.push_back(text);
    }
    return result;
}

std::string DescriptionFromHostName(const QString& hostName) {
    QString description = hostName;
    // Only spaces are replaced: "build host" becomes "build_host"; other characters pass through,
    // encoded as UTF-8.
    description.replace(QLatin1String(" "), QLatin1String("_"), Qt::CaseSensitive);
    return description.toUtf8().toStdString();
}

MaintenanceBeacon::MaintenanceBeacon(QString hostName, const QString& ip)
    : QObject(nullptr), ZelWsdd::Beacon(ip.toLatin1().toStdString(), 0, kDiscoveryPort) {
    QString hint;
    // When no preferred interface is found, the hint stays empty and the addresses keep the order
    // GetLocalIps returns.
    if (ZelConfig::ConfigNetworkCommon::ObtainUsableNetworkInterface(hint)) {
        ZEL_LOG(5, 0, "Maintenance",
                QString("MaintenanceBeacon::MaintenanceBeacon() -Found network.conf used to hint "
                        "preferred net. IP: %1")
                    .arg(hint),
                kLineHintFound, "MaintenanceBeacon");
    }

    std::list<std::string> addresses;
    for (const auto& entry : ZelConfig::ConfigNetworkCommon::GetLocalIps())
        addresses.push_back(entry.address.getStdString());
    const std::list<std::string> xaddrs = BuildXAddrs(addresses, hint.toLatin1().toStdString());

    const std::string description = DescriptionFromHostName(hostName);
    mpService = boost::shared_ptr<MaintenanceWSDDService>(
        new MaintenanceWSDDService(this, kServiceName, xaddrs, description.c_str()));
    // The service is registered as an observer of this beacon; the beacon and its observer list
    // share it.
    AddObserver(mpService);
}

MaintenanceBeacon::~MaintenanceBeacon() {
    // The observer list keeps the service until the beacon has said Bye.
    mpService.reset();
}

}  // namespace zelmaintenance
