/*
 * Puts the whole test process into private mount and network namespaces with 16 MB tmpfs mounts
 * over /etc/opt and /var/opt, and gives the tests small shell and file helpers. The environment is
 * registered during static initialisation, so gtest runs its SetUp once before the first test.
 */
#include "zelconfig/tests/NamespaceHarness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "zelcore/testing/Namespaces.h"

namespace ZelConfigTest {

namespace {

class NamespaceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Without the private tmpfs the tests would work on the host's
        // folders: stop right here instead.
        const std::string error = ZelCore::testing::EnterPrivateNamespaces(
            ZelCore::testing::eMountNamespace | ZelCore::testing::eNetworkNamespace);
        if (!error.empty()) {
            std::fprintf(stderr, "namespaces of the test: %s\n", error.c_str());
            // _Exit ends the process at once, without atexit handlers or static destructors, so no
            // test gets to run on the host's paths.
            std::_Exit(1);
        }
        for (const char* dir : {"/etc/opt", "/var/opt"}) {
            if (mount("tmpfs", dir, "tmpfs", 0, "size=16m") != 0) {
                std::perror(dir);
                std::_Exit(1);
            }
        }
    }
};

// The variable only exists so the registration runs at static initialisation; gtest owns the
// environment from here on.
const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

}  // namespace

// Output and errors are thrown away; a nonzero exit status or a shell that could not start both
// give false.
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace ZelConfigTest
