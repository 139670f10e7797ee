// The context owner frees a context exactly once, in the order the runtime
// needs: objects, then temporary memory, then plugins and the context.
#include "soapplugins/env/SoapContext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// The runtime's frees as this test sees them (linked with --wrap).
namespace {
std::vector<std::pair<std::string, struct soap*>> gCalls;
}

extern "C" {
void __real_soap_delete(struct soap* soap, void* p);
void __real_soap_end(struct soap* soap);
void __real_soap_free(struct soap* soap);

void __wrap_soap_delete(struct soap* soap, void* p) {
    gCalls.emplace_back(p ? "delete one" : "destroy", soap);
    __real_soap_delete(soap, p);
}
void __wrap_soap_end(struct soap* soap) {
    gCalls.emplace_back("end", soap);
    __real_soap_end(soap);
}
void __wrap_soap_free(struct soap* soap) {
    gCalls.emplace_back("free", soap);
    __real_soap_free(soap);
}
}

namespace {

using Calls = std::vector<std::pair<std::string, struct soap*>>;

const char kCountingId[] = "ZEL-TEST-COUNTING";

// Counts how often its data is deleted.
int CountingRegister(struct soap*, struct soap_plugin* plugin, void* arg) {
    plugin->id = kCountingId;
    plugin->data = arg;
    plugin->fdelete = [](struct soap*, struct soap_plugin* p) { ++*static_cast<int*>(p->data); };
    return SOAP_OK;
}

Calls InOrder(struct soap* ctx) { return {{"destroy", ctx}, {"end", ctx}, {"free", ctx}}; }

TEST(SoapContext, OwnerFreesOnceInOrderAndRunsThePluginDeleteHookOnce) {
    int deleted = 0;
    struct soap* raw = soap_new();
    ASSERT_NE(nullptr, raw);
    ASSERT_EQ(SOAP_OK, soap_register_plugin_arg(raw, CountingRegister, &deleted));
    gCalls.clear();
    {
        zelsoap::ContextPtr ctx(raw);
        EXPECT_TRUE(gCalls.empty());
    }
    EXPECT_EQ(InOrder(raw), gCalls);
    EXPECT_EQ(1, deleted);
}

TEST(SoapContext, ResetFreesTheOldContextAndReleaseHandsItOver) {
    zelsoap::ContextPtr ctx(soap_new());
    struct soap* first = ctx.get();
    gCalls.clear();
    ctx.reset(soap_new());
    EXPECT_EQ(InOrder(first), gCalls);

    gCalls.clear();
    struct soap* second = ctx.release();
    EXPECT_TRUE(gCalls.empty());
    ctx.reset();
    EXPECT_TRUE(gCalls.empty());
    zelsoap::FreeContext(second);
    EXPECT_EQ(InOrder(second), gCalls);
}

TEST(SoapContext, NullIsLeftAlone) {
    gCalls.clear();
    zelsoap::FreeContext(nullptr);
    { zelsoap::ContextPtr ctx; }
    EXPECT_TRUE(gCalls.empty());
}

// A copy is owned like the original; freeing the copy leaves the original's
// plugin data (shared, no copy hook) alone.
TEST(SoapContext, CopyIsFreedOnItsOwn) {
    int deleted = 0;
    zelsoap::ContextPtr original(soap_new());
    ASSERT_EQ(SOAP_OK, soap_register_plugin_arg(original.get(), CountingRegister, &deleted));
    zelsoap::ContextPtr copy(soap_copy(original.get()));
    ASSERT_NE(nullptr, copy);
    struct soap* raw = copy.get();
    gCalls.clear();
    copy.reset();
    EXPECT_EQ(InOrder(raw), gCalls);
    EXPECT_EQ(0, deleted);
    original.reset();
    EXPECT_EQ(1, deleted);
}

}  // namespace
