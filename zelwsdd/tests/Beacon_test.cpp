// The beacon on a real network stack, each test in a network namespace of its
// own (only lo, multicast routed over it), against the prober of Prober.h.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "zelwsdd/tests/LogCapture.h"
#include "zelcore/testing/Namespaces.h"
#include "zelwsdd/tests/Prober.h"
#include "zelwsdd/zelwsdd/Beacon.h"
#include "zelwsdd/zelwsdd/WsddService.h"

namespace ZelWsdd {
namespace {

using namespace ZelWsddTest;
using Strings = std::list<std::string>;
using Clock = std::chrono::steady_clock;

// Elapsed time since t0 in whole milliseconds, cut down and not rounded. The steady clock keeps a
// wall-clock change during a test from making a timing negative or too large.
long long MillisSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The answer delay is at most 500 ms; this leaves room for a loaded machine.
const int kAnswerWaitMs = 1500;

// Counts the descriptors from 0 to 4095 that fcntl accepts. Descriptors at or above 4096 are not
// seen, so only the difference between two counts taken in this process says anything, for example
// whether a start/stop cycle left a socket open.
int OpenFiles() {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return n;
}

// Each entry of /proc/self/task other than "." and ".." is one thread of this process, so equal
// counts before and after a cycle show that no thread was left behind. Gives 0 when the directory
// cannot be opened.
int Threads() {
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(tasks);
    }
    return n;
}

// The IPv4 name servers of /etc/resolv.conf.
std::vector<std::string> NameServers() {
    std::vector<std::string> result;
    std::ifstream conf("/etc/resolv.conf");
    std::string word;
    std::string address;
    // Reads whitespace-separated words. After each "nameserver" the next word is taken, and it is
    // kept only if inet_pton parses it as IPv4, so IPv6 servers are dropped.
    while (conf >> word) {
        in_addr parsed;
        if (word == "nameserver" && conf >> address && inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            result.push_back(address);
    }
    if (result.empty()) result.push_back("127.0.0.1");  // the resolver's default
    return result;
}

// Each test runs in a fresh namespace. StartBeacon makes the beacon first and then the service,
// which is handed the raw beacon pointer. Members are destroyed in reverse order, so the service
// goes before the beacon it points to.
class BeaconNetTest : public ::testing::Test {
protected:
    void SetUp() override { EnterNamespace(true); }

    // An empty reason means the namespace was entered. GTEST_SKIP only returns from this helper;
    // when it runs from SetUp, gtest then skips the test body.
    void EnterNamespace(bool multicastRoute) {
        const std::string why = ZelCore::testing::EnterFreshNetNamespace(multicastRoute);
        if (!why.empty()) GTEST_SKIP() << "needs a private network namespace (root): " << why;
    }

    // A started beacon with one service.
    void StartBeacon(const std::string& address = "") {
        // Building a new beacon here replaces any earlier one. 3702 is the port every test probes
        // on and listens for announcements on.
        beacon.reset(new Beacon(address, 0, 3702));
        // The 3 comes back as the version in every match the tests read. The tests expect no
        // Scopes in this service's matches. The xaddrs pointer is the fixture's own member, which
        // lives as long as the service.
        service = boost::make_shared<WSDDService>(beacon.get(), epr, types, 3, nullptr, &xaddrs);
        // The observer is added before Start, so the Hello sent when the beacon starts already
        // names this service.
        ASSERT_TRUE(beacon->AddObserver(service));
        ASSERT_TRUE(beacon->Start());
        // A failed ASSERT here only returns from the helper. The error text is printed to show why
        // the thread did not come up.
        ASSERT_TRUE(beacon->WaitForThreadRunning(2000)) << beacon->GetErrorString();
    }

    const std::string epr = "urn:uuid:6c3b3a2e-0000-4000-8000-000000000001";
    // ProbeTable and the match checks rely on these exact strings and on this order.
    const Strings types = {"a", "service_name__MAINTENANCE"};
    const Strings xaddrs = {"http://127.0.0.1:8070/"};
    std::unique_ptr<Beacon> beacon;
    boost::shared_ptr<WSDDService> service;
};

// Checks a Hello or a Bye: a SOAP 1.1 envelope, an Action of the form kWsd + "/" + action, the ad
// hoc To, a version-4 MessageID, an AppSequence, and the body values. types and xaddrs are
// compared as single space-joined strings.
void ExpectAnnouncement(const Message& m, const char* action, const std::string& epr, const char* types,
                        const char* xaddrs, const char* version) {
    EXPECT_EQ(m.Envelope().namespaceURI().toStdString(), kSoap11);
    EXPECT_EQ(m.Action(), std::string(kWsd) + "/" + action);
    EXPECT_EQ(m.Header("To"), kAdHocTo);
    // Random (version 4) identities, as the endpoint reference of a real service.
    const std::regex randomUuid(
        "urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // In the pattern, the third group must start with 4 (the version) and the fourth must start
    // with 8, 9, a or b (the variant).
    EXPECT_TRUE(std::regex_match(m.Header("MessageID"), randomUuid)) << m.Header("MessageID");
    QDomElement sequence = m.First(kWsd, "AppSequence");
    ASSERT_FALSE(sequence.isNull());
    EXPECT_EQ(sequence.attribute("InstanceId").toStdString(), "0");
    EXPECT_FALSE(sequence.attribute("MessageNumber").isEmpty());
    QDomElement body = m.First(kWsd, action);
    ASSERT_FALSE(body.isNull());
    // ReadMatch reads the body of Hello and Bye the same way as a ProbeMatch, so one struct serves
    // all of them.
    const ProbeMatch values = ReadMatch(body);
    EXPECT_EQ(values.address, epr);
    EXPECT_EQ(values.types, types);
    EXPECT_FALSE(values.hasScopes);
    EXPECT_EQ(values.xaddrs, xaddrs);
    EXPECT_EQ(values.version, version);
}

TEST_F(BeaconNetTest, HelloOnStartByeOnStopWithTheSameValues) {
    // The group socket is bound and joined before the beacon starts, so the Hello sent during
    // Start cannot be missed.
    UdpSocket group("0.0.0.0", 3702, true);
    ASSERT_TRUE(group.ok());
    StartBeacon();
    Message hello;
    ASSERT_TRUE(ReceiveMessage(group, "Hello", kAnswerWaitMs, hello));
    ExpectAnnouncement(hello, "Hello", epr, "a service_name__MAINTENANCE", "http://127.0.0.1:8070/", "3");

    beacon.reset();  // the destructor stops: Bye, then the thread is joined
    Message bye;
    ASSERT_TRUE(ReceiveMessage(group, "Bye", kAnswerWaitMs, bye));
    ExpectAnnouncement(bye, "Bye", epr, "a service_name__MAINTENANCE", "http://127.0.0.1:8070/", "3");
    // MessageNumber has to grow from Hello to Bye, for example 1 and then 2. Only the order is
    // checked, not the step.
    const int helloNumber = hello.First(kWsd, "AppSequence").attribute("MessageNumber").toInt();
    const int byeNumber = bye.First(kWsd, "AppSequence").attribute("MessageNumber").toInt();
    EXPECT_GT(byeNumber, helloNumber);
    // Each message needs a MessageID of its own, even when the two carry identical values.
    EXPECT_NE(hello.Header("MessageID"), bye.Header("MessageID"));
}

// Each probe comes from a socket of its own, so where an answer lands is
// known.
struct ProbeCase {
    // Label printed with every failed expectation for this row.
    const char* what;
    const char* types;  // null: no Types element
    int replyTo;        // kNone, kAnonymous..., see below
    // Namespace of the envelope that ProbeXml writes.
    const char* envelope;
    // Whether a ProbeMatches whose RelatesTo is this probe's MessageID must arrive.
    bool answered;
};
// The switch below turns each value into a ReplyTo string. kNoReplyTo falls to the default and
// sends none. kSourceReplyTo is filled in after the switch, once the prober's port is known.
enum {
    kNoReplyTo,
    kAnonymousReplyTo,
    kOldAnonymousReplyTo,
    kHttpReplyTo,
    kUdpReplyTo,     // a third party's numeric address
    kSourceReplyTo,  // the prober's own address
    kHostReplyTo,    // a host name
    kNoneReplyTo
};

// Every probe is sent before any answer is awaited. Answers are then gathered by RelatesTo, and
// the socket each one landed on is recorded.
TEST_F(BeaconNetTest, ProbeTable) {
    // A TCP listener where the HTTP ReplyTo points: nothing may connect to it.
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(tcp, 0);
    sockaddr_in tcpAddress = {};
    tcpAddress.sin_family = AF_INET;
    tcpAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads that port back for
    // the ReplyTo URL.
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&tcpAddress), sizeof(tcpAddress)), 0);
    ASSERT_EQ(listen(tcp, 8), 0);
    socklen_t length = sizeof(tcpAddress);
    getsockname(tcp, reinterpret_cast<sockaddr*>(&tcpAddress), &length);
    const std::string httpReplyTo = "http://127.0.0.1:" + std::to_string(ntohs(tcpAddress.sin_port)) + "/wsd";

    // Stands for a third party. It is polled along with the probers, so an answer sent to it would
    // be recorded in landedOn and fail the port check.
    UdpSocket elsewhere("127.0.0.1", 0);
    const std::string udpReplyTo = "soap.udp://127.0.0.1:" + std::to_string(elsewhere.port());

    // Empty Types match like absent ones. Type order does not matter. Types are compared
    // case-sensitively and by namespace, so "A" and "d:Probe" find nothing.
    const ProbeCase cases[] = {
        {"no types", nullptr, kNoReplyTo, kSoap12, true},
        {"empty types", "", kNoReplyTo, kSoap12, true},
        {"one unprefixed type", "a", kNoReplyTo, kSoap12, true},
        {"both types", "service_name__MAINTENANCE a", kNoReplyTo, kSoap12, true},
        {"both types, other order", "a service_name__MAINTENANCE", kNoReplyTo, kSoap12, true},
        {"a type in the WS-Discovery namespace", "d:Probe a", kNoReplyTo, kSoap12, false},
        {"soap 1.1 envelope", "a", kNoReplyTo, kSoap11, true},
        {"a type it lacks", "a zz", kNoReplyTo, kSoap12, false},
        {"wrong case", "A", kNoReplyTo, kSoap12, false},
        {"anonymous ReplyTo", "a", kAnonymousReplyTo, kSoap12, true},
        {"2004/08 anonymous ReplyTo", "a", kOldAnonymousReplyTo, kSoap12, true},
        {"http ReplyTo", "a", kHttpReplyTo, kSoap12, true},
        {"soap.udp ReplyTo of a third party", "a", kUdpReplyTo, kSoap12, true},
        {"soap.udp ReplyTo naming the source", "a", kSourceReplyTo, kSoap12, true},
        {"soap.udp ReplyTo naming a host", "a", kHostReplyTo, kSoap12, true},
    };
    StartBeacon();

    std::vector<std::unique_ptr<UdpSocket>> probers;
    std::vector<std::string> ids;
    std::vector<std::string> sourceReplyTos;
    // probers, ids and sourceReplyTos grow in step with cases, so index i in each belongs to
    // cases[i]. The final loop depends on this.
    for (const ProbeCase& c : cases) {
        probers.emplace_back(new UdpSocket("127.0.0.1", 0));
        ASSERT_TRUE(probers.back()->ok());
        ids.push_back(NewMessageId());
        const char* replyTo = nullptr;
        switch (c.replyTo) {
            case kAnonymousReplyTo:
                replyTo = kAnonymous;
                break;
            case kOldAnonymousReplyTo:
                replyTo = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
                break;
            case kHttpReplyTo:
                replyTo = httpReplyTo.c_str();
                break;
            case kUdpReplyTo:
                replyTo = udpReplyTo.c_str();
                break;
            case kHostReplyTo:
                replyTo = "soap.udp://some.host.name:9";
                break;
            default:
                break;
        }
        // An entry is pushed for every case to keep the indexes aligned. The c_str pointer taken
        // next is used by ProbeXml before the next push_back, which may move the strings.
        sourceReplyTos.push_back("soap.udp://127.0.0.1:" + std::to_string(probers.back()->port()));
        if (c.replyTo == kSourceReplyTo) replyTo = sourceReplyTos.back().c_str();
        ASSERT_TRUE(SendToGroup(*probers.back(), ProbeXml(ids.back(), c.types, replyTo, c.envelope)))
            << c.what;
    }

    // Answers come one after another, each after its random delay.
    std::map<std::string, Message> answers;  // by RelatesTo
    std::map<std::string, uint16_t> landedOn;
    // Answers are sent one after another, each after a delay of at most 500 ms. 600 ms for each of
    // 15 cases plus 1 s gives a 10 s ceiling.
    const auto deadline = Clock::now() + std::chrono::milliseconds(600 * 15 + 1000);
    size_t expected = 0;
    for (const ProbeCase& c : cases) expected += c.answered ? 1 : 0;
    // Each socket is polled for up to 20 ms per round. With 16 sockets, one quiet round takes
    // about 320 ms.
    while (answers.size() < expected && Clock::now() < deadline) {
        std::vector<const UdpSocket*> all;
        for (auto& p : probers) all.push_back(p.get());
        all.push_back(&elsewhere);
        for (const UdpSocket* s : all) {
            Message m;
            Datagram d;
            if (ReceiveMessage(*s, "ProbeMatches", 20, m, &d)) {
                // Keyed by RelatesTo, so a repeated answer to one probe replaces the earlier one
                // instead of adding to the count.
                answers[m.Header("RelatesTo")] = m;
                landedOn[m.Header("RelatesTo")] = s->port();
            }
        }
    }
    // Give silent cases time to prove their silence.
    for (int round = 0; round < 40; ++round) {
        for (auto& p : probers) {
            Message m;
            if (ReceiveMessage(*p, "ProbeMatches", 10, m)) answers[m.Header("RelatesTo")] = m;
        }
    }

    // Checks that each case is answered exactly when the table says so. For answered cases it also
    // checks where the answer went and what it holds.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const ProbeCase& c = cases[i];
        auto it = answers.find(ids[i]);
        ASSERT_EQ(it != answers.end(), c.answered) << c.what;
        if (!c.answered) continue;
        const Message& m = it->second;
        // Always back to the source; To names ReplyTo only when it is the source.
        EXPECT_EQ(landedOn[ids[i]], probers[i]->port()) << c.what;
        EXPECT_EQ(m.Header("To"), c.replyTo == kSourceReplyTo ? sourceReplyTos[i] : std::string(kAnonymous))
            << c.what;
        EXPECT_EQ(m.Action(), std::string(kWsd) + "/ProbeMatches") << c.what;
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(m.Header("MessageID").rfind("urn:uuid:", 0), 0u) << c.what;
        std::vector<QDomElement> matches = m.All(kWsd, "ProbeMatch");
        // One service on the beacon gives exactly one ProbeMatch per answer.
        ASSERT_EQ(matches.size(), 1u) << c.what;
        const ProbeMatch match = ReadMatch(matches[0]);
        EXPECT_EQ(match.address, epr);
        EXPECT_EQ(match.types, "a service_name__MAINTENANCE");
        EXPECT_EQ(match.xaddrs, "http://127.0.0.1:8070/");
        EXPECT_EQ(match.version, "3");
        EXPECT_FALSE(match.hasScopes);
    }

    Datagram stray;
    // Anything still queued on the third party's socket after the polling loops fails here.
    EXPECT_FALSE(elsewhere.Receive(stray, 10)) << "a third party named in ReplyTo got " << stray.data;
    sockaddr_in peer = {};
    socklen_t peerLength = sizeof(peer);
    // On the non-blocking listener, accept fails when no connection is pending, so a result below
    // 0 means the HTTP ReplyTo was never contacted.
    EXPECT_LT(accept(tcp, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0) << "a TCP connection was made";
    close(tcp);
}

// A ReplyTo naming a host once made the one discovery thread wait for a
// name server (10 s per Probe, and Stop waited as long).
TEST_F(BeaconNetTest, HostNameReplyToIsAnsweredAtOnceWithoutALookup) {
    // Name servers that never answer, where the resolver looks for them (the
    // addresses exist only on this namespace's lo).
    std::vector<std::unique_ptr<UdpSocket>> nameServers;
    // Addresses in 127/8 already answer on lo. Any other address is added to lo with the ip tool
    // so that port 53 can be bound on it, and a query would then queue there unanswered.
    for (const std::string& address : NameServers()) {
        if (address.rfind("127.", 0) != 0) {
            ASSERT_EQ(std::system(("ip addr add " + address + "/32 dev lo").c_str()), 0) << address;
        }
        nameServers.emplace_back(new UdpSocket(address.c_str(), 53));
        ASSERT_TRUE(nameServers.back()->ok()) << address;
    }
    // One cycle first, so one-time allocations do not count.
    StartBeacon();
    beacon.reset();
    service.reset();
    // Baselines are taken after the warm-up cycle. uordblks is the number of heap bytes in use.
    const int threadsBefore = Threads();
    const int filesBefore = OpenFiles();
    const size_t heapBefore = mallinfo2().uordblks;
    {
        StartBeacon();
        UdpSocket prober("127.0.0.1", 0);
        std::set<std::string> ids;
        const auto t0 = Clock::now();
        // Three probes whose ReplyTo names a host. All three answers must come back to the source
        // with To set to the anonymous address.
        for (int i = 0; i < 3; ++i) {
            const std::string id = NewMessageId();
            ids.insert(id);
            ASSERT_TRUE(SendToGroup(prober, ProbeXml(id, "a", "soap.udp://some.host.name:9")));
        }
        std::set<std::string> answered;
        // The loop waits up to twice the answer limit, so a late answer is still counted. A delay
        // then shows up in the timing check rather than as a missing answer.
        while (answered.size() < ids.size() && MillisSince(t0) < 2 * kAnswerWaitMs) {
            Message m;
            if (!ReceiveMessage(prober, "ProbeMatches", 50, m)) continue;
            EXPECT_EQ(m.Header("To"), kAnonymous);
            answered.insert(m.Header("RelatesTo"));
        }
        EXPECT_EQ(answered, ids);
        EXPECT_LT(MillisSince(t0), kAnswerWaitMs) << "answers were held up";
        for (const auto& nameServer : nameServers) {
            Datagram d;
            // A timeout of 0 only looks at what is already queued on the silent name server.
            EXPECT_FALSE(nameServer->Receive(d, 0)) << "a name was looked up";
        }
        // One more host-name probe is left pending, so Stop runs while that request may still be
        // in progress. Stop has to return within 1 s.
        ASSERT_TRUE(SendToGroup(prober, ProbeXml(NewMessageId(), "a", "soap.udp://other.host.name:9")));
        const auto s0 = Clock::now();
        beacon->Stop();
        EXPECT_LT(MillisSince(s0), 1000);
        beacon.reset();
        service.reset();
    }
    // After teardown, threads and descriptors must be back at their baselines. Heap growth may be
    // up to 64 KiB.
    EXPECT_EQ(Threads(), threadsBefore);
    EXPECT_EQ(OpenFiles(), filesBefore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Not compared under sanitizers, which replace the allocator, so mallinfo2 would not show the
    // beacon's own use.
    EXPECT_LT(mallinfo2().uordblks, heapBefore + 64 * 1024);
#else
    (void)heapBefore;
#endif
}

TEST_F(BeaconNetTest, RequestsWithoutActionOpenNoConnection) {
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(tcp, 8), 0);
    socklen_t length = sizeof(address);
    getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
    // The HTTP address given as ReplyTo in the probe without Action. The listener shows whether
    // anything tried to send there.
    const std::string replyTo = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/fault";

    StartBeacon();
    UdpSocket prober("127.0.0.1", 0);
    // The WS-Addressing check fails without Action; its fault would go to ReplyTo.
    std::string probe = ProbeXml(NewMessageId(), nullptr, replyTo.c_str());
    const std::string action = std::string("<a:Action>") + kWsd + "/Probe</a:Action>";
    // Cuts out the exact Action element that ProbeXml writes, leaving an otherwise complete probe.
    probe.erase(probe.find(action), action.size());
    ASSERT_TRUE(SendToGroup(prober, probe));
    Datagram d;
    // 800 ms is longer than the largest answer delay, so silence here means nothing was sent back
    // to the source.
    EXPECT_FALSE(prober.Receive(d, 800)) << d.data;
    // The listener survives it.
    const std::string id = NewMessageId();
    // A normal probe afterwards shows that the listener still serves after the bad request.
    ASSERT_TRUE(SendToGroup(prober, ProbeXml(id, "a")));
    Message m;
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m));
    EXPECT_EQ(m.Header("RelatesTo"), id);
    sockaddr_in peer = {};
    socklen_t peerLength = sizeof(peer);
    EXPECT_LT(accept(tcp, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0) << "a TCP connection was made";
    close(tcp);
}

TEST_F(BeaconNetTest, ResolveKnownAndUnknown) {
    StartBeacon();
    UdpSocket prober("127.0.0.1", 0);
    const std::string unknownId = NewMessageId();
    // The unknown reference is sent first. If it were answered, that answer would be the first
    // ResolveMatches to arrive and would fail the RelatesTo check.
    ASSERT_TRUE(SendToGroup(prober, ResolveXml(unknownId, "urn:uuid:00000000-0000-4000-8000-000000000000")));
    const std::string knownId = NewMessageId();
    ASSERT_TRUE(SendToGroup(prober, ResolveXml(knownId, epr)));
    Message m;
    ASSERT_TRUE(ReceiveMessage(prober, "ResolveMatches", 2 * kAnswerWaitMs, m));
    EXPECT_EQ(m.Header("RelatesTo"), knownId);
    EXPECT_EQ(m.Header("To"), kAnonymous);
    const ProbeMatch match = ReadMatch(m.First(kWsd, "ResolveMatch"));
    EXPECT_EQ(match.address, epr);
    EXPECT_EQ(match.types, "a service_name__MAINTENANCE");
    EXPECT_EQ(match.xaddrs, "http://127.0.0.1:8070/");
    EXPECT_EQ(match.version, "3");
    Message extra;
    // 700 ms is more than the largest delay, so a late answer to the unknown reference would show
    // up here.
    EXPECT_FALSE(ReceiveMessage(prober, "ResolveMatches", 700, extra))
        << "the unknown reference was answered";
}

TEST_F(BeaconNetTest, TwoObserversOnOneBeacon) {
    StartBeacon();
    const std::string secondEpr = "urn:uuid:6c3b3a2e-0000-4000-8000-000000000002";
    // Added while the beacon is running, with no xaddrs and version 9. Probes must find it anyway.
    auto second = boost::make_shared<WSDDService>(beacon.get(), secondEpr, Strings{"b"}, 9, nullptr, nullptr);
    ASSERT_TRUE(beacon->AddObserver(second));

    UdpSocket prober("127.0.0.1", 0);
    // A probe without Types matches both services. The matches come in the order the observers
    // were added.
    ASSERT_TRUE(SendToGroup(prober, ProbeXml(NewMessageId(), nullptr)));
    Message m;
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m));
    std::vector<QDomElement> matches = m.All(kWsd, "ProbeMatch");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(ReadMatch(matches[0]).address, epr);
    EXPECT_EQ(ReadMatch(matches[1]).address, secondEpr);
    EXPECT_FALSE(ReadMatch(matches[1]).hasXAddrs);

    // Type "b" belongs only to the second service, so exactly one match comes back.
    ASSERT_TRUE(SendToGroup(prober, ProbeXml(NewMessageId(), "b")));
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m));
    matches = m.All(kWsd, "ProbeMatch");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(ReadMatch(matches[0]).address, secondEpr);

    ASSERT_TRUE(SendToGroup(prober, ResolveXml(NewMessageId(), secondEpr)));
    ASSERT_TRUE(ReceiveMessage(prober, "ResolveMatches", kAnswerWaitMs, m));
    const ProbeMatch resolved = ReadMatch(m.First(kWsd, "ResolveMatch"));
    EXPECT_EQ(resolved.address, secondEpr);
    EXPECT_EQ(resolved.version, "9");
}

TEST_F(BeaconNetTest, GarbageIsIgnoredAndServingGoesOn) {
    StartBeacon();
    UdpSocket prober("127.0.0.1", 0);
    // Empty data, broken markup, binary bytes, XML that is not SOAP, SOAP with no request in its
    // body, a probe cut at 200 bytes, and a probe in the older discovery namespace.
    const std::string junk[] = {
        "",
        "<<<",
        std::string("\x00\x01\x02\xff", 4),
        "<?xml version=\"1.0\"?><a/>",
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><x/></s:Body></s:Envelope>",
        ProbeXml(NewMessageId(), "a").substr(0, 200),
        // WS-Discovery 1.0 (2005/04) with 2004/08 addressing.
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header>"
        "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
        "<a:MessageID>urn:uuid:1</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
        "</s:Header><s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></"
        "s:Envelope>",
    };
    for (const std::string& j : junk) ASSERT_TRUE(SendToGroup(prober, j));
    const std::string id = NewMessageId();
    ASSERT_TRUE(SendToGroup(prober, ProbeXml(id, "a")));
    Message m;
    // The first ProbeMatches to arrive must answer the valid probe, and the thread must still be
    // running.
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m));
    EXPECT_EQ(m.Header("RelatesTo"), id);
    EXPECT_TRUE(beacon->IsRunning());
}

// Whether libxml2's parser takes data as well-formed XML.
bool WellFormed(const std::string& data) {
    // mkstemp replaces the six X characters and opens the file. xmllint exits with 0 only for
    // well-formed input. The file is unlinked whatever the result, and a failed create or a short
    // write counts as not well-formed.
    char path[] = "/tmp/zelwsdd-answer-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    const bool ok =
        written && std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str()) == 0;
    unlink(path);
    return ok;
}

// A Probe or Resolve that holds a character XML forbids (or is no SOAP
// envelope) gets no answer and a debug record; every answer is well-formed
// and echoes the MessageID as meant, whatever the datagram held.
TEST_F(BeaconNetTest, MalformedRequestsGetNoAnswerAndAnswersAreWellFormed) {
    // Skipped where no xmllint is installed, since WellFormed depends on it.
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xmllint";
    struct Case {
        const char* what;
        std::string datagram;
        // For answered cases, the RelatesTo expected in the answer, which may differ in bytes from
        // the MessageID that was sent.
        const char* relatesTo;  // null: no answer
        std::string record;     // what the no-answer record says
    };
    auto probe = [](const std::string& id, const char* types = "a", const char* envelope = kSoap12) {
        // A probe with type "a" and no ReplyTo. The MessageID and envelope vary per case.
        return ProbeXml(id, types, nullptr, envelope);
    };
    // The text `from` in xml replaced by `to`, which the prober would escape.
    auto Raw = [](std::string xml, const std::string& from, const std::string& to) {
        // Replaces only the first occurrence. For example, ">a<" becomes ">a&#0;zz<", putting a
        // reference into Types that ProbeXml would otherwise have escaped.
        return xml.replace(xml.find(from), from.size(), to);
    };
    // A refused datagram; "@" in reason stands for where mark is in it.
    auto refused = [](const char* what, const std::string& datagram, const char* mark, std::string reason) {
        const size_t at = reason.find('@');
        // For example, if "&#1;" starts at byte 300 of the datagram, the reason reads "a character
        // reference to U+0001 at byte 300, which XML does not allow".
        if (at != std::string::npos) reason.replace(at, 1, " at byte " + std::to_string(datagram.find(mark)));
        return Case{what, datagram, nullptr, reason};
    };
    std::string latin1Probe = probe("urn:uuid:x\xE9y");
    // Everything up to the end of the XML declaration is swapped for one that declares ISO-8859-1,
    // so the single byte is a valid character. The answer must carry that character in UTF-8.
    latin1Probe.replace(0, latin1Probe.find("?>") + 2, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    // A namespace that is neither SOAP 1.1 nor SOAP 1.2, so envelopes written with it are refused.
    const char* const made_up = "http://www.w3.org/2099/soap-envelope";
    std::string unread = probe("urn:uuid:x", "a", made_up);
    // An element opened as From and closed as To makes the header malformed.
    unread.insert(unread.find("<a:MessageID>"), "<a:From>x</a:To>");
    // The raw 0xE9 case with no declaration expects the same UTF-8 RelatesTo as the Latin-1 case.
    // The reference beyond the Basic Multilingual Plane is expected back as four UTF-8 bytes.
    const Case cases[] = {
        refused("&#1;", probe("urn:uuid:x&#1;y"), "&#1;",
                "a character reference to U+0001@, which XML does not allow"),
        refused("raw 0x01", probe("urn:uuid:x\x01y"), "\x01", "character U+0001@, which XML does not allow"),
        refused("&#xFFFE;", probe("urn:uuid:x&#xFFFE;y"), "&#xFFFE;",
                "a character reference to U+FFFE@, which XML does not allow"),
        refused("&#0; in Types", Raw(probe("urn:uuid:x", "a"), ">a<", ">a&#0;zz<"), "&#0;",
                "a character reference to U+0000@, which XML does not allow"),
        refused("&#0; in EndpointReference", Raw(ResolveXml("urn:uuid:x", epr), epr, epr + "&#0;zz"), "&#0;",
                "a character reference to U+0000@, which XML does not allow"),
        {"raw 0xE9", probe("urn:uuid:x\xE9y"), "urn:uuid:x\xC3\xA9y", ""},
        {"raw 0xE9 in Latin-1", latin1Probe, "urn:uuid:x\xC3\xA9y", ""},
        {"&#x1F600;", probe("urn:uuid:x&#x1F600;y"), "urn:uuid:x\xF0\x9F\x98\x80y", ""},
        refused("SOAP 1.2 pattern", probe("urn:uuid:x", "a", made_up), "",
                "not a SOAP 1.1 or SOAP 1.2 envelope"),
        // The runtime refuses it, and would send a fault back.
        refused("SOAP 1.2 pattern, header unread", unread, "",
                "Validation constraint violation: closing tag expected"),
        {"Resolve", ResolveXml("urn:uuid:y", epr), "urn:uuid:y", ""},
    };
    // Capture starts before the beacon does, so records written by its thread are caught.
    LogCapture log;
    StartBeacon();
    std::vector<std::unique_ptr<UdpSocket>> probers;
    // Each case gets a socket of its own, and that socket's port appears in the no-answer record
    // expected for the case.
    for (const Case& c : cases) {
        probers.emplace_back(new UdpSocket("127.0.0.1", 0));
        ASSERT_TRUE(SendToGroup(*probers.back(), c.datagram)) << c.what;
    }
    std::vector<std::vector<std::string>> received(probers.size());
    const auto t0 = Clock::now();
    // Polls for the full period even after answers arrive, so a second or late answer is still
    // counted.
    while (MillisSince(t0) < 2 * kAnswerWaitMs) {
        for (size_t i = 0; i < probers.size(); ++i) {
            Datagram d;
            if (probers[i]->Receive(d, 5)) received[i].push_back(d.data);
        }
    }
    for (size_t i = 0; i < probers.size(); ++i) {
        const Case& c = cases[i];
        if (c.relatesTo == nullptr) {
            EXPECT_TRUE(received[i].empty()) << c.what << ": " << received[i][0];
            const std::string text =
                "No answer to 127.0.0.1:" + std::to_string(probers[i]->port()) + ": " + c.record;
            const LogRecord* record = log.Find(text);
            ASSERT_NE(record, nullptr) << c.what << ": no record " << text;
            EXPECT_EQ(record->level, 7);
            EXPECT_EQ(record->module, "WSDDBaseThread : RunSOAPServer");
            continue;
        }
        // An answered case must get exactly one datagram, which must be well-formed and carry the
        // expected RelatesTo.
        ASSERT_EQ(received[i].size(), 1u) << c.what;
        EXPECT_TRUE(WellFormed(received[i][0])) << c.what << ": " << received[i][0];
        Message m;
        ASSERT_TRUE(m.Parse(received[i][0])) << c.what;
        EXPECT_EQ(m.Header("RelatesTo"), c.relatesTo) << c.what;
    }
    // None of the refused datagrams may stop the thread.
    EXPECT_TRUE(beacon->IsRunning());
}

// A datagram whose XML is cut short must not take the next datagram, sent
// by another host, as its continuation.
TEST_F(BeaconNetTest, TruncatedDatagramDoesNotSwallowTheNextRequest) {
    StartBeacon();
    UdpSocket attacker("127.0.0.1", 0);
    UdpSocket prober("127.0.0.1", 0);
    // Two cut-short datagrams, each followed by a full probe from a different socket. Each answer
    // must name that full probe, so the bytes before it did not merge into it.
    for (const std::string& cut : {std::string("<<<"), ProbeXml(NewMessageId(), "a").substr(0, 200)}) {
        ASSERT_TRUE(SendToGroup(attacker, cut));
        const std::string id = NewMessageId();
        ASSERT_TRUE(SendToGroup(prober, ProbeXml(id, "a")));
        Message m;
        ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m)) << cut;
        EXPECT_EQ(m.Header("RelatesTo"), id);
    }
    EXPECT_TRUE(beacon->IsRunning());
}

// Each answer waits a random moment; a burst of Probes must not queue those
// waits up in front of the next host's request.
TEST_F(BeaconNetTest, BurstOfProbesDoesNotDelayTheNextRequest) {
    StartBeacon();
    UdpSocket flooder("127.0.0.1", 0);
    UdpSocket prober("127.0.0.1", 0);
    // 30 probes from one socket. If their random waits ran one after another, they could add up to
    // about 15 s.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(SendToGroup(flooder, ProbeXml(NewMessageId(), "a")));
    const std::string id = NewMessageId();
    ASSERT_TRUE(SendToGroup(prober, ProbeXml(id, "a")));
    Message m;
    // 2500 ms, far below what 30 queued waits could take, so the last probe was not held behind
    // the burst.
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", 2500, m));
    EXPECT_EQ(m.Header("RelatesTo"), id);
}

TEST_F(BeaconNetTest, ProbeWithScopesStillMatches) {
    StartBeacon();
    UdpSocket prober("127.0.0.1", 0);
    std::string probe = ProbeXml(NewMessageId(), "a");
    // The Scopes element goes just before the end of Probe. The service has no scopes of its own,
    // yet it must still match.
    probe.insert(probe.find("</d:Probe>"),
                 "<d:Scopes MatchBy=\"http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/rfc3986\">"
                 "ldap:///ou=engineering,o=examplecom,c=us</d:Scopes>");
    ASSERT_TRUE(SendToGroup(prober, probe));
    Message m;
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m));
    EXPECT_EQ(ReadMatch(m.First(kWsd, "ProbeMatch")).address, epr);
}

TEST_F(BeaconNetTest, SoapLoggingLogsListenerTraffic) {
    LogCapture log;
    beacon.reset(new Beacon("", 0, 3702));
    service = boost::make_shared<WSDDService>(beacon.get(), epr, types, 3, nullptr, &xaddrs);
    beacon->AddObserver(service);
    // Turned on before Start, so the listener logs from its first datagram on.
    beacon->SetSoapLoggingEnabled(true);
    ASSERT_TRUE(beacon->Start());
    ASSERT_TRUE(beacon->WaitForThreadRunning(2000));
    UdpSocket prober("127.0.0.1", 0);
    const std::string id = NewMessageId();
    ASSERT_TRUE(SendToGroup(prober, ProbeXml(id, "a")));
    Message m;
    ASSERT_TRUE(ReceiveMessage(prober, "ProbeMatches", kAnswerWaitMs, m));
    bool probeLogged = false;
    for (const LogRecord& r : log.Records()) {
        // The received probe must show up in a record of the "gSOAP-recv" module that holds its
        // MessageID.
        if (r.module == "gSOAP-recv" && r.text.find(id) != std::string::npos) probeLogged = true;
    }
    EXPECT_TRUE(probeLogged);
}

TEST_F(BeaconNetTest, SenderLogsItsMulticastInterface) {
    LogCapture log;
    // Both beacons are only constructed, never started. Building the sender alone is enough to log
    // its multicast interface, and an empty address is logged as 0.0.0.0.
    Beacon any("", 0, 3702);
    Beacon lo("127.0.0.1", 0, 3702);
    const LogRecord* record = log.Find("multicast_if 0.0.0.0");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->module, "WSDDBaseThread : CreateSender");
    EXPECT_EQ(record->line, 181);
    EXPECT_EQ(record->file, "zelwsdd/zelwsdd/WsddBaseThread");
    EXPECT_NE(log.Find("multicast_if 127.0.0.1"), nullptr);
}

TEST_F(BeaconNetTest, BindFailsWhenPortIsHeldWithoutReuse) {
    // Bound without address reuse, so a bind by the beacon to the same port fails.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(3702);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    LogCapture log;
    Beacon failing("", 0, 3702);
    ASSERT_TRUE(failing.Start());
    const auto t0 = Clock::now();
    // The thread sets an error text instead of running, and that ends the wait well before the 2 s
    // timeout.
    EXPECT_FALSE(failing.WaitForThreadRunning(2000));
    EXPECT_LT(MillisSince(t0), 1000) << "an error text must end the wait at once";
    EXPECT_TRUE(failing.HasError());
    EXPECT_EQ(failing.GetErrorString().rfind("Multicast socket bind failed with error code ", 0), 0u)
        << failing.GetErrorString();
    EXPECT_TRUE(log.Has("WSDDBaseThread : BindMulticast", "Socket bind failed with error code", 419));
    EXPECT_TRUE(log.Has("WSDDBaseThread : RunSOAPServer", "BindMulticast failed", 331));
    EXPECT_FALSE(failing.IsRunning());
    close(holder);

    // Once the port is free, the next Start clears the error and runs.
    ASSERT_TRUE(failing.Start());
    EXPECT_TRUE(failing.WaitForThreadRunning(2000)) << failing.GetErrorString();
    EXPECT_FALSE(failing.HasError());
}

TEST_F(BeaconNetTest, JoinFailsWithoutMulticastRoute) {
    // A second fresh namespace, this time without a multicast route, so joining the group on any
    // interface fails.
    EnterNamespace(false);
    {
        LogCapture log;
        Beacon routeless("", 0, 3702);
        ASSERT_TRUE(routeless.Start());
        EXPECT_FALSE(routeless.WaitForThreadRunning(2000));
        // The error text is compared exactly, including its code.
        EXPECT_EQ(routeless.GetErrorString(), "Socket join mutlicast group failed with error code 19");
        EXPECT_TRUE(log.Has("WSDDBaseThread : BindMulticast",
                            "Couldn't find interface for address , will use ANY instead.", 461));
        EXPECT_TRUE(log.Has("WSDDBaseThread : BindMulticast",
                            "Please make sure your system has a default route!", 462));
        EXPECT_TRUE(
            log.Has("WSDDBaseThread : BindMulticast", "Socket join mutlicast group failed with error", 523));
    }
    {
        // Naming lo's address picks lo for the membership: no route needed.
        LogCapture log;
        // With lo's address named, the membership is on lo and no route is needed.
        Beacon onLo("127.0.0.1", 0, 3702);
        ASSERT_TRUE(onLo.Start());
        EXPECT_TRUE(onLo.WaitForThreadRunning(2000)) << onLo.GetErrorString();
        EXPECT_TRUE(log.Has("WSDDBaseThread : BindMulticast", "Using network interface \"lo\".", 454));
        EXPECT_FALSE(onLo.HasError());
    }
}

TEST_F(BeaconNetTest, StopReturnsPromptlyUnderAProbeFlood) {
    StartBeacon();
    std::atomic<bool> flooding{true};
    // The flooder keeps sending while Stop runs. flooding is atomic because this thread reads it
    // while the test thread writes it.
    std::thread flooder([&] {
        UdpSocket prober("127.0.0.1", 0);
        while (flooding) {
            SendToGroup(prober, ProbeXml(NewMessageId(), "a"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // 20 per second
        }
    });
    // 1.2 s of flooding, about 24 probes, so answers are pending when Stop is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto t0 = Clock::now();
    beacon->Stop();
    const long long took = MillisSince(t0);
    // The flooder is stopped only after timing Stop, so Stop is measured under load.
    flooding = false;
    flooder.join();
    EXPECT_LT(took, 1000);
    EXPECT_FALSE(beacon->IsRunning());
}

TEST_F(BeaconNetTest, StartTwiceAndRestart) {
    UdpSocket group("0.0.0.0", 3702, true);
    StartBeacon();
    // A second Start on a running beacon must fail and leave the first thread as it is.
    EXPECT_FALSE(beacon->Start()) << "a running beacon must not start a second thread";
    Message m;
    ASSERT_TRUE(ReceiveMessage(group, "Hello", kAnswerWaitMs, m));
    beacon->Stop();
    ASSERT_TRUE(ReceiveMessage(group, "Bye", kAnswerWaitMs, m));
    EXPECT_FALSE(beacon->IsRunning());
    // A stopped beacon restarts and sends Hello again.
    ASSERT_TRUE(beacon->Start());
    ASSERT_TRUE(beacon->WaitForThreadRunning(2000));
    ASSERT_TRUE(ReceiveMessage(group, "Hello", kAnswerWaitMs, m));
    beacon->Stop();
    ASSERT_TRUE(ReceiveMessage(group, "Bye", kAnswerWaitMs, m));
    // Stopped: Hello is held back, Bye still goes out.
    service->SendHello();
    beacon->SendBye("urn:uuid:6c3b3a2e-0000-4000-8000-00000000000b", "a", nullptr, 1, nullptr);
    ASSERT_TRUE(ReceiveMessage(group, "Bye", kAnswerWaitMs, m));
    EXPECT_EQ(ReadMatch(m.First(kWsd, "Bye")).address, "urn:uuid:6c3b3a2e-0000-4000-8000-00000000000b");
    Datagram d;
    EXPECT_FALSE(group.Receive(d, 300)) << d.data;
}

TEST_F(BeaconNetTest, NeverStartedBeaconSaysNoBye) {
    UdpSocket group("0.0.0.0", 3702, true);
    {
        // Constructed and destroyed without Start. Destruction must send no Bye, and SendHello
        // while idle sends nothing.
        Beacon idle("", 0, 3702);
        auto s = boost::make_shared<WSDDService>(&idle, epr, types, 1, nullptr, nullptr);
        idle.AddObserver(s);
        s->SendHello();  // not running: nothing goes out
    }
    Message m;
    // 600 ms covers the largest send delay. The further 100 ms checks that nothing else arrived
    // either.
    EXPECT_FALSE(ReceiveMessage(group, "Bye", 600, m));
    Datagram d;
    EXPECT_FALSE(group.Receive(d, 100)) << d.data;
}

TEST_F(BeaconNetTest, DestroyWhileStartingJoinsTheThread) {
    // Each beacon is destroyed right after Start. Odd rounds first sleep 200 µs times i, up to 3.8
    // ms at i = 19, so destruction meets the thread at different stages of starting.
    for (int i = 0; i < 20; ++i) {
        Beacon b("", 0, 3702);
        b.AddObserver(boost::make_shared<WSDDService>(&b, epr, types, 1, nullptr, nullptr));
        ASSERT_TRUE(b.Start());
        if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
    }
    // Start, Stop and Start on one object, then destruction while running. Each round binds port
    // 3702 again, so the earlier round must have released it.
    for (int i = 0; i < 10; ++i) {
        Beacon b("", 0, 3702);
        ASSERT_TRUE(b.Start());
        b.Stop();
        ASSERT_TRUE(b.Start());
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(BeaconNetTest, MemoryStaysFlatOverManyMessages) {
    StartBeacon();
    UdpSocket prober("127.0.0.1", 0);
    auto inUse = [] { return mallinfo2().uordblks; };
    const int filesBefore = OpenFiles();
    // Warm up, then compare: Byes use the sending context, non-matching
    // Probes the listening one.
    for (int i = 0; i < 200; ++i) beacon->SendBye(epr.c_str(), "a", nullptr, 1, "http://x/");
    const size_t before = inUse();
    // 4000 Byes and 1000 non-matching probes, one probe every fourth round.
    for (int i = 0; i < 4000; ++i) {
        beacon->SendBye(epr.c_str(), "a b c", "scope", 1, "http://127.0.0.1:8070/");
        if (i % 4 == 0) SendToGroup(prober, ProbeXml(NewMessageId(), "zz"));
    }
    // Gives the listener time to work through the queued probes before heap use is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t after = inUse();
    // Heap growth must stay under 256 KiB, and no descriptor may be left open.
    EXPECT_LT(after, before + 256 * 1024) << "before " << before << " after " << after;
    EXPECT_EQ(OpenFiles(), filesBefore) << "sockets are left open";
}
#endif

}  // namespace
}  // namespace ZelWsdd
