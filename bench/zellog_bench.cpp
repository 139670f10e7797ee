// Records per second into a 4 MiB shared-memory ring against fwrite of the
// same lines to a file on tmpfs, 1 and 8 threads, 100-byte messages.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "libzellog/source/brix_log.h"

namespace {

constexpr int kRingSize = 4 << 20;
const std::string kMessage(100, 'm');

BrixLog* gLog = nullptr;
FILE* gFile = nullptr;
std::atomic<long> gFileBytes{0};

void BM_BrixLogRecord(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(gLog->Log(0x100, 7, kMessage.c_str(), nullptr, nullptr, nullptr));
    state.SetItemsProcessed(state.iterations());
}

// The same line as the stream mode prints, written into a 4 MiB file that
// starts over like the ring does, so tmpfs does not fill up.
void BM_FwriteLine(benchmark::State& state) {
    const std::string line = "7 " + kMessage + "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(fwrite(line.data(), 1, line.size(), gFile));
        long written = gFileBytes.fetch_add(long(line.size()), std::memory_order_relaxed);
        if (written / kRingSize != (written + long(line.size())) / kRingSize) fseek(gFile, 0, SEEK_SET);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BrixLogRecord)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FwriteLine)->Threads(1)->Threads(8)->UseRealTime();

// Keeps items/s per run so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mRate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                mRate[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string shmName = "/zb_" + std::to_string(getpid());
    const std::string filePath = "/dev/shm/zb_" + std::to_string(getpid()) + ".txt";
    BrixLog log(shmName.c_str(), kRingSize, false, false);
    gLog = &log;
    gFile = fopen(filePath.c_str(), "w");
    if (gFile == nullptr) {
        perror("fopen");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char* threads : {"threads:1", "threads:8"}) {
        std::string suffix = std::string("/real_time/") + threads;
        auto ring = reporter.mRate.find("BM_BrixLogRecord" + suffix);
        auto file = reporter.mRate.find("BM_FwriteLine" + suffix);
        if (ring != reporter.mRate.end() && file != reporter.mRate.end())
            printf("%s: ring %.2f M records/s, fwrite %.2f M lines/s, ring/fwrite = %.2f\n", threads,
                   ring->second / 1e6, file->second / 1e6, ring->second / file->second);
    }

    fclose(gFile);
    unlink(filePath.c_str());
    log.Close();
    shm_unlink(shmName.c_str());
    return 0;
}
