#include "zelcore/OSSignalHandler.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include "zelcore/testing/LogCapture.h"

namespace ZelCore {
namespace {

// Runs body in a forked child with standard error going to a file. The child's
// exit code is body's result (0 = all checks passed); the stderr text is
// returned through `err`.
int RunInChild(const std::function<int()>& body, std::string* err) {
    char path[] = "/tmp/zelcore_signal_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDERR_FILENO);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    *err = text.str();
    close(fd);
    unlink(path);
    if (!WIFEXITED(status)) return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

bool WaitForRecords(const testing::LogCapture& capture, size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (capture.RecordsOf("SignalHandler").size() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The application is built and deleted under an ApplicationChange, as the
// program does it: the signal thread, which may ask it to quit at any
// moment, never meets one that is only partly built or already going.
struct DeleteApplication {
    void operator()(QCoreApplication* app) const {
        const OSSignalHandler::ApplicationChange change;
        delete app;
    }
};
using Application = std::unique_ptr<QCoreApplication, DeleteApplication>;

QCoreApplication* NewApplication() {
    static int argc = 1;
    static char name[] = "signal_test";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
}

Application MakeApplication() {
    const OSSignalHandler::ApplicationChange change;
    return Application(NewApplication());
}

// Counts the queued calls delivered to the application (the quit requests).
class CallCounter : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject* target, QEvent* event) override {
        if (target == QCoreApplication::instance() && event->type() == QEvent::MetaCall) ++calls;
        return false;
    }
};

// Runs the event loop for a while and returns how many quit requests it
// delivered.
int QuitRequests(QCoreApplication& app) {
    CallCounter counter;
    app.installEventFilter(&counter);
    QTimer::singleShot(300, &app, [&app] { app.exit(7); });
    const int rc = app.exec();
    // Let whatever is still queued behind a quit arrive too.
    QTimer::singleShot(100, &app, [&app] { app.exit(7); });
    app.exec();
    app.removeEventFilter(&counter);
    if ((rc == 7) != (counter.calls == 0)) return -1;
    return counter.calls;
}

TEST(OSSignalHandlerTest, TwoTermsGiveTwoRecordsAndOneQuit) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            OSSignalHandler handler;
            const Application app = MakeApplication();

            kill(getpid(), SIGTERM);
            if (!WaitForRecords(capture, 1)) return 2;
            kill(getpid(), SIGTERM);
            if (!WaitForRecords(capture, 2)) return 3;
            if (QuitRequests(*app) != 1) return 4;
            for (const auto& r : capture.RecordsOf("SignalHandler")) {
                if (r.level != 3 || r.code != SIGTERM || r.text != "Handle signal: 15" ||
                    r.function != "SignalHandler")
                    return 6;
            }
            return 0;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Detected signal 15 'SIGTERM'.\nDetected signal 15 'SIGTERM'.\n");
}

TEST(OSSignalHandlerTest, SignalBeforeApplicationAsksNothing) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            OSSignalHandler handler;
            kill(getpid(), SIGTERM);
            if (!WaitForRecords(capture, 1)) return 2;
            const Application app = MakeApplication();
            if (QuitRequests(*app) != 0) return 3;
            // The flag stayed clear, so a later signal still asks to quit.
            kill(getpid(), SIGINT);
            if (!WaitForRecords(capture, 2)) return 4;
            if (QuitRequests(*app) != 1) return 5;
            return capture.RecordsOf("SignalHandler")[1].code == SIGINT ? 0 : 6;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Detected signal 15 'SIGTERM'.\nDetected signal 2 'SIGINT'.\n");
}

// While the program builds its application (ApplicationChange held), a
// signal is logged at once but asks the application to quit only once it is
// whole.
TEST(OSSignalHandlerTest, SignalWaitsWhileApplicationIsBuilt) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            OSSignalHandler handler;
            Application app;
            {
                const OSSignalHandler::ApplicationChange change;
                app.reset(NewApplication());
                kill(getpid(), SIGTERM);
                if (!WaitForRecords(capture, 1)) return 2;
                if (QuitRequests(*app) != 0) return 3;
            }
            return QuitRequests(*app) == 1 ? 0 : 4;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Detected signal 15 'SIGTERM'.\n");
}

// Signals that come while the program destroys its application (which
// waits for the worker thread to drain its requests) each get their line as
// they come, not once the application is gone; the first one alone asked to
// quit.
TEST(OSSignalHandlerTest, SignalsWhileApplicationIsDestroyedGetTheirLines) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            OSSignalHandler handler;
            Application app = MakeApplication();
            kill(getpid(), SIGTERM);
            if (!WaitForRecords(capture, 1)) return 2;
            if (QuitRequests(*app) != 1) return 3;
            {
                // Held as while the program deletes its application.
                const OSSignalHandler::ApplicationChange change;
                const int later[] = {SIGINT, SIGTERM, SIGINT};
                for (size_t i = 0; i < 3; ++i) {
                    kill(getpid(), later[i]);
                    if (!WaitForRecords(capture, i + 2)) return static_cast<int>(4 + i);
                }
                delete app.release();
            }
            return 0;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err,
              "Detected signal 15 'SIGTERM'.\nDetected signal 2 'SIGINT'.\n"
              "Detected signal 15 'SIGTERM'.\nDetected signal 2 'SIGINT'.\n");
}

// A signal before the application exists is not lost on the program: it
// can look at StopRequested and end its start.
TEST(OSSignalHandlerTest, SignalBeforeApplicationIsRemembered) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            OSSignalHandler handler;
            if (OSSignalHandler::StopRequested()) return 2;
            kill(getpid(), SIGINT);
            if (!WaitForRecords(capture, 1)) return 3;
            return OSSignalHandler::StopRequested() ? 0 : 4;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Detected signal 2 'SIGINT'.\n");
}

// A program started with SIGINT ignored (a shell's background job) and with
// the quit signals held pending from before the handler exists: the held
// SIGINT and a later one both arrive.
TEST(OSSignalHandlerTest, IgnoredAndHeldSignalsAreTaken) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            std::signal(SIGINT, SIG_IGN);
            OSSignalHandler::HoldSignals();
            kill(getpid(), SIGINT);
            OSSignalHandler handler;
            if (!WaitForRecords(capture, 1)) return 2;
            if (!OSSignalHandler::StopRequested()) return 3;
            kill(getpid(), SIGINT);
            return WaitForRecords(capture, 2) ? 0 : 4;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Detected signal 2 'SIGINT'.\nDetected signal 2 'SIGINT'.\n");
}

TEST(OSSignalHandlerTest, ThreadStartedEarlierPassesSignalsOn) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            std::atomic<bool> stop(false);
            std::thread early([&stop] {
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            OSSignalHandler handler;
            // Aimed at the thread that does not block it.
            pthread_kill(early.native_handle(), SIGTERM);
            const bool seen = WaitForRecords(capture, 1);
            stop = true;
            early.join();
            if (!seen) return 2;
            const auto records = capture.RecordsOf("SignalHandler");
            return records.size() == 1 && records[0].code == SIGTERM ? 0 : 3;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Detected signal 15 'SIGTERM'.\n");
}

TEST(OSSignalHandlerTest, SigpipeDoesNotKill) {
    std::string err;
    const int rc = RunInChild(
        [] {
            OSSignalHandler handler;
            int fds[2];
            if (pipe(fds) != 0) return 2;
            close(fds[0]);
            const ssize_t n = write(fds[1], "x", 1);
            if (n != -1 || errno != EPIPE) return 3;
            kill(getpid(), SIGPIPE);
            return 0;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "");
}

TEST(OSSignalHandlerTest, OtherSignalNumbersAreOnlyReported) {
    std::string err;
    const int rc = RunInChild(
        [] {
            testing::LogCapture capture;
            const Application app = MakeApplication();
            OSSignalHandler::SignalHandler(SIGUSR1);
            if (QuitRequests(*app) != 0) return 2;
            const auto records = capture.RecordsOf("SignalHandler");
            return records.size() == 1 && records[0].code == SIGUSR1 ? 0 : 3;
        },
        &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Ignored unknown signal 10.\n");
}

}  // namespace
}  // namespace ZelCore
