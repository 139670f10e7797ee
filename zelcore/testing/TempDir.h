#pragma once

// A fresh folder for one test, removed with everything in it (made writable
// first, so that a test may take rights away) when the object goes.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ZelCore {
namespace testing {

class TempDir {
public:
    // Made under `base`, by default $TMPDIR or else /tmp; its name starts
    // with `prefix`. Throws std::runtime_error when it cannot be made.
    explicit TempDir(const std::string& base = std::string(), const std::string& prefix = "zeltest") {
        std::string folder = base;
        if (folder.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            folder = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = folder + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp in " + folder + " failed");
        mPath = pattern;
    }
    ~TempDir() {
        const std::string quoted = "'" + mPath + "'";
        const int status =
            std::system(("chmod -R u+rwx " + quoted + " 2>/dev/null; rm -rf " + quoted).c_str());
        (void)status;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

}  // namespace testing
}  // namespace ZelCore
