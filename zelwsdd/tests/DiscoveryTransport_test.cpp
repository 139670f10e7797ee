// The discovery contexts' transport plugins, on stub hooks and a loopback
// socket.
#include "zelwsdd/zelwsdd/DiscoveryTransport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soapplugins/env/SoapContext.h"

namespace ZelWsdd {
namespace {

std::vector<int> gClosed;
std::vector<std::string> gOpened;
int gReads = 0;

int StubClose(struct soap*, SOAP_SOCKET fd) {
    gClosed.push_back(fd);
    return SOAP_OK;
}
int StubShutdown(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }
size_t StubRecv(struct soap*, char* buffer, size_t length) {
    ++gReads;
    const size_t n = std::min<size_t>(length, 4);
    std::memcpy(buffer, "<a/>", n);
    return n;
}
// One datagram of gDatagram for the stub below.
std::string gDatagram;
size_t StubDatagramRecv(struct soap*, char* buffer, size_t length) {
    ++gReads;
    const size_t n = std::min(length, gDatagram.size());
    std::memcpy(buffer, gDatagram.data(), n);
    return n;
}
int gSent = 0;
int StubSend(struct soap*, const char*, size_t) {
    ++gSent;
    return SOAP_OK;
}
SOAP_SOCKET StubOpen(struct soap*, const char* endpoint, const char*, int) {
    gOpened.push_back(endpoint);
    return 42;
}

// Closing or shutting down the bound socket on a request's behalf is
// refused; other sockets go to the hook below; freeing the context still
// closes the bound socket.
TEST(ListenerTransport, BoundSocketOutlivesRequestsAndIsClosedWithTheContext) {
    zelsoap::ContextPtr ctx(soap_new1(SOAP_IO_UDP));
    ASSERT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), RegisterListenerTransport));
    const SOAP_SOCKET master = soap_bind(ctx.get(), "127.0.0.1", 0, 10);
    ASSERT_TRUE(soap_valid_socket(master));
    ASSERT_EQ(SOAP_OK, ctx->fclosesocket(ctx.get(), master));
    ASSERT_EQ(SOAP_OK, ctx->fshutdownsocket(ctx.get(), master, SHUT_RDWR));
    EXPECT_NE(-1, ::fcntl(master, F_GETFD));
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(SOAP_OK, ctx->fclosesocket(ctx.get(), other));
    EXPECT_EQ(-1, ::fcntl(other, F_GETFD));
    ctx->socket = master;  // as after a datagram was taken
    ctx.reset();
    EXPECT_EQ(-1, ::fcntl(master, F_GETFD));
}

// One message reads one datagram; the next message may take the next one.
// The hooks in place before registration stay in use below the plugin's.
TEST(ListenerTransport, OneDatagramPerMessageAndNoConnections) {
    zelsoap::ContextPtr ctx(soap_new1(SOAP_IO_UDP));
    ctx->frecv = StubRecv;
    ctx->fclosesocket = StubClose;
    ctx->fshutdownsocket = StubShutdown;
    ASSERT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), RegisterListenerTransport));
    gReads = 0;
    char buffer[16];
    BeginDatagram(ctx.get());
    EXPECT_EQ(4u, ctx->frecv(ctx.get(), buffer, sizeof buffer));
    EXPECT_EQ(0u, ctx->frecv(ctx.get(), buffer, sizeof buffer));
    BeginDatagram(ctx.get());
    EXPECT_EQ(4u, ctx->frecv(ctx.get(), buffer, sizeof buffer));
    EXPECT_EQ(2, gReads);

    gClosed.clear();
    EXPECT_EQ(SOAP_OK, ctx->fclosesocket(ctx.get(), 77));
    EXPECT_EQ(std::vector<int>{77}, gClosed);

    EXPECT_FALSE(soap_valid_socket(ctx->fopen(ctx.get(), "soap.udp://127.0.0.1:9", "127.0.0.1", 9)));
    EXPECT_EQ(SOAP_TCP_ERROR, ctx->error);
}

// The runtime reads the decoded text, in as many pieces as it asks for; a
// refused datagram reads as empty and tells why; nothing is ever sent.
TEST(ListenerTransport, RuntimeReadsTheDecodedTextAndSendsNothing) {
    zelsoap::ContextPtr ctx(soap_new1(SOAP_IO_UDP));
    ctx->frecv = StubDatagramRecv;
    ctx->fsend = StubSend;
    ASSERT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), RegisterListenerTransport));
    char buffer[4];
    std::string read;

    gDatagram = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9&#x1F600;</a>";
    BeginDatagram(ctx.get());
    for (size_t n; (n = ctx->frecv(ctx.get(), buffer, sizeof buffer)) > 0;) read.append(buffer, n);
    EXPECT_EQ("<a>\xC3\xA9\xF0\x9F\x98\x80</a>", read);
    EXPECT_TRUE(DatagramTaken(ctx.get()));
    EXPECT_EQ("", DatagramRefusal(ctx.get()));

    gDatagram = "<a>x&#1;y</a>";
    BeginDatagram(ctx.get());
    EXPECT_EQ(0u, ctx->frecv(ctx.get(), buffer, sizeof buffer));
    EXPECT_TRUE(DatagramTaken(ctx.get()));
    EXPECT_EQ("a character reference to U+0001 at byte 4, which XML does not allow",
              DatagramRefusal(ctx.get()));

    gDatagram.clear();
    BeginDatagram(ctx.get());
    EXPECT_EQ(0u, ctx->frecv(ctx.get(), buffer, sizeof buffer));
    EXPECT_FALSE(DatagramTaken(ctx.get()));
    EXPECT_EQ("", DatagramRefusal(ctx.get()));

    gSent = 0;
    EXPECT_EQ(SOAP_OK, ctx->fsend(ctx.get(), "<x/>", 4));
    EXPECT_EQ(0, gSent);
}

struct OpenCase {
    const char* endpoint;
    bool udpMode;
    bool opened;
};

class SenderTransport : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SenderTransport, ConnectsOnlyOverSoapUdp) {
    const OpenCase c = GetParam();
    zelsoap::ContextPtr ctx(soap_new1(c.udpMode ? SOAP_IO_UDP : 0));
    ctx->fopen = StubOpen;
    ASSERT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), RegisterSenderTransport));
    gOpened.clear();
    const SOAP_SOCKET s = ctx->fopen(ctx.get(), c.endpoint, "h", 1);
    EXPECT_EQ(c.opened, soap_valid_socket(s)) << c.endpoint;
    EXPECT_EQ(c.opened ? 1u : 0u, gOpened.size());
    if (!c.opened) {
        EXPECT_EQ(SOAP_TCP_ERROR, ctx->error);
    }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, SenderTransport,
                         ::testing::Values(OpenCase{"soap.udp://239.255.255.250:3702", true, true},
                                           OpenCase{"SOAP.UDP://10.0.0.1:3702", true, true},
                                           OpenCase{"soap.udp://10.0.0.1:3702", false, false},
                                           OpenCase{"http://10.0.0.1:80/", true, false},
                                           OpenCase{"10.0.0.1:3702", true, false}));

}  // namespace
}  // namespace ZelWsdd
