// Log collections and log listing through the real operations, against
// `zip -1 -r` of the same files. Runs in a private mount namespace with
// tmpfs over the production folders (needs root).
//
//   collection: >= 300 MB of generated logs over the 8 channel folders
//   loglist:    8 channels x 10000 stamped files, against `find -printf | sort`
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "zelmaintenance/CommandStatus.h"
#include "zelcore/testing/Namespaces.h"
#include "zelmaintenance/service/MaintenanceWorker.h"

namespace {

// Filled by Record and read by main after all benchmarks ran, keyed by the names main looks up for
// its ratio lines.
std::map<std::string, double> gSeconds;  // best time per benchmark

// Runs a shell command and returns its exit code, or -1 when the shell did not exit normally; no
// caller in this file looks at the result.
int Run(const std::string& command) {
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Returns false unless the process runs as root and the mount namespace was entered; a non-empty
// result from EnterPrivateNamespaces counts as failure. Each tmpfs then hides the real folder
// beneath it, so the trees and archives made here vanish with the namespace.
bool EnterRoots() {
    if (geteuid() != 0) return false;
    if (!ZelCore::testing::EnterPrivateNamespaces(ZelCore::testing::eMountNamespace).empty()) return false;
    for (const char* root : {"/etc/opt", "/var/opt", "/var/log", "/tmp"}) {
        if (mount("tmpfs", root, "tmpfs", 0, "mode=0755") != 0) return false;
    }
    // A tmpfs mounted with mode=0755 lets only root write; /tmp gets its world-writable sticky
    // mode back.
    chmod("/tmp", 01777);
    return true;
}

// Log-like text: compressible, but not trivially so.
std::string LogText(size_t bytes, unsigned seed) {
    std::string text;
    text.reserve(bytes + 200);
    // The seed is spread by a multiply; each line then advances x as a linear congruential
    // generator and takes every field from a different bit slice of it, so lines repeat in shape
    // but not in numbers.
    unsigned x = seed * 2654435761u + 1;
    char line[200];
    // Stops once at least bytes are written, so the text overshoots by under one line of at most
    // 199 characters, which the reserve of bytes + 200 covers.
    while (text.size() < bytes) {
        x = x * 1103515245u + 12345u;
        snprintf(line, sizeof line,
                 "2014-03-01 08:%02u:%02u.%03u card%u INFO frame %u delivered in %u us, queue %u, "
                 "state 0x%08x\n",
                 (x >> 8) % 60, (x >> 14) % 60, (x >> 3) % 1000, seed % 8, x % 100000, (x >> 5) % 5000,
                 (x >> 11) % 64, x);
        text += line;
    }
    return text;
}

void BuildCollectionTree() {
    // Writes a service configuration declaring 8 cards before the channel folders are filled.
    Run("mkdir -p /etc/opt/ZEL/Harbor && printf '[Service]\\nNumberOfCards=8\\n' > "
        "/etc/opt/ZEL/Harbor/Service.conf");
    const int filesPerChannel = 10;
    const size_t fileBytes = 4 * 1024 * 1024;  // 8 x 10 x 4 MiB = 320 MiB
    for (int ch = 1; ch <= 8; ++ch) {
        const std::string dir = "/var/opt/ZEL/logwatched/BrixLog" + std::to_string(ch);
        Run("mkdir -p " + dir);
        for (int i = 0; i < filesPerChannel; ++i) {
            char name[64];
            // File i of each channel is stamped with hour i: i = 3 gives
            // /cardlog_2014-03-01__03-00-00.txt.
            snprintf(name, sizeof name, "/cardlog_2014-03-01__%02d-00-00.txt", i);
            // The seed ch * 100 + i differs per file: channel 3, file 4 gives 304.
            WriteText(dir + name, LogText(fileBytes, ch * 100 + i));
        }
    }
}

void BuildListTree() {
    // A second tree for LogList: 8 channels x 10000 files (empty files are
    // enough: only names and times are read). Built after the collection
    // benchmarks, which would otherwise pack it too.
    for (int ch = 1; ch <= 8; ++ch) {
        const std::string dir = "/var/opt/ZEL/logwatched/HarborServerLog" + std::to_string(ch);
        Run("mkdir -p " + dir);
        for (int i = 0; i < 10000; ++i) {
            char name[96];
            // Index i is read as minutes from the first day: i = 1500 gives day 1 + 1500 / 60 / 24
            // = 2, hour 25 % 24 = 1 and 00 in both minute and second fields, i.e.
            // /srv_2014-03-02__01-00-00.txt.
            snprintf(name, sizeof name, "/srv_2014-03-%02d__%02d-%02d-%02d.txt", 1 + i / 60 / 24, i / 60 % 24,
                     i % 60, i % 60);
            // Creating the file empty is enough; a failed open just leaves that name out.
            const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) close(fd);
        }
    }
}

// Runs a MaintenanceWorker on its own thread for the process's lifetime; Post reaches it over HTTP
// through Url.
class Server {
public:
    Server() : mWorker(nullptr, 0, "127.0.0.1") {
        mThread = std::thread([this] { mWorker.SlotDoWork(); });
        // Polls GetBoundPort every 10 ms, at most 500 times, i.e. up to 5 s; if it is still 0 the
        // constructor returns anyway and Url carries port 0.
        for (int i = 0; i < 500 && mWorker.GetBoundPort() == 0; ++i) usleep(10000);
    }
    ~Server() {
        // Stop comes before join, since join waits for the thread running SlotDoWork.
        mWorker.Stop();
        mThread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(mWorker.GetBoundPort()) + "/"; }

private:
    zelmaintenance::MaintenanceWorker mWorker;
    std::thread mThread;
};

// Created in main before the benchmarks run and deleted after them; Post dereferences it.
Server* gServer = nullptr;

// The body is wrapped in an envelope declaring the zel namespace, written to a file and posted by
// curl with --data-binary so the bytes go unchanged; the response file is read back whole, and an
// unreadable one gives an empty string.
std::string Post(const std::string& body) {
    WriteText("/tmp/bench_request.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
              "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"><SOAP-ENV:Body>" +
                  body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
    Run("curl -s -o /tmp/bench_response.xml -H 'Content-Type: text/xml' --data-binary "
        "@/tmp/bench_request.xml " +
        gServer->Url());
    std::ifstream in("/tmp/bench_response.xml");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the smallest time per name, so main reports the best of the three repetitions.
void Record(const std::string& name, double seconds) {
    auto it = gSeconds.find(name);
    if (it == gSeconds.end() || seconds < it->second) gSeconds[name] = seconds;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CollectionThroughOperation(benchmark::State& state) {
    std::string sources = "<Sources>";
    // One source per channel 1 to 8, each with an empty StartTime and DurationSeconds 0.
    for (int ch = 1; ch <= 8; ++ch)
        sources += "<Source><Type>harborchannel" + std::to_string(ch) +
                   "</Type><StartTime></StartTime><DurationSeconds>0</DurationSeconds></Source>";
    sources += "</Sources>";
    for (auto _ : state) {
        // Archives of the previous repetition are removed before the clock starts, so the removal
        // is not timed.
        Run("rm -f /var/opt/ZEL/MaintenanceServer/*.zip");
        const auto start = std::chrono::steady_clock::now();
        const std::string r =
            Post("<zel:LogCreateCollectionRequest>" + sources + "</zel:LogCreateCollectionRequest>");
        const double s = Since(start);
        // With UseManualTime, this span is the iteration's time instead of the framework's own
        // clock.
        state.SetIterationTime(s);
        // A response containing "Fault" marks the run as failed with the response as error text;
        // the time is still recorded.
        if (r.find("Fault") != std::string::npos) state.SkipWithError(r.c_str());
        Record("collection", s);
    }
}
// One iteration per repetition and three repetitions: each collection packs the whole 320 MiB tree
// once.
BENCHMARK(BM_CollectionThroughOperation)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_ZipDash1Recursive(benchmark::State& state) {
    for (auto _ : state) {
        Run("rm -f /tmp/peer.zip");
        const auto start = std::chrono::steady_clock::now();
        // Runs from inside logwatched so the archive holds the same eight BrixLog folders under
        // relative paths.
        Run("cd /var/opt/ZEL/logwatched && zip -q -1 -r /tmp/peer.zip BrixLog1 BrixLog2 BrixLog3 "
            "BrixLog4 BrixLog5 BrixLog6 BrixLog7 BrixLog8");
        const double s = Since(start);
        state.SetIterationTime(s);
        Record("zip -1 -r", s);
    }
    // Removed after the runs so the archive does not stay in the tmpfs.
    Run("rm -f /tmp/peer.zip");
}
BENCHMARK(BM_ZipDash1Recursive)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_LogList(benchmark::State& state) {
    // Made only now, so the collection benchmarks do not pack these files.
    static bool built = false;
    // The static flag keeps later repetitions, which call this function anew, from building the
    // tree again.
    if (!built) {
        BuildListTree();
        built = true;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string r = Post("<zel:LogListRequest/>");
        const double s = Since(start);
        state.SetIterationTime(s);
        // The response must name harborchannel8, otherwise the run is marked as an error.
        if (r.find("harborchannel8") == std::string::npos) state.SkipWithError("no channel 8");
        Record("LogList", s);
    }
}
BENCHMARK(BM_LogList)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The peer of LogList: every file's name and time over the same tree, sorted.
void BM_FindPrintfSort(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Prints each path with its modification time in seconds since the epoch and sorts the
        // lines, discarding the output; the walk also covers the 80 BrixLog files of the
        // collection tree.
        Run("find /var/opt/ZEL/logwatched -printf '%p %T@\\n' | sort > /dev/null");
        const double s = Since(start);
        state.SetIterationTime(s);
        Record("find -printf | sort", s);
    }
}
BENCHMARK(BM_FindPrintfSort)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // TZ plus tzset make local-time conversions in this process, the worker's included, run in
    // UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    // Everything below writes into the tmpfs mounts, so nothing runs unless the namespace was
    // entered.
    if (!EnterRoots()) {
        fprintf(stderr, "ops_bench: needs root (private mount namespace)\n");
        return 1;
    }
    BuildCollectionTree();
    // Prints the tree's size as a check on the 320 MiB written.
    Run("du -sh /var/opt/ZEL/logwatched");
    // Started after the tree exists and before benchmark parsing; deleted only after all
    // benchmarks finished.
    gServer = new Server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gServer;
    // Each ratio is printed only when both its times were recorded; a benchmark filter on the
    // command line can leave one out.
    if (gSeconds.count("collection") && gSeconds.count("zip -1 -r"))
        printf("collection / zip -1 -r (best of runs): %.3f s / %.3f s = %.2f (target <= 1)\n",
               gSeconds["collection"], gSeconds["zip -1 -r"], gSeconds["collection"] / gSeconds["zip -1 -r"]);
    if (gSeconds.count("LogList") && gSeconds.count("find -printf | sort"))
        printf(
            "LogList / find -printf | sort over 8 x 10000 files (best of runs): %.3f s / %.3f s = "
            "%.2f (target <= 1.2)\n",
            gSeconds["LogList"], gSeconds["find -printf | sort"],
            gSeconds["LogList"] / gSeconds["find -printf | sort"]);
    return 0;
}
