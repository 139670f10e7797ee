#include "NamespaceHarness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ZelConfigTest {

namespace {

const char kMarker[] = "ZELCONFIG_TEST_NAMESPACES";

// Before main: start the binary again under unshare, in fresh namespaces.
struct Reexec {
    Reexec() {
        if (std::getenv(kMarker) != nullptr)
            return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> args;
        std::string arg;
        while (std::getline(in, arg, '\0'))
            args.push_back(arg);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            std::_Exit(1);
        std::vector<const char*> argv = {"unshare", "--mount", "--net", "--propagation",
                                         "private", "--", self};
        for (size_t i = 1; i < args.size(); ++i)
            argv.push_back(args[i].c_str());
        argv.push_back(nullptr);
        setenv(kMarker, "1", 1);
        execvp("unshare", const_cast<char* const*>(argv.data()));
        std::perror("unshare (these tests need root)");
        std::_Exit(1);
    }
} gReexec;

class NamespaceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Without the private tmpfs the tests would work on the host's
        // folders: stop right here instead.
        if (std::getenv(kMarker) == nullptr)
            std::_Exit(1);
        for (const char* dir : {"/etc/opt", "/var/opt"}) {
            if (mount("tmpfs", dir, "tmpfs", 0, "size=16m") != 0) {
                std::perror(dir);
                std::_Exit(1);
            }
        }
    }
};

const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

}  // namespace

bool Sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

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
