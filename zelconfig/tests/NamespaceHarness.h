#ifndef ZELCONFIG_TESTS_NAMESPACEHARNESS_H
#define ZELCONFIG_TESTS_NAMESPACEHARNESS_H

// Test harness: the test binary runs in network and mount namespaces of its
// own, with tmpfs over /etc/opt and /var/opt, so the production paths and the
// interfaces it sets up never touch the host.

#include <string>

namespace ZelConfigTest {

// Runs a shell command; true when it exited with 0.
bool Sh(const std::string& command);

// Writes text to path (creating or truncating it).
bool WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace ZelConfigTest

#endif
