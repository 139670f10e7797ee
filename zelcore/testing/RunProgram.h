#pragma once

// Child processes whose output a test reads: a function run in a fork, or a
// program run directly, without a shell (paths of the source or build folder
// may hold blanks or quotes).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ZelCore {
namespace testing {

// Runs body in a forked child and returns what it wrote on standard output
// (and standard error, with withStandardError); the child's wait status goes
// to *status when given (-1 when it could not be started).
inline std::string CaptureChild(const std::function<void()>& body, bool withStandardError,
                                int* status = nullptr) {
    if (status) *status = -1;
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        if (withStandardError) dup2(fds[1], 2);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(fds[0]);
    int st = -1;
    if (pid > 0) waitpid(pid, &st, 0);
    if (status) *status = st;
    return out;
}

// Runs args[0] with args (the environment is the caller's) and returns what it
// wrote on standard output; standard error stays the caller's.
inline std::string RunProgram(const std::vector<std::string>& args, int* status) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return CaptureChild(
        [&argv] {
            execv(argv[0], argv.data());
            _exit(127);
        },
        false, status);
}

}  // namespace testing
}  // namespace ZelCore
