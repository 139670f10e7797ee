/*
 * Tests QThreadWrapper with GoogleTest: refused hand-overs, an object moved to the worker thread
 * and deleted there along with its log record, and a destructor that returns while worker code
 * polls for interruption. LogCapture collects the log records written during each test so that
 * their count, level, function and text can be checked.
 */
#include "zelcore/QThreadWrapper.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

#include "zelcore/testing/HangGuard.h"
#include "zelcore/testing/LogCapture.h"

namespace ZelCore {
namespace {

// Worker event loops need an application object.
class QThreadWrapperTest : public ::testing::Test {
protected:
    // The QCoreApplication is created once and kept for the rest of the process; argc and argv are
    // static because the application keeps references to them.
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "zelcore_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
};

// Remembers the thread its destructor ran on.
class Probe : public QObject {
public:
    // deletedOn must outlive the probe, since the destructor writes through it.
    explicit Probe(QThread** deletedOn, QObject* parent = nullptr) : QObject(parent), mDeletedOn(deletedOn) {}
    ~Probe() override { *mDeletedOn = QThread::currentThread(); }

private:
    QThread** mDeletedOn;
};

TEST_F(QThreadWrapperTest, RefusesNullAndParentedObjects) {
    testing::LogCapture capture;
    QThreadWrapper wrapper;
    EXPECT_FALSE(wrapper.AddObject(nullptr));
    QObject parent;
    QThread* deletedOn = nullptr;
    Probe* child = new Probe(&deletedOn, &parent);
    EXPECT_FALSE(wrapper.AddObject(child));
    // A refused object stays on the calling thread, and no log record is written for it.
    EXPECT_EQ(child->thread(), QThread::currentThread());
    EXPECT_TRUE(capture.Records().empty());
}

TEST_F(QThreadWrapperTest, HandedOverObjectDiesOnWorkerThread) {
    testing::LogCapture capture;
    QThread* deletedOn = nullptr;
    QThread* worker = nullptr;
    QPointer<QObject> watch;
    {
        QThreadWrapper wrapper;
        Probe* probe = new Probe(&deletedOn);
        watch = probe;
        ASSERT_TRUE(wrapper.AddObject(probe));
        // Read while the wrapper still exists; after the move the probe belongs to the worker, not
        // the test thread.
        worker = probe->thread();
        EXPECT_NE(worker, QThread::currentThread());
        EXPECT_TRUE(worker->isRunning());

        // A successful move logs exactly one record at level 5, naming the object and both threads
        // by address in hexadecimal.
        const auto records = capture.RecordsOf("QThreadWrapper");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, 5);
        EXPECT_EQ(records[0].function, "AddObject");
        const QString expected = QString("Moved thread affinity of QObject 0x%1 from 0x%2 to 0x%3")
                                     .arg(reinterpret_cast<quintptr>(probe), 0, 16)
                                     .arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16)
                                     .arg(reinterpret_cast<quintptr>(worker), 0, 16);
        EXPECT_EQ(records[0].text, expected.toStdString());
    }
    // The destructor returned, and the object went with the worker thread.
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(deletedOn, worker);
}

TEST_F(QThreadWrapperTest, WorkPollingForInterruptionLetsDestructorReturn) {
    class Spinner : public QObject {
    public:
        // Returns only once its thread is asked to stop, so the destructor can finish only if it
        // requests interruption before it waits.
        void Spin() {
            while (!QThread::currentThread()->isInterruptionRequested()) QThread::msleep(1);
        }
    };
    QThreadWrapper* wrapper = new QThreadWrapper;
    Spinner* spinner = new Spinner;
    ASSERT_TRUE(wrapper->AddObject(spinner));
    // The queued call runs Spin on the worker, the thread spinner now lives in; the 20 ms sleep
    // gives it time to start spinning.
    QMetaObject::invokeMethod(
        spinner, [spinner] { spinner->Spin(); }, Qt::QueuedConnection);
    QThread::msleep(20);
    const auto start = std::chrono::steady_clock::now();
    {
        testing::HangGuard guard(std::chrono::seconds(10), "QThreadWrapper destructor");
        delete wrapper;
    }
    // The destructor must return well within five seconds to count as returning.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ZelCore
