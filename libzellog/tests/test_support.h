#ifndef ZELLOG_TESTS_TEST_SUPPORT_H
#define ZELLOG_TESTS_TEST_SUPPORT_H

// Helpers shared by the log library tests: unique segment names that are
// unlinked again, a clean BRIXLOG* environment, and running code in a child.

#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "zelcore/testing/RunProgram.h"

namespace zellog_test {

inline void ClearLogEnvironment() {
    for (const char* v : {"BRIXLOG", "BRIXLOGMEGS", "BRIXLOGMODULE", "BRIXSERVER"}) unsetenv(v);
}

// "/zt_<pid>_<n>", unique in the process; shm object and "<name>Mutex"
// semaphore unlinked when the holder goes.
class ShmName {
public:
    ShmName() {
        static std::atomic<int> counter{0};
        mName = "/zt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        Unlink();
    }
    explicit ShmName(std::string name) : mName(std::move(name)) { Unlink(); }
    ~ShmName() { Unlink(); }
    ShmName(const ShmName&) = delete;
    ShmName& operator=(const ShmName&) = delete;

    const char* c_str() const { return mName.c_str(); }
    const std::string& str() const { return mName; }
    void Unlink() const {
        shm_unlink(mName.c_str());
        sem_unlink((mName + "Mutex").c_str());
    }

private:
    std::string mName;
};

// Runs `body` in a forked child and returns its wait status. The child leaves
// with _exit(body()) so no parent state is torn down twice.
inline int RunInChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// RunInChild with a bound: a child still running after `seconds` is killed
// and reported as -1, so a test fails instead of hanging.
inline int RunInChildWithin(double seconds, const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    for (double waited = 0; waited < seconds; waited += 0.01) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

inline bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Runs `body` in a child with stdout/stderr captured; returns what it wrote.
inline std::string CaptureChildOutput(const std::function<void()>& body, int* status = nullptr) {
    return ZelCore::testing::CaptureChild(body, true, status);
}

}  // namespace zellog_test

#endif
