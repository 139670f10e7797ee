#pragma once

// Runs a program directly, without a shell: paths of the source or build
// folder may hold blanks or quotes.

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ZelCore {
namespace testing {

// Runs args[0] with args (the environment is the caller's) and returns what it
// wrote on standard output; its wait status goes to *status (-1 when it could
// not be started). Standard error stays the caller's.
inline std::string RunProgram(const std::vector<std::string>& args, int* status) {
    *status = -1;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (argv.size() < 2 || pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, status, 0);
    return out;
}

}  // namespace testing
}  // namespace ZelCore
