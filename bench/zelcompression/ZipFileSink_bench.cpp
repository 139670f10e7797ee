// Builds an archive of a generated log tree (default 320 MB in 1000 files)
// with ZipFileSink, and in the same run times `zip -1 -r` on the same tree
// and a plain zlib level-1 raw deflate of the same bytes (the single-core
// limit). Prints the three times and their ratios; the best of three rounds.
//
//   zelcompression_bench [files] [bytes per file]
#include "zelcompression/lib/ZipFileSink.h"

#include <boost/filesystem.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// Fixed seed, so every run generates the same file sizes and texts.
uint32_t gRandom = 12345;
// Xorshift step on the shared state; main's file sizes and LogText both draw from it, so their
// order of calls fixes the output.
uint32_t Next() {
    gRandom ^= gRandom << 13;
    gRandom ^= gRandom >> 17;
    gRandom ^= gRandom << 5;
    return gRandom;
}

// Log-like text: time stamps, levels, modules, varying numbers and words.
std::string LogText(size_t size) {
    static const char* levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR", "NOTE "};
    static const char* modules[] = {
        "maintenance", "webservice : request", "WSDD", "zelcompression", "channel 3", "playout", "ingest",
        "scheduler"};
    static const char* words[] = {
        "started",  "stopped", "connection", "from",  "client", "buffer", "underrun", "frame",  "dropped",
        "timecode", "clip",    "loaded",     "retry", "after",  "ms",     "queue",    "length", "state",
        "changed",  "to",      "running",    "idle",  "file",   "opened", "closed",   "bytes",  "written"};
    std::string out;
    out.reserve(size + 256);
    // A random start second within a day; each line moves it on by 0 to 2 seconds, so stamps rise
    // as in a real log.
    unsigned second = Next() % 86400;
    while (out.size() < size) {
        second += Next() % 3;
        char head[96];
        // Fields come from the running second count: second 90061 gives day 2 at 01:01:01;
        // snprintf cuts the head at 95 characters.
        std::snprintf(head, sizeof head, "2026-12-%02u %02u:%02u:%02u.%03u [%s] (%u) %s - ",
                      1 + (second / 86400) % 28, (second / 3600) % 24, (second / 60) % 60, second % 60,
                      Next() % 1000, levels[Next() % 5], 1000 + Next() % 64, modules[Next() % 8]);
        out += head;
        // Each line carries 4 to 13 tokens, about one in five a number below 100000.
        const unsigned count = 4 + Next() % 10;
        for (unsigned i = 0; i < count; ++i) {
            if (Next() % 5 == 0)
                out += std::to_string(Next() % 100000);
            else
                out += words[Next() % (sizeof words / sizeof *words)];
            out += ' ';
        }
        out += "\n";
    }
    // Cuts the text to exactly size bytes, which may end it mid-line.
    out.resize(size);
    return out;
}

// Elapsed seconds of one call of work on the monotonic steady_clock.
double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// Collects regular files only, recursing through every folder below root.
std::vector<std::string> ListFiles(const fs::path& root) {
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (fs::is_regular_file(it->status())) files.push_back(it->path().string());
    return files;
}

// Reads each file in 4 MiB blocks and deflates it as one raw stream.
uint64_t PlainDeflate(const std::vector<std::string>& files) {
    // 4 MiB input blocks and a 64 KiB output buffer, reused across files.
    std::vector<char> in(4194304);
    std::vector<unsigned char> out(65536);
    uint64_t total = 0;
    for (const std::string& f : files) {
        std::ifstream file(f, std::ios::binary);
        z_stream z{};
        // Level 1, raw deflate (negative window bits: no zlib header or trailer), memory level 8,
        // a new stream per file.
        deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        bool more = true;
        while (more) {
            file.read(in.data(), static_cast<std::streamsize>(in.size()));
            const std::streamsize n = file.gcount();
            // A read that fills the block means more may follow; a short read is the last and is
            // deflated with Z_FINISH. A file of exactly 8 MiB needs a third read of 0 bytes, which
            // only finishes the stream.
            more = n == static_cast<std::streamsize>(in.size());
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(n);
            // Deflate runs again while it fills the output buffer completely, since more output
            // may then be pending.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
                // Counts compressed bytes only; the output itself is dropped.
                total += out.size() - z.avail_out;
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // Both arguments are optional; without them 1000 files of 320 KiB average are made.
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const size_t fileSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 320 * 1024;
    const char* tmp = std::getenv("TMPDIR");
    // unique_path replaces each % with a random hex digit, giving each run its own folder.
    const fs::path work = fs::path(tmp && *tmp ? tmp : "/tmp") / fs::unique_path("zelzip-bench-%%%%%%");
    const fs::path tree = work / "logs";
    fs::create_directories(tree);
    for (int i = 0; i < files; ++i) {
        // Files spread over 7 product and 13 day folders: file 20 goes to product6/day7.
        const fs::path folder = tree / ("product" + std::to_string(i % 7)) / ("day" + std::to_string(i % 13));
        fs::create_directories(folder);
        // Sizes are fileSize / 2 plus up to fileSize - 1: with the default 327680 they range from
        // 163840 to 491519 bytes, about fileSize on average.
        std::ofstream(folder / ("service-" + std::to_string(i) + ".log"), std::ios::binary)
            << LogText(fileSize / 2 + Next() % fileSize);
    }
    const std::vector<std::string> list = ListFiles(tree);
    uint64_t bytes = 0;
    for (const std::string& f : list) bytes += fs::file_size(f);
    PlainDeflate(list);  // warm the page cache

    const fs::path sinkZip = work / "sink.zip";
    const fs::path zipZip = work / "zip.zip";
    // The command removes the old zip.zip itself, so that removal is inside the timed span; a
    // failing command is reported but still timed.
    const std::string zipCommand = "cd '" + work.string() + "' && rm -f zip.zip && zip -1 -r -q zip.zip logs";
    uint64_t deflated = 0;
    // Rounds interleave the three, so that a change of load hits all alike.
    double sinkTime = 1e30, zipTime = 1e30, deflateTime = 1e30;
    for (int round = 0; round < 3; ++round) {
        sinkTime = std::min(sinkTime, Seconds([&] {
                                // The old archive is removed inside the timed span, as for zip.
                                fs::remove(sinkZip);
                                zelcompression::ZipFileSink sink(sinkZip.wstring(), false);
                                sink.AddDirectoryToZipFile(tree.wstring(), 1);
                                sink.Finish();
                            }));
        zipTime = std::min(zipTime, Seconds([&] {
                               if (std::system(zipCommand.c_str()) != 0) std::fprintf(stderr, "zip failed\n");
                           }));
        // deflated keeps the last round's output size, the same in every round for the same input.
        deflateTime = std::min(deflateTime, Seconds([&] { deflated = PlainDeflate(list); }));
    }

    std::printf("tree: %zu files, %.1f MB\n", list.size(), bytes / 1e6);
    // MB here is 10^6 bytes; the archive sizes are those the last round left.
    std::printf("ZipFileSink        %7.3f s  %7.1f MB/s  archive %.1f MB\n", sinkTime, bytes / 1e6 / sinkTime,
                fs::file_size(sinkZip) / 1e6);
    std::printf("zip -1 -r          %7.3f s  %7.1f MB/s  archive %.1f MB\n", zipTime, bytes / 1e6 / zipTime,
                fs::file_size(zipZip) / 1e6);
    std::printf("zlib level 1 raw   %7.3f s  %7.1f MB/s  output  %.1f MB\n", deflateTime,
                bytes / 1e6 / deflateTime, deflated / 1e6);
    std::printf("sink / plain deflate: %.3f (target <= 1.15)\n", sinkTime / deflateTime);
    std::printf("sink / zip -1 -r:     %.3f (target < 1)\n", sinkTime / zipTime);
    fs::remove_all(work);
    return 0;
}
