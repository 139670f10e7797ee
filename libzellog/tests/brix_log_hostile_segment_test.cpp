// The segment is world-writable: whoever shrinks it, holds its lock or plants
// something at its name must not crash or silence the writer. Each scenario
// runs in a child, so a crash shows as a failed status, and within a bound,
// so a stall shows as a failure instead of a hang.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libzellog/source/brix_log.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"

using segment_reader::Header;
using segment_reader::Record;
using segment_reader::Segment;
using zellog_test::ShmName;

namespace {

// Every scenario checks that the file ends at exactly this size.
constexpr int kSize = 256 * 1024;

// Shared-memory names begin with '/', so the file lies at "/dev/shm" followed by the name.
std::string PathOf(const ShmName& name) { return "/dev/shm" + name.str(); }

// All texts of a segment that parses as the format says; false otherwise.
bool ReadTexts(const ShmName& name, std::vector<std::string>& texts, Header* header = nullptr) {
    Segment s;
    Header h;
    std::vector<Record> previous, newest;
    std::string error;
    // Any failure to load, to parse the header or to parse either lap returns false and prints the
    // parser's error text.
    if (!s.Load(name.str()) || !s.ParseHeader(h, error) || !s.PreviousLap(previous, error) ||
        !s.NewestLap(newest, error)) {
        fprintf(stderr, "segment unreadable: %s\n", error.c_str());
        return false;
    }
    // The previous lap goes in first, then the newest, so the texts follow ring order across the
    // wrap.
    for (const Record& r : previous) texts.push_back(r.text);
    for (const Record& r : newest) texts.push_back(r.text);
    if (header) *header = h;
    return true;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

// Logs from several threads while `attack` runs on the calling thread; then
// writes "after the attack". Returns 0, or what went wrong.
int LogWhile(BrixLog& log, const std::function<void()>& attack) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // Each writer logs 100-byte padded texts until stopped. Results are ignored because
        // records may fail during the attack; only the final record must succeed.
        writers.emplace_back([&, t] {
            const std::string text = "writer " + std::to_string(t) + std::string(100, 'w');
            for (int i = 0; !stop.load(); ++i) log.Log(0x100, i, text.c_str(), nullptr, nullptr, nullptr);
        });
    }
    attack();
    stop = true;
    for (std::thread& w : writers) w.join();
    // Status 10 marks a failed final record, apart from the attack's own exit code 20 and from
    // crash statuses.
    return log.Log(0x100, 1, "after the attack", nullptr, nullptr, nullptr) ? 0 : 10;
}

class BrixLogHostileSegmentTest : public ::testing::Test {
protected:
    void SetUp() override { zellog_test::ClearLogEnvironment(); }
    void TearDown() override { zellog_test::ClearLogEnvironment(); }
};

TEST_F(BrixLogHostileSegmentTest, TruncatedUnderWritersIsSurvivedAndRestored) {
    // A cut to 0 removes the header too. A cut to 8192 keeps the header and the start of the ring,
    // so only writes past 8192 bytes hit missing pages.
    for (off_t cut : {off_t(0), off_t(8192)}) {
        ShmName name;
        int status = zellog_test::RunInChildWithin(30, [&] {
            BrixLog log(name.c_str(), kSize, false, false);
            return LogWhile(log, [&] {
                // 40 truncations 2 ms apart, all while writers run. The child exits with 20 if the
                // test cannot open or truncate the file.
                for (int round = 0; round < 40; ++round) {
                    usleep(2000);
                    int fd = open(PathOf(name).c_str(), O_RDWR);
                    if (fd < 0 || ftruncate(fd, cut) != 0) _exit(20);
                    close(fd);
                }
                // A last pause lets the writers meet the final cut before they are stopped.
                usleep(2000);
            });
        });
        ASSERT_TRUE(zellog_test::ExitedWith(status, 0)) << "cut to " << cut << ": " << status;
        struct stat st;
        ASSERT_EQ(0, stat(PathOf(name).c_str(), &st));
        // The full size afterwards shows the log restored the segment after the faults, not just
        // survived them.
        EXPECT_EQ(kSize, st.st_size) << "cut to " << cut;
        std::vector<std::string> texts;
        ASSERT_TRUE(ReadTexts(name, texts)) << "cut to " << cut;
        EXPECT_TRUE(Contains(texts, "after the attack")) << "cut to " << cut;
    }
}

TEST_F(BrixLogHostileSegmentTest, ForeignLockHolderDelaysTheStartOnlyBriefly) {
    ShmName name;
    { BrixLog earlier(name.c_str(), kSize, false, false); }
    int holder[2];
    ASSERT_EQ(0, pipe(holder));
    pid_t pid = fork();
    // The holder opens read-only and takes a shared flock. It reports 1 through the pipe only on
    // success, then pauses until killed, holding the lock.
    if (pid == 0) {
        int fd = open(PathOf(name).c_str(), O_RDONLY);
        char c = 0;
        if (fd >= 0 && flock(fd, LOCK_SH) == 0) c = 1;
        if (write(holder[1], &c, 1) != 1 || c == 0) _exit(1);
        pause();  // holds the lock until killed
        _exit(0);
    }
    close(holder[1]);
    char locked = 0;
    // Waits until the holder confirms the lock before timing any start.
    ASSERT_EQ(1, read(holder[0], &locked, 1));
    ASSERT_EQ(1, locked);

    // Two starts each must finish constructing within 3 seconds (status 1 otherwise), under a
    // 10-second bound.
    for (int start = 0; start < 2; ++start) {
        int status = zellog_test::RunInChildWithin(10, [&] {
            const double before = BrixLog::Now();
            BrixLog log(name.c_str(), kSize, false, false);
            const double took = BrixLog::Now() - before;
            if (took > 3) return 1;
            // Few records, so the ring still holds the notice of the open.
            return log.Log(0x100, 1, "after the attack", nullptr, nullptr, nullptr) ? 0 : 2;
        });
        EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << "start " << start << ": " << status;
    }
    // The holder is killed and reaped before the segment is read, so the lock is gone by then.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(holder[0]);
    std::vector<std::string> texts;
    ASSERT_TRUE(ReadTexts(name, texts));
    EXPECT_TRUE(Contains(texts, "after the attack"));
    // The open must leave this exact notice in the ring when the lock never became free.
    EXPECT_TRUE(Contains(texts, "BrixLog::Open() - the segment lock stayed busy; opened without it"));
}

TEST_F(BrixLogHostileSegmentTest, ObjectPlantedAtTheNameIsReplaced) {
    // A file the planted link points to; it must stay untouched.
    ShmName target;
    const std::string targetPath = PathOf(target);
    struct Case {
        const char* what;
        std::function<bool(const std::string& path)> plant;
    };
    // Seven kinds of object planted at the segment's path. Each must end up replaced by a regular
    // segment.
    const Case cases[] = {
        {"link to another file",
         [&](const std::string& p) { return symlink(targetPath.c_str(), p.c_str()) == 0; }},
        {"dangling link", [](const std::string& p) { return symlink("/nonexistent/x", p.c_str()) == 0; }},
        {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0666) == 0; }},
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0777) == 0; }},
        {"folder with a file",
         [](const std::string& p) {
             return mkdir(p.c_str(), 0777) == 0 &&
                    close(open((p + "/f").c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
         }},
        {"second link of a file",
         [&](const std::string& p) { return link(targetPath.c_str(), p.c_str()) == 0; }},
        {"another user's file",
         [](const std::string& p) {
             int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             bool ok =
                 fd >= 0 && ftruncate(fd, kSize) == 0 && (geteuid() != 0 || fchown(fd, 65534, 65534) == 0);
             if (fd >= 0) close(fd);
             // Only root can give the file another owner (65534). For other users this returns
             // false and the loop skips the case by its name.
             return ok && geteuid() == 0;  // only root can make one
         }},
    };
    for (const Case& c : cases) {
        {
            // The link target is reset to five bytes for every case. The size check below shows
            // that nothing wrote through a link.
            int fd = open(targetPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(5, write(fd, "keep\n", 5));
            close(fd);
        }
        ShmName name;
        if (!c.plant(PathOf(name))) {
            if (std::string(c.what) == "another user's file") continue;  // needs root
            FAIL() << c.what << ": cannot plant";
        }
        // The first start must replace the planted object. The second opens what the first one
        // left.
        for (int start = 0; start < 2; ++start) {
            int status = zellog_test::RunInChildWithin(10, [&] {
                BrixLog log(name.c_str(), kSize, false, false);
                return LogWhile(log, [] { usleep(20000); });
            });
            EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << c.what << ": " << status;
        }
        struct stat st;
        // lstat rather than stat, so a link still left at the path shows as a link and not as its
        // target.
        ASSERT_EQ(0, lstat(PathOf(name).c_str(), &st)) << c.what;
        // The segment must be a regular file owned by this user, with one link, mode 0666 and the
        // full size.
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(geteuid(), st.st_uid) << c.what;
        EXPECT_EQ(1u, st.st_nlink) << c.what;
        EXPECT_EQ(0666u, st.st_mode & 07777) << c.what;
        EXPECT_EQ(kSize, st.st_size) << c.what;
        std::vector<std::string> texts;
        ASSERT_TRUE(ReadTexts(name, texts)) << c.what;
        EXPECT_TRUE(Contains(texts, "after the attack")) << c.what;
        ASSERT_EQ(0, stat(targetPath.c_str(), &st));
        EXPECT_EQ(5, st.st_size) << c.what << ": the link's target was written";
        // Removes everything named like the segment path followed by ".planted-". rm -rf also
        // takes planted folders.
        EXPECT_EQ(0, system(("rm -rf " + PathOf(name) + ".planted-*").c_str()));
    }
}

// Writers of several users share one segment: one that may not remove the
// segment of another (the sticky /dev/shm) writes into it as before.
TEST_F(BrixLogHostileSegmentTest, AnotherUsersSegmentThatCannotBeRemovedIsShared) {
    // Changing to another user needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ShmName name;
    { BrixLog first(name.c_str(), kSize, false, false); }
    int status = zellog_test::RunInChildWithin(10, [&] {
        // The group changes first, since after setuid the process may no longer change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 1;
        BrixLog second(name.c_str(), kSize, false, false);
        return second.Log(0x100, 1, "from the second user", nullptr, nullptr, nullptr) ? 0 : 2;
    });
    EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << status;
    struct stat st;
    ASSERT_EQ(0, stat(PathOf(name).c_str(), &st));
    // The owner is still root, so the second user wrote into the existing segment instead of
    // replacing it.
    EXPECT_EQ(0u, st.st_uid);
    std::vector<std::string> texts;
    ASSERT_TRUE(ReadTexts(name, texts));
    EXPECT_TRUE(Contains(texts, "from the second user"));
}

}  // namespace
