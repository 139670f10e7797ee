#ifndef ZELMAINTENANCE_SERVICE_MAINTENANCEBEACON_H
#define ZELMAINTENANCE_SERVICE_MAINTENANCEBEACON_H

// The service's WS-Discovery announcement: one discovery server with one
// target service that carries the service's types (status, names, versions,
// manufacturer) and the HTTP addresses of the SOAP service on port 8070.

#include <QObject>
#include <QString>

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "zelwsdd/zelwsdd/Beacon.h"
#include "zelwsdd/zelwsdd/WsddService.h"
#include "zelwsdd/zelwsdd/ZelTypesMaster.h"

namespace zelmaintenance {

// Port of the SOAP web service, announced in the XAddrs.
constexpr int kWebservicePort = 8070;
// Multicast port of WS-Discovery.
constexpr unsigned short kDiscoveryPort = 3702;

// A target service whose types list is also its descriptive metadata.
// Announces MetadataVersion 1 and a fresh endpoint reference.
class MaintenanceWSDDService : public ZelWsdd::WSDDService, public ZelWsdd::ZelTypesMaster {
public:
    // xaddrs become one XAddrs entry (joined by blanks); server may be null
    // (then no endpoint reference is made).
    MaintenanceWSDDService(ZelWsdd::Beacon* server, const char* name, const std::list<std::string>& xaddrs,
                           const char* description);

    const std::list<std::string>& GetTypesList() const override;
    // Never sends a Hello by itself.
    void SetTypesList(const std::list<std::string>& types) override;
};

// The discovery server of the service. Building it reads Network.conf for a
// preferred address; start it with Start() and WaitForThreadRunning().
class MaintenanceBeacon : public QObject, public ZelWsdd::Beacon {
    Q_OBJECT

public:
    // ip: local address whose interface joins the group and sends (empty =
    // the kernel's choice).
    MaintenanceBeacon(QString hostName, const QString& ip);
    ~MaintenanceBeacon() override;

    const boost::shared_ptr<MaintenanceWSDDService>& GetService() const { return mpService; }

private:
    boost::shared_ptr<MaintenanceWSDDService> mpService;
};

// The announced addresses "http://<address>:8070" of the given interface
// addresses, in their order, except that addresses equal to hint (whole text)
// go first, the later of two first. Empty addresses are left out.
std::list<std::string> BuildXAddrs(const std::list<std::string>& addresses, const std::string& hint);

// The description type value: the host name with every blank replaced by "_".
std::string DescriptionFromHostName(const QString& hostName);

}  // namespace zelmaintenance

#endif
