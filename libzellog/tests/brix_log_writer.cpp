// A writer process for the reader tests: logs numbered records into a named
// ring, as a busy service would, until it has written COUNT records (0: until
// killed). Record n has code n and the text
// "Info (n): writer - record n " followed by (n * 13 % 200) 'x's, so a reader's
// output can be checked record by record.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libzellog/source/brix_log.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s NAME SIZE COUNT PAUSE_MICROSECONDS\n", argv[0]);
        return 1;
    }
    const long count = atol(argv[3]);
    const long pause = atol(argv[4]);
    BrixLog log(argv[1], atoi(argv[2]), false, false);
    const timespec gap{0, pause * 1000};
    for (long n = 0; count == 0 || n < count; ++n) {
        std::string text = "Info (" + std::to_string(n) + "): writer - record " + std::to_string(n) + " " +
                           std::string(size_t(n * 13 % 200), 'x');
        if (!log.Log(0x100, int(n), text.c_str(), nullptr, nullptr, nullptr)) return 2;
        if (n == 0) {
            puts("ready");
            fflush(stdout);
        }
        if (pause > 0) nanosleep(&gap, nullptr);
    }
    return 0;
}
