// Many writers at once: threads of one process, threads against Close, the
// process exiting under logging threads. Clean under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libzellog/source/brix_log_connection.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"

using segment_reader::Header;
using segment_reader::Record;
using segment_reader::Segment;
using zellog_test::ShmName;

namespace {

// Both laps parse, and every record is one our writers could have made.
void ExpectValidRing(const ShmName& name, const std::set<uint32_t>& threads, size_t* total = nullptr) {
    // Load reads the segment by its name. A failed ASSERT here returns only from this helper, so
    // the calling test goes on to its own later checks.
    Segment s;
    ASSERT_TRUE(s.Load(name.str()));
    std::vector<Record> newest, previous;
    std::string error;
    ASSERT_TRUE(s.NewestLap(newest, error)) << error;
    ASSERT_TRUE(s.PreviousLap(previous, error)) << error;
    // `foreign` counts records whose text does not start with "writer " or whose thread word is
    // not one a writer thread recorded. `backwards` counts newest-lap neighbours whose write time
    // goes down.
    size_t foreign = 0, backwards = 0;
    for (const auto* lap : {&previous, &newest})
        for (const Record& r : *lap)
            if (r.text.rfind("writer ", 0) != 0 || threads.count(r.thread) == 0) ++foreign;
    // The ordering check covers the newest lap only. Each record's write time must be no earlier
    // than the one before it.
    for (size_t i = 1; i < newest.size(); ++i)
        if (newest[i].writeTime < newest[i - 1].writeTime) ++backwards;
    EXPECT_EQ(foreign, 0u);
    EXPECT_EQ(backwards, 0u);
    // The caller compares this total against a lower bound, so both laps count towards it.
    if (total) *total = newest.size() + previous.size();
}

// Matches the thread word the format stores at P - 4: the low 32 bits of pthread_self(), taken by
// the truncating cast.
uint32_t ThreadWord() { return uint32_t(static_cast<unsigned long>(pthread_self())); }

TEST(BrixLogConcurrencyTest, ThreadsShareOneRing) {
    zellog_test::ClearLogEnvironment();
    ShmName name;
    // An area of (65536 - 144) & ~15 = 65392 bytes holds at most 1362 records of the minimum 48
    // bytes. Eight threads of 20000 records therefore wrap the ring many times.
    BrixLog log(name.c_str(), 65536, false, false);
    constexpr int kThreads = 8, kRecords = 20000;
    std::mutex idsMutex;
    std::set<uint32_t> ids;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.insert(ThreadWord());
            }
            // Thread t appends t * 13 'x' characters (none for thread 0, 91 for thread 7). Records
            // of different padded lengths therefore interleave in the ring.
            std::string text = "writer " + std::to_string(t) + std::string(size_t(t) * 13, 'x');
            for (int i = 0; i < kRecords; ++i)
                if (!log.Log(0x100, i, text.c_str(), ",key=v", nullptr, nullptr)) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    size_t total = 0;
    ExpectValidRing(name, ids, &total);
    // Both laps together must hold more than 300 records, well under the 1362-per-lap ceiling of
    // 48-byte records.
    EXPECT_GT(total, 300u);
}

TEST(BrixLogConcurrencyTest, CloseAndReopenWhileOthersLog) {
    zellog_test::ClearLogEnvironment();
    ShmName name;
    BrixLog log(name.c_str(), 65536, false, false);
    std::atomic<bool> stop{false};
    std::set<uint32_t> ids;
    std::mutex idsMutex;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.insert(ThreadWord());
            }
            double beat;
            while (!stop.load()) {
                // The text starts with "writer ", so these records pass the foreign check.
                log.Log(0x100, 1, "writer x", nullptr, "y", nullptr);
                log.Stamp(beat);
                // The results are ignored. Only races or crashes while Close, Open and Connect run
                // would fail this test.
                log.GetDnd();
            }
        });
    for (int i = 0; i < 300; ++i) {
        log.Close();
        log.Open(65536);
        // Every 50th round also reconnects to the same name, with the same size and flags.
        if (i % 50 == 0) log.Connect(name.c_str(), 65536, false, false);
    }
    // Stop is raised only after all 300 rounds, so writers run through the whole close and reopen
    // loop.
    stop = true;
    for (auto& th : writers) th.join();
    ExpectValidRing(name, ids);
}

// Detached threads still log while exit() runs the static destructors.
TEST(BrixLogConcurrencyTest, ExitWhileThreadsLog) {
    zellog_test::ClearLogEnvironment();
    for (int round = 0; round < 5; ++round) {
        ShmName name;
        int status = zellog_test::RunInChild([&] {
            // Connects the process-wide log, whose static destructor runs inside exit().
            GlobalBrixLog.Connect(name.c_str(), 65536, false, false);
            for (int t = 0; t < 4; ++t)
                std::thread([] {
                    // These loops never end. The detached threads are still logging while exit()
                    // runs the static destructors.
                    for (;;) GlobalBrixLog.Log(0x100, 2, "writer", "late", nullptr, nullptr);
                }).detach();
            // 5 ms gives the threads time to start logging before exit.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            exit(0);
            return 1;
        });
        // Each of the five rounds must end in a normal exit with status 0. A crash or abort shows
        // as a different status.
        EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << "round " << round << " status " << status;
    }
}

}  // namespace
