/*
 * Loads the module named by EXPORTED_NETWORK_USER with RTLD_NOW, so loading fails at once unless
 * the test program exports the network classes. It then counts a listed address and an unparsable
 * one.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#ifndef EXPORTED_NETWORK_USER
#error "EXPORTED_NETWORK_USER names the module to load"
#endif

namespace {

TEST(Export, ModuleResolvesNetworkClassesFromTheProgram) {
    void* module = dlopen(EXPORTED_NETWORK_USER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Count = int (*)(const char*);
    auto count = reinterpret_cast<Count>(dlsym(module, "ExportedNetworkUserCount"));
    ASSERT_NE(count, nullptr) << dlerror();
    EXPECT_EQ(count("127.0.0.1"), 1);  // loopback is always listed
    EXPECT_EQ(count("not an address"), 0);
    dlclose(module);
}

}  // namespace
