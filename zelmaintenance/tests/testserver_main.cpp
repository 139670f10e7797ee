// Stand-alone harness server for clients outside the test binaries (zeep,
// curl by hand): zelmaintenance_testserver [--port N] [--folder DIR] [--real]
// Prints "PORT <n>" once listening; ends on SIGTERM or SIGINT.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "zelmaintenance/tests/ServiceHarness.h"

int main(int argc, char** argv) {
    int port = 0;
    bool real = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) {
            zelmaintenance::testing::HarnessService::SetFolder(argv[++i]);
        } else if (!std::strcmp(argv[i], "--real")) {
            real = true;
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // inherited by every thread
    std::signal(SIGPIPE, SIG_IGN);

    zelmaintenance::testing::TestServer server(
        real ? nullptr : &zelmaintenance::testing::HarnessService::Create, port);
    if (server.Port() == 0) {
        std::fprintf(stderr, "could not listen\n");
        return 1;
    }
    std::printf("PORT %d\n", server.Port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
