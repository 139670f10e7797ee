/*
 * Checks SocketSendAhead, which queues writes to a socket and sends them from a thread of its own,
 * and SendAll, which sends a buffer on the caller's thread; both report 0 or an errno value. The
 * tests use a local socket pair with 16 KiB buffers, read by a thread or not read at all. They
 * show that data arrives whole and in order, that a closed reader gives EPIPE, and that a stalled
 * reader gives ETIMEDOUT after a negative time-out in microseconds. They also show that the
 * destructor returns without Finish.
 */
#include "zelmaintenance/wsstreaming/SocketSendAhead.h"
#include "zelcore/testing/HangGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelwsstreaming {
namespace {

// A connected pair with small kernel buffers, so that the sender really has
// to wait for the reader.
struct Pair {
    Pair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            throw std::runtime_error("socketpair");
        // 16 << 10 is 16384 bytes, set as the send buffer of fd[0] and the receive buffer of
        // fd[1]; the kernel may adjust the values it actually uses.
        const int size = 16 << 10;
        ::setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Pair() {
        CloseReader();
        ::close(fd[0]);
    }
    // Setting fd[1] to -1 turns a second call, including the one in the destructor, into a no-op.
    void CloseReader() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
    int fd[2];
};

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // Each seed shifts the pattern, so pieces that arrive in the wrong order do not match
    // expected.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xFF);
    return s;
}

// Writes as the runtime does (small size lines, full buffers, odd pieces)
// arrive whole and in order, whatever the reader's pace.
TEST(SocketSendAhead, EverythingArrivesInOrder) {
    // The sizes add up to 896370 bytes, so 20 rounds send 17927400 bytes per pass. The 0 checks an
    // empty write.
    const size_t sizes[] = {9, 65536, 7, 65536, 1, 2048, 300000, 12, 65536, 131072, 196608, 5, 0, 70000};
    for (int slowReader = 0; slowReader < 2; ++slowReader) {
        Pair pair;
        std::string expected;
        std::string received;
        std::thread reader([&] {
            char buffer[8192];
            ssize_t n;
            while ((n = ::read(pair.fd[1], buffer, sizeof buffer)) > 0) {
                received.append(buffer, static_cast<size_t>(n));
                // The slow reader sleeps 200 microseconds whenever its total is a multiple of 7,
                // so the sender often finds the buffer full.
                if (slowReader && received.size() % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        {
            SocketSendAhead ahead(pair.fd[0], MSG_NOSIGNAL, 10);
            unsigned seed = 0;
            for (int round = 0; round < 20; ++round) {
                for (size_t size : sizes) {
                    const std::string piece = Pattern(size, ++seed);
                    expected += piece;
                    ASSERT_EQ(0, ahead.Write(piece.data(), piece.size()));
                }
            }
            // Finish must return 0 once every Write has been accepted with 0.
            EXPECT_EQ(0, ahead.Finish());
        }
        ::shutdown(pair.fd[0], SHUT_WR);
        // The block above ends before the shutdown, so the sender is destroyed first. SHUT_WR then
        // makes the reader's read return 0, and its thread ends.
        reader.join();
        ASSERT_EQ(expected.size(), received.size());
        EXPECT_TRUE(expected == received) << "slow reader " << slowReader;
    }
}

// With the reader closed, a send fails with EPIPE, and MSG_NOSIGNAL keeps it from raising SIGPIPE.
// Since writes are queued, the failure may show in a Write or only in Finish. Whichever shows
// first must be EPIPE, and Finish must report EPIPE in both cases.
TEST(SocketSendAhead, ReaderGoneFailsTheWritesAndTheFinish) {
    Pair pair;
    pair.CloseReader();
    SocketSendAhead ahead(pair.fd[0], MSG_NOSIGNAL, 10);
    const std::string piece = Pattern(65536, 1);
    int error = 0;
    for (int i = 0; i < 100 && !error; ++i) error = ahead.Write(piece.data(), piece.size());
    const int finished = ahead.Finish();
    EXPECT_EQ(EPIPE, error ? error : finished);
    EXPECT_EQ(EPIPE, finished);
}

// A reader that stops reading: the send gives up after the time-out
// (negative: microseconds) instead of hanging.
TEST(SocketSendAhead, StalledReaderTimesOut) {
    Pair pair;
    const auto start = std::chrono::steady_clock::now();
    // -200000 is 0.2 s. Up to 100 pieces of 64 KiB far exceed the 16 KiB buffers, so sending
    // stalls. Finish must report ETIMEDOUT after at least 190 ms, allowing for timer slack, and
    // well before 5 s.
    SocketSendAhead ahead(pair.fd[0], MSG_NOSIGNAL, -200000);
    const std::string piece = Pattern(65536, 2);
    int error = 0;
    for (int i = 0; i < 100 && !error; ++i) error = ahead.Write(piece.data(), piece.size());
    const int finished = ahead.Finish();
    EXPECT_EQ(ETIMEDOUT, finished);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Nobody reads: the destructor must stop the sending thread by itself.
TEST(SocketSendAhead, DestroyedWithoutFinishStops) {
    Pair pair;
    const auto start = std::chrono::steady_clock::now();
    {
        // The guard is given 10 seconds and a label naming the destructor.
        ZelCore::testing::HangGuard guard(std::chrono::seconds(10), "SocketSendAhead destructor");
        SocketSendAhead ahead(pair.fd[0], MSG_NOSIGNAL, -100000);
        const std::string piece = Pattern(200000, 3);
        // 200000 bytes cannot fit the socket buffers, so the sending thread is still waiting, with
        // a 0.1 s time-out, when ahead is destroyed at the end of the block.
        ahead.Write(piece.data(), piece.size());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SendAll, SendsAllOrReportsWhy) {
    Pair pair;
    // SendAll returns 0 once "abc" has gone out whole.
    EXPECT_EQ(0, SendAll(pair.fd[0], MSG_NOSIGNAL, 1, "abc", 3));
    char buffer[4] = {};
    ASSERT_EQ(3, ::read(pair.fd[1], buffer, sizeof buffer));
    EXPECT_STREQ("abc", buffer);
    const std::string big = Pattern(1 << 20, 4);
    // 1 MiB cannot fit into an unread socket, so the send gives up with ETIMEDOUT after 50 ms.
    EXPECT_EQ(ETIMEDOUT, SendAll(pair.fd[0], MSG_NOSIGNAL, -50000, big.data(), big.size()));
    pair.CloseReader();
    EXPECT_EQ(EPIPE, SendAll(pair.fd[0], MSG_NOSIGNAL, 1, "abc", 3));
}

}  // namespace
}  // namespace zelwsstreaming
