/*
 * Builds WS-Discovery Probe and Resolve SOAP envelopes, sends them over UDP sockets bound to
 * loopback addresses, including to the discovery multicast group, and reads the replies back with
 * Qt's DOM. A test creates a UdpSocket and sends with SendToGroup or SendTo. It then calls
 * ReceiveMessage, which waits for a reply whose Action ends in the wanted suffix and hands it over
 * as a parsed Message. ReadMatch then pulls the fields of one match element out of that message.
 */
#include "zelwsdd/tests/Prober.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace ZelWsddTest {

const char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";
const char kWsa[] = "http://www.w3.org/2005/08/addressing";
const char kWsd[] = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
const char kAnonymous[] = "http://www.w3.org/2005/08/addressing/anonymous";
const char kAdHocTo[] = "urn:docs-oasis-open-org:ws-dd:ns:discovery:2009:01";

namespace {

sockaddr_in Endpoint(const char* host, std::uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// Escapes the characters that would break element text or a double-quoted attribute; an apostrophe
// is left as it is.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Action and messageId go in as given, and only replyTo is escaped; a null replyTo leaves ReplyTo
// out, and To is always the ad hoc discovery URN.
std::string Envelope(const char* envelopeNs, const std::string& action, const std::string& messageId,
                     const char* replyTo, const std::string& body) {
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<s:Envelope xmlns:s=\"" +
                      envelopeNs + "\" xmlns:a=\"" + kWsa + "\" xmlns:d=\"" + kWsd + "\"><s:Header>" +
                      "<a:Action>" + action + "</a:Action><a:MessageID>" + messageId + "</a:MessageID>";
    if (replyTo != nullptr) xml += "<a:ReplyTo><a:Address>" + Escape(replyTo) + "</a:Address></a:ReplyTo>";
    xml += std::string("<a:To>") + kAdHocTo + "</a:To></s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
    return xml;
}

}  // namespace

UdpSocket::UdpSocket(const char* host, std::uint16_t port, bool groupMember)
    : mFd(socket(AF_INET, SOCK_DGRAM, 0)) {
    // Any failure below leaves mFd at -1 with the descriptor closed.
    if (mFd < 0) return;
    // Lets several group members bind the same port, such as 3702.
    if (groupMember) {
        int on = 1;
        setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in a = Endpoint(host, port);
    if (bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(mFd);
        mFd = -1;
        return;
    }
    in_addr lo = {};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    // Multicast sent from this socket leaves through the loopback address.
    setsockopt(mFd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
    if (groupMember) {
        ip_mreqn request = {};
        inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
        // Joins the group only on the loopback address.
        request.imr_address = lo;
        if (setsockopt(mFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
            close(mFd);
            mFd = -1;
        }
    }
}

UdpSocket::~UdpSocket() {
    if (mFd >= 0) close(mFd);
}

std::uint16_t UdpSocket::port() const {
    sockaddr_in a = {};
    socklen_t length = sizeof(a);
    // Reports the port actually bound, which matters when 0 was passed; if getsockname fails, the
    // zeroed address gives 0.
    getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

bool UdpSocket::SendTo(const char* host, std::uint16_t port, const std::string& data) const {
    sockaddr_in a = Endpoint(host, port);
    // True only when the whole datagram went out.
    return sendto(mFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
           static_cast<ssize_t>(data.size());
}

bool UdpSocket::Receive(Datagram& out, int timeoutMs) const {
    pollfd p = {mFd, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error, and both count as no datagram.
    if (poll(&p, 1, timeoutMs) != 1) return false;
    // Room for any UDP payload, so a datagram is never cut short.
    char buffer[65536];
    sockaddr_in from = {};
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(mFd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;
    out.data.assign(buffer, static_cast<size_t>(n));
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, host, sizeof(host));
    out.fromHost = host;
    out.fromPort = ntohs(from.sin_port);
    return true;
}

bool Message::Parse(const std::string& xml) {
    // Namespace processing is on so that the namespace-aware lookups and namespaceURI below work.
    return mDoc.setContent(QByteArray(xml.data(), static_cast<int>(xml.size())), true);
}

QDomElement Message::First(const char* ns, const char* name) const {
    QDomNodeList list = mDoc.elementsByTagNameNS(ns, name);
    // A missing element comes back as a null QDomElement, not as an error.
    return list.isEmpty() ? QDomElement() : list.at(0).toElement();
}

std::vector<QDomElement> Message::All(const char* ns, const char* name) const {
    std::vector<QDomElement> out;
    QDomNodeList list = mDoc.elementsByTagNameNS(ns, name);
    for (int i = 0; i < list.size(); ++i) out.push_back(list.at(i).toElement());
    return out;
}

QDomElement Message::Child(const QDomElement& parent, const char* ns, const char* name) {
    // Searches only direct children, matching both namespace and local name.
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() == ns && e.localName() == name) return e;
    }
    return QDomElement();
}

std::string Message::Header(const char* name) const {
    QDomElement envelope = mDoc.documentElement();
    // Header is looked up in the envelope's own namespace, so SOAP 1.1 and 1.2 replies both work;
    // a missing header gives an empty string.
    QDomElement header = Child(envelope, envelope.namespaceURI().toLatin1().constData(), "Header");
    QDomElement e = Child(header, kWsa, name);
    return e.isNull() ? std::string() : Text(e);
}

ProbeMatch ReadMatch(const QDomElement& element) {
    ProbeMatch m;
    QDomElement epr = Message::Child(element, kWsa, "EndpointReference");
    m.address = Message::Text(Message::Child(epr, kWsa, "Address"));
    m.types = Message::Text(Message::Child(element, kWsd, "Types"));
    QDomElement scopes = Message::Child(element, kWsd, "Scopes");
    // The has flags tell an absent Scopes or XAddrs element apart from an empty one.
    m.hasScopes = !scopes.isNull();
    m.scopes = Message::Text(scopes);
    QDomElement xaddrs = Message::Child(element, kWsd, "XAddrs");
    m.hasXAddrs = !xaddrs.isNull();
    m.xaddrs = Message::Text(xaddrs);
    m.version = Message::Text(Message::Child(element, kWsd, "MetadataVersion"));
    return m;
}

std::string NewMessageId() {
    static std::mt19937_64 generator{std::random_device{}()};
    char text[64];
    // Fixes the version nibble at 4 and the variant at 8, and fills the rest with 32 and 48 random
    // bits; the masks make the hex fields exactly 8 and 12 digits, so the result is 45 characters
    // and fits in text.
    std::snprintf(text, sizeof(text), "urn:uuid:%08llx-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(generator() & 0xffffffffULL),
                  static_cast<unsigned long long>(generator() & 0xffffffffffffULL));
    return text;
}

std::string ProbeXml(const std::string& messageId, const char* types, const char* replyTo,
                     const char* envelope) {
    std::string body = "<d:Probe>";
    // A null types gives a Probe with no Types element.
    if (types != nullptr) body += std::string("<d:Types>") + Escape(types) + "</d:Types>";
    body += "</d:Probe>";
    return Envelope(envelope, std::string(kWsd) + "/Probe", messageId, replyTo, body);
}

std::string ResolveXml(const std::string& messageId, const std::string& endpoint, const char* replyTo) {
    const std::string body = "<d:Resolve><a:EndpointReference><a:Address>" + Escape(endpoint) +
                             "</a:Address></a:EndpointReference></d:Resolve>";
    // Resolve is always sent as SOAP 1.2.
    return Envelope(kSoap12, std::string(kWsd) + "/Resolve", messageId, replyTo, body);
}

bool SendToGroup(const UdpSocket& from, const std::string& xml) {
    // The WS-Discovery multicast group and port.
    return from.SendTo("239.255.255.250", 3702, xml);
}

bool ReceiveMessage(const UdpSocket& socket, const char* actionSuffix, int timeoutMs, Message& out,
                    Datagram* raw) {
    // One deadline covers the whole wait, so skipped datagrams do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // With the slash, the suffix Probe matches an action ending in /Probe but not one ending in
    // /ResolveProbe.
    const std::string suffix = std::string("/") + actionSuffix;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        Datagram d;
        // Each wait gets only the time left before the deadline.
        if (!socket.Receive(d, static_cast<int>(left.count()))) return false;
        Message m;
        // A datagram that is not XML is skipped, not treated as a failure.
        if (!m.Parse(d.data)) continue;
        const std::string action = m.Action();
        if (action.size() >= suffix.size() &&
            action.compare(action.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out = m;
            // raw is optional and receives the datagram exactly as it arrived.
            if (raw != nullptr) *raw = d;
            return true;
        }
    }
}

}  // namespace ZelWsddTest
