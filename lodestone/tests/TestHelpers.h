/*
 * Helpers shared by the lodestone tests. They run a shell command and capture its standard output
 * and exit status, trim trailing newlines and spaces, and write and read whole files in binary
 * mode. They also widen a byte string one byte per character. TempDir comes from the zelcore
 * testing library and gives tests a scratch directory.
 */
#ifndef LODESTONE_TESTS_TESTHELPERS_H
#define LODESTONE_TESTS_TESTHELPERS_H

#include <cstdio>
#include <memory>
#include <string>

namespace lodestone_test {

// Runs a shell command and returns what it printed on standard output.
inline std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    // Only the child's standard output comes back through the pipe; its standard error is not
    // captured.
    FILE* pipe = popen(command.c_str(), "r");
    // When the pipe cannot be opened, the result is empty and *status is not written.
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command and returns its wait status, so 0 means the command exited with
    // code 0.
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

// Only trailing '\n' and ' ' are removed, so "/root\n" becomes "/root"; tabs and '\r' stay.
inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace lodestone_test

#endif

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "zelcore/testing/TempDir.h"

namespace lodestone_test {

using TempDir = ZelCore::testing::TempDir;

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each byte becomes one wchar_t of the same value, with no UTF-8 decoding, so only ASCII input
// gives the wide text a reader would expect.
inline std::wstring W(const std::string& utf8) {
    std::wstring out;
    for (unsigned char c : utf8) out.push_back(static_cast<wchar_t>(c));
    return out;
}

}  // namespace lodestone_test
