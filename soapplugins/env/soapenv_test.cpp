// Checks the global module: the Header carries WS-Addressing and AppSequence,
// and the WS-Addressing plugin works against it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "soapplugins/env/SoapContext.h"
#include "wsaapi.h"
#include "env.nsmap"

namespace {

TEST(SoapEnv, HeaderCarriesAddressingAndAppSequence) {
    zelsoap::ContextPtr ctx(soap_new());
    // The process-wide namespaces table is empty, so the context must be given the module's own
    // table before anything is serialized.
    soap_set_namespaces(ctx.get(), env_namespaces);
    ASSERT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), soap_wsa));
    // soap_header creates ctx->header when it is absent, so the AppSequence field can be set on it
    // below.
    soap_header(ctx.get());
    ASSERT_EQ(SOAP_OK, soap_wsa_request(ctx.get(), "urn:uuid:1", "urn:to", "urn:action"));
    ctx->header->wsdd__AppSequence = soap_new_wsdd__AppSequenceType(ctx.get());
    ctx->header->wsdd__AppSequence->InstanceId = 7;
    ctx->header->wsdd__AppSequence->MessageNumber = 3;

    std::ostringstream out;
    // The header is written to the string stream. serializeheader runs before putheader, and os is
    // cleared afterwards so that no later send writes into the destroyed stream.
    ctx->os = &out;
    soap_begin_send(ctx.get());
    soap_serializeheader(ctx.get());
    ASSERT_EQ(SOAP_OK, soap_putheader(ctx.get()));
    soap_end_send(ctx.get());
    ctx->os = nullptr;

    const std::string xml = out.str();
    // The checks search for substrings, so they hold whatever namespace prefixes are chosen.
    EXPECT_NE(std::string::npos, xml.find("MessageID>urn:uuid:1<")) << xml;
    EXPECT_NE(std::string::npos, xml.find("Action")) << xml;
    EXPECT_NE(std::string::npos, xml.find("AppSequence")) << xml;
    EXPECT_NE(std::string::npos, xml.find("InstanceId=\"7\"")) << xml;
}

}  // namespace
