#ifndef LODESTONE_TESTS_TESTHELPERS_H
#define LODESTONE_TESTS_TESTHELPERS_H

#include <cstdio>
#include <memory>
#include <string>

namespace lodestone_test {

// Runs a shell command and returns what it printed on standard output.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace lodestone_test

#endif
