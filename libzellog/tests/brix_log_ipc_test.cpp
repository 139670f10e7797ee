// Several processes on one segment: creation races and writers serialised by
// the named semaphore.
#include <fcntl.h>
#include <sys/stat.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "libzellog/source/brix_log.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"

using segment_reader::Record;
using segment_reader::Segment;
using zellog_test::ShmName;

namespace {

// Forks `n` children that block on a pipe until all exist, then run `body`.
// Returns true when every child exited with 0.
bool RunTogether(int n, const std::function<int(int)>& body) {
    // Children block reading the gate until every write end is closed. The parent closes its own
    // only after forking all n children, so they start together.
    int gate[2];
    if (pipe(gate) != 0) return false;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each child drops its inherited write end. Otherwise its own copy would keep the pipe
            // open and its read would never see end of file.
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // released when the parent closes
            // _exit skips the atexit handlers and static destructors the child inherited from the
            // test process.
            _exit(body(i));
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    bool ok = true;
    for (pid_t pid : children) {
        // Every child is waited for even after a failure. The && only skips the status check, not
        // the waitpid.
        int status = -1;
        waitpid(pid, &status, 0);
        ok = ok && zellog_test::ExitedWith(status, 0);
    }
    return ok;
}

class BrixLogIpcTest : public ::testing::Test {
protected:
    void SetUp() override { zellog_test::ClearLogEnvironment(); }
};

TEST_F(BrixLogIpcTest, ForkedWritersKeepEveryChainValid) {
    ShmName name;
    constexpr int kWriters = 4, kRecords = 5000;
    ASSERT_TRUE(RunTogether(kWriters, [&](int i) {
        // The area is (16384 - 144) & ~15 = 16240 bytes, so four processes of 5000 records wrap
        // the ring many times.
        BrixLog log(name.c_str(), 16384, false, true);
        // The code equals the writer's index, so each text can be rebuilt from its record's code
        // below.
        std::string text = "writer " + std::to_string(i) + std::string(size_t(i) * 17, 'w');
        for (int n = 0; n < kRecords; ++n)
            if (!log.Log(0x100, i, text.c_str(), nullptr, nullptr, nullptr)) return 1;
        return 0;
    }));
    Segment s;
    ASSERT_TRUE(s.Load(name.str()));
    std::vector<Record> newest, previous;
    std::string error;
    ASSERT_TRUE(s.NewestLap(newest, error)) << error;
    ASSERT_TRUE(s.PreviousLap(previous, error)) << error;
    EXPECT_GT(newest.size() + previous.size(), 50u);
    for (const auto* lap : {&previous, &newest})
        for (const Record& r : *lap)
            EXPECT_EQ(r.text, "writer " + std::to_string(r.code) + std::string(size_t(r.code) * 17, 'w'));
}

// Creators racing on a new name must not wipe records already written.
TEST_F(BrixLogIpcTest, SimultaneousCreatorsKeepEachOthersRecords) {
    constexpr int kProcesses = 8;
    for (int round = 0; round < 10; ++round) {
        ShmName name;
        // Eight processes race to create the same new name, and each writes one record.
        ASSERT_TRUE(RunTogether(kProcesses, [&](int i) {
            BrixLog log(name.c_str(), 65536, false, true);
            return log.Log(0x100, i, "created", nullptr, nullptr, nullptr) ? 0 : 1;
        }));
        Segment s;
        ASSERT_TRUE(s.Load(name.str()));
        std::vector<Record> records;
        std::string error;
        ASSERT_TRUE(s.NewestLap(records, error)) << error;
        // Exactly eight records in the newest lap shows that no later creator reset the header
        // over records already written.
        EXPECT_EQ(records.size(), size_t(kProcesses)) << "round " << round;
    }
}

// Writers of other users must be able to open what root created.
TEST_F(BrixLogIpcTest, SegmentAndSemaphoreAreWorldWritable) {
    ShmName name;
    // A 022 umask would clear the group and other write bits. The checks below still expect 0666,
    // so creation must set these bits itself.
    mode_t old = umask(022);
    { BrixLog log(name.c_str(), 65536, false, true); }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm" + name.str()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // The semaphore is named after the segment with "Mutex" appended. It appears as "sem." plus
    // that name without its leading slash.
    ASSERT_EQ(stat(("/dev/shm/sem." + name.str().substr(1) + "Mutex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(BrixLogIpcTest, BlockedSemaphoreFailsAfterThreeSecondsThenAtOnce) {
    ShmName name;
    // Creating the semaphore with value 0 before the log exists makes every wait on it block.
    sem_t* blocked = sem_open((name.str() + "Mutex").c_str(), O_CREAT, 0666, 0);
    ASSERT_NE(blocked, SEM_FAILED);
    int status = -1;
    std::string out = zellog_test::CaptureChildOutput(
        [&] {
            BrixLog log(name.c_str(), 65536, false, true);
            auto start = std::chrono::steady_clock::now();
            // The first record waits about three seconds for the lock and then fails.
            bool first = log.Log(0x100, 1, "x", nullptr, nullptr, nullptr);
            double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            start = std::chrono::steady_clock::now();
            // The second record fails at once, without another three-second wait.
            bool second = log.Log(0x100, 2, "y", nullptr, nullptr, nullptr);
            double again = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double t;
            bool stamp = log.Stamp(t);
            printf("first=%d waited=%.1f second=%d again=%.1f stamp=%d\n", first, waited, second, again,
                   stamp);
        },
        &status);
    sem_close(blocked);
    EXPECT_TRUE(zellog_test::ExitedWith(status, 0));
    // Each failed lock prints one line. The last line requires a wait of 3.x seconds for the first
    // record and 0.0 for the second.
    EXPECT_TRUE(std::regex_match(out, std::regex("BrixLog::LockEntry\\(\\) - !LockIpcMutex\\(\\)\n"
                                                 "BrixLog::LockEntry\\(\\) - !LockIpcMutex\\(\\)\n"
                                                 "BrixLog::Stamp\\(\\) - !LockIpcMutex\\(\\)\n"
                                                 "first=0 waited=3\\.[0-9] second=0 again=0\\.0 stamp=0\n")))
        << out;
    Segment s;
    ASSERT_TRUE(s.Load(name.str()));
    std::vector<Record> records;
    std::string error;
    ASSERT_TRUE(s.NewestLap(records, error)) << error;
    // No record got the lock, so the newest lap must be empty.
    EXPECT_TRUE(records.empty());
}

}  // namespace
