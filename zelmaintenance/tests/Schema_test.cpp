// The generated types against the wire contract, read and written in the
// strict mode a careful client uses (no server involved).

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "soapplugins/env/SoapContext.h"
#include "zelmaintenanceH.h"
#include "zelmaintenance.nsmap"

namespace zelmaintenance {
namespace {

// SOAP_XML_STRICT makes the reader enforce occurrence constraints, which the SOAP_OCCURS checks
// below depend on. SOAP_C_UTFSTRING keeps std::string content as UTF-8. The namespace table must
// be set, or the zel prefix in kNs would not resolve to the generated types.
zelsoap::ContextPtr StrictContext() {
    zelsoap::ContextPtr ctx(soap_new1(SOAP_XML_STRICT | SOAP_C_UTFSTRING));
    soap_set_namespaces(ctx.get(), zelmaintenance_namespaces);
    return ctx;
}

// Appended right after each root element's name, so every literal declares both prefixes it uses.
const char kNs[] =
    " xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// The input stream is set only for this one call and then cleared, so the context never points at
// a stream that has gone out of scope; the gSOAP status code is returned unchanged.
template <class T>
int Read(struct soap* ctx, const std::string& xml, T& out, int (*read)(struct soap*, T*)) {
    std::istringstream in(xml);
    ctx->is = &in;
    const int result = read(ctx, &out);
    ctx->is = nullptr;
    return result;
}

// The write function's status is ignored; the tests check the produced text instead.
template <class T>
std::string Write(struct soap* ctx, const T& value, int (*write)(struct soap*, const T*)) {
    std::ostringstream out;
    ctx->os = &out;
    write(ctx, &value);
    ctx->os = nullptr;
    return out.str();
}

// Answers that carry empty lists must pass a strict reader.
TEST(Schema, EmptyOutputListsAreValid) {
    auto ctx = StrictContext();
    zel__LogListCollectionsResponse collections;
    EXPECT_EQ(SOAP_OK, Read(ctx.get(), std::string("<zel:LogListCollectionsResponse") + kNs + "/>",
                            collections, soap_read_zel__LogListCollectionsResponse));
    EXPECT_TRUE(collections.LogCollection.empty());

    zel__LogStatusResponse status;
    EXPECT_EQ(SOAP_OK,
              Read(ctx.get(),
                   std::string("<zel:LogStatusResponse") + kNs + "><Status></Status></zel:LogStatusResponse>",
                   status, soap_read_zel__LogStatusResponse));
    // An empty Status element gives a non-null wrapper holding an empty list, which differs from
    // the nil case in the next test.
    ASSERT_NE(nullptr, status.Status);
    EXPECT_TRUE(status.Status->Status.empty());
}

TEST(Schema, RequiredNillableElements) {
    auto ctx = StrictContext();
    zel__LogStatusResponse status;
    EXPECT_EQ(SOAP_OK, Read(ctx.get(),
                            std::string("<zel:LogStatusResponse") + kNs +
                                "><Status xsi:nil=\"true\"/></zel:LogStatusResponse>",
                            status, soap_read_zel__LogStatusResponse));
    EXPECT_EQ(nullptr, status.Status);
    zel__LogStatusResponse missing;
    // Status is required, so an answer that leaves it out fails with SOAP_OCCURS, while an
    // explicit nil is accepted as a null pointer.
    EXPECT_EQ(SOAP_OCCURS, Read(ctx.get(), std::string("<zel:LogStatusResponse") + kNs + "/>", missing,
                                soap_read_zel__LogStatusResponse));

    zel__LogCreateCollectionRequest empty;
    // A present but empty Sources fails the strict reader, while nil Sources is accepted below.
    EXPECT_EQ(SOAP_OCCURS, Read(ctx.get(),
                                std::string("<zel:LogCreateCollectionRequest") + kNs +
                                    "><Sources/></zel:LogCreateCollectionRequest>",
                                empty, soap_read_zel__LogCreateCollectionRequest));
    zel__LogCreateCollectionRequest nil;
    EXPECT_EQ(SOAP_OK, Read(ctx.get(),
                            std::string("<zel:LogCreateCollectionRequest") + kNs +
                                "><Sources xsi:nil=\"true\"/></zel:LogCreateCollectionRequest>",
                            nil, soap_read_zel__LogCreateCollectionRequest));
    EXPECT_EQ(nullptr, nil.Sources);
    // The request has no Status element at all, yet it reads as SOAP_OK, so Status is optional in
    // this request.
    EXPECT_EQ(nullptr, nil.Status);
}

TEST(Schema, NullListsOnTheWire) {
    auto ctx = StrictContext();
    zel__LogStatusResponse status;
    status.soap_default(ctx.get());
    const std::string nil = Write(ctx.get(), status, soap_write_zel__LogStatusResponse);
    // After soap_default the pointer is null, and the writer emits the required Status as an
    // explicit nil.
    EXPECT_NE(std::string::npos, nil.find("<Status xsi:nil=\"true\"")) << nil;

    zel__LogListResponse list;
    list.soap_default(ctx.get());
    const std::string none = Write(ctx.get(), list, soap_write_zel__LogListResponse);
    // A null Sources in this response is omitted entirely instead of being written as nil.
    EXPECT_EQ(std::string::npos, none.find("Sources")) << none;

    zel__CommandStatusType command;
    command.soap_default(ctx.get());
    // The literal is split because a hex escape continues through every following hex digit, so an
    // unsplit "\xB6b" would swallow the b.
    command.CommandID =
        "j\xC3\xB6"
        "b";
    const std::string text = Write(ctx.get(), command, soap_write_zel__CommandStatusType);
    // Children unqualified, in wire order, optional details left out.
    const char* order[] = {
        "<CommandID>j\xC3\xB6"
        "b</CommandID>",
        "<ClientIP",
        "<CommandType",
        "<CommandStatus",
        "<ProgressPercent>",
        "<FinishedPhases>"};
    // Each search starts where the previous element was found, so the elements must appear in this
    // order.
    size_t at = 0;
    for (const char* element : order) {
        const size_t found = text.find(element, at);
        ASSERT_NE(std::string::npos, found) << element << " in " << text;
        at = found;
    }
    EXPECT_EQ(std::string::npos, text.find("ProgressDetails"));
    EXPECT_EQ(std::string::npos, text.find("ErrorDetails"));
}

}  // namespace
}  // namespace zelmaintenance
