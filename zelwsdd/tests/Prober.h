#ifndef ZELWSDD_TESTS_PROBER_H
#define ZELWSDD_TESTS_PROBER_H

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QDomDocument>

// A WS-Discovery 1.1 client written from the standard's message formats, with
// plain UDP sockets and a namespace-aware XML parser: it shares nothing with
// the gSOAP code under test.
namespace ZelWsddTest {

extern const char kSoap11[];
extern const char kSoap12[];
extern const char kWsa[];
extern const char kWsd[];
extern const char kAnonymous[];
extern const char kAdHocTo[];

struct Datagram {
    std::string data;
    std::string fromHost;
    std::uint16_t fromPort = 0;
};

// One UDP socket (IPv4), closed with the object.
class UdpSocket {
public:
    // Binds to host:port (port 0 = ephemeral). With groupMember, also joins
    // 239.255.255.250 on lo (and binds with SO_REUSEADDR, beside the beacon).
    UdpSocket(const char* host, std::uint16_t port, bool groupMember = false);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return mFd >= 0; }
    std::uint16_t port() const;
    bool SendTo(const char* host, std::uint16_t port, const std::string& data) const;
    // Next datagram within timeoutMs, or false.
    bool Receive(Datagram& out, int timeoutMs) const;

private:
    int mFd;
};

// A received SOAP message.
class Message {
public:
    bool Parse(const std::string& xml);
    std::string Header(const char* name) const;  // wsa header text
    std::string Action() const { return Header("Action"); }
    QDomElement Envelope() const { return mDoc.documentElement(); }
    QDomElement First(const char* ns, const char* name) const;
    std::vector<QDomElement> All(const char* ns, const char* name) const;
    static std::string Text(const QDomElement& e) { return e.text().toStdString(); }
    static QDomElement Child(const QDomElement& parent, const char* ns, const char* name);

private:
    mutable QDomDocument mDoc;
};

struct ProbeMatch {
    std::string address, types, scopes, xaddrs, version;
    bool hasScopes = false, hasXAddrs = false;
};
// The EndpointReference/Types/Scopes/XAddrs/MetadataVersion of a
// ProbeMatch, ResolveMatch, Hello or Bye element.
ProbeMatch ReadMatch(const QDomElement& element);

std::string NewMessageId();

// Builds a Probe. types null = no Types element. envelope: kSoap12 or kSoap11.
std::string ProbeXml(const std::string& messageId, const char* types, const char* replyTo = nullptr,
                     const char* envelope = kSoap12);
std::string ResolveXml(const std::string& messageId, const std::string& endpoint,
                       const char* replyTo = nullptr);

// Sends to the group 239.255.255.250:3702 over lo.
bool SendToGroup(const UdpSocket& from, const std::string& xml);

// Waits up to timeoutMs for a message on socket whose Action ends in
// actionSuffix (others are skipped).
bool ReceiveMessage(const UdpSocket& socket, const char* actionSuffix, int timeoutMs, Message& out,
                    Datagram* raw = nullptr);

}  // namespace ZelWsddTest

#endif
