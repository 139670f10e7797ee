/*
 * Tests the gSOAP DIME streaming callbacks and their helpers. A WebServiceStreamIoWrapperSource
 * names a file, a job identifier, an expected size and a client address. CallbackDimeReadOpen,
 * CallbackDimeRead and CallbackDimeReadClose stream the file while updating the matching job in
 * the process-wide CommandStatusList table, and ReleaseUnclosedSources frees and counts sources
 * never closed. The tests also cover AttachFileForStreaming, the static per-address limits of
 * DownloadSlot, and the callbacks that InstallDimeReadCallbacks and InstallDimeWriteCallbacks put
 * on a listening context and its copies.
 */
#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "zelmaintenance/CommandStatus.h"
#include "soapplugins/env/SoapContext.h"
#include "zelmaintenance/wsstreaming/DownloadSlot.h"
#include "zelcore/testing/LogCapture.h"
#include "zelcore/testing/PublishedRecords.h"
#include "zelmaintenanceH.h"

namespace zelwsstreaming {
namespace {

using zelmaintenance::CommandStatus;
using zelmaintenance::CommandStatusList;
using zelmaintenance::CommandStatusPtr;
using zelmaintenance::JobKey;

// Jobs are keyed by client address and identifier, and every source here is given this same
// address.
const char kClient[] = "127.0.0.1";

// The exact log text of a read that fails before the end. The success test checks that no record
// carries it.
const char kReadFailure[] = "CallbackDimeRead - ReadFromFile()== -1. \n Abort file streaming.";

// A mkstemp file filled with a position-dependent pattern. Its bytes are kept for comparison, and
// the file is unlinked on destruction.
class TempFile {
public:
    explicit TempFile(size_t size) {
        char name[] = "/tmp/zelstreamXXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp");
        mPath = name;
        for (size_t i = 0; i < size; ++i) mBytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
        if (size && ::write(fd, mBytes.data(), size) != static_cast<ssize_t>(size))
            throw std::runtime_error("write");
        ::close(fd);
    }
    ~TempFile() { ::unlink(mPath.c_str()); }
    const std::string& Path() const { return mPath; }
    const std::vector<char>& Bytes() const { return mBytes; }

private:
    std::string mPath;
    std::vector<char> mBytes;
};

// A fresh braced UUID string, so jobs from different tests never share a key in the process-wide
// table.
std::string UniqueId() { return QUuid::createUuid().toString().toStdString(); }

// Builds a running job for kClient with the given phase count and adds it under the table's write
// lock. With one phase the job starts at 100 percent. The returned key is how the callbacks and
// JobOf find the job.
JobKey Register(const std::string& id, zelmaintenance::eCommandType type, int phases) {
    CommandStatusPtr job(new CommandStatus(QString::fromLatin1(id.c_str()), QString::fromLatin1(kClient),
                                           type, zelmaintenance::cs_running, phases, 0.0));
    if (phases == 1) job->SetProgressPercent(100);
    zelmaintenance::CommandStatusListWritePtr table(CommandStatusList::GetInstance());
    table->Add(job);
    return job->GetKey();
}

// A copy of the job as the table holds it now.
boost::shared_ptr<const CommandStatus> JobOf(const JobKey& key) {
    // Copying under the read lock lets the checks inspect a snapshot without holding the lock. A
    // missing job gives an empty pointer.
    zelmaintenance::CommandStatusListReadPtr table(CommandStatusList::GetInstance());
    const CommandStatusPtr stored = table->Find(key);
    return stored ? boost::shared_ptr<const CommandStatus>(new CommandStatus(*stored))
                  : boost::shared_ptr<const CommandStatus>();
}

size_t JobCount() {
    zelmaintenance::CommandStatusListReadPtr table(CommandStatusList::GetInstance());
    return table->Size();
}

// A source of `key`'s download from kClient, as the operations make it.
WebServiceStreamIoWrapperSource* NewSource(const std::string& path, const JobKey& key,
                                           unsigned long long size) {
    // The source receives the identifier as the UTF-8 bytes of the key's command identifier.
    return new WebServiceStreamIoWrapperSource(path, key.commandId.toUtf8().toStdString(), size, kClient);
}

// A key whose identifier was never registered, for streams that must touch no job.
JobKey NoJob() { return JobKey{kClient, QString::fromStdString(UniqueId())}; }

struct Case {
    size_t size;
    size_t length;
};

class ReadCallbacks : public ::testing::TestWithParam<Case> {};

// Drives the callbacks the way the runtime does: open, reads until one
// delivers less than asked, close.
TEST_P(ReadCallbacks, StreamWholeFileAndFinishJob) {
    const Case c = GetParam();
    TempFile file(c.size);
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_fetchlog, 0);
    ZelCore::testing::LogCapture log;

    auto* source = NewSource(file.Path(), job, c.size);
    // CallbackDimeReadOpen returns the source itself as the stream handle.
    ASSERT_EQ(source, CallbackDimeReadOpen(nullptr, source, "id", "application/zip", nullptr));
    EXPECT_EQ("Started streaming of file", JobOf(job)->GetProgressDetails().toStdString());

    std::vector<char> received;
    std::vector<double> percents;
    std::vector<char> buffer(c.length);
    for (;;) {
        const size_t n = CallbackDimeRead(nullptr, source, buffer.data(), c.length);
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        percents.push_back(JobOf(job)->GetProgressPercent());
        if (n < c.length) break;
    }
    // After the last read the job is still running; only CallbackDimeReadClose marks it finished.
    EXPECT_EQ(zelmaintenance::cs_running, JobOf(job)->GetCommandState());
    CallbackDimeReadClose(nullptr, source);

    EXPECT_EQ(file.Bytes(), received);
    // The reads are size / length full ones plus the final short one. 2500 bytes read 1024 at a
    // time give 1024, 1024 and 452, so 3 reads. 2048 bytes give two full reads and one of 0, also
    // 3.
    const size_t reads = c.size / c.length + 1;
    ASSERT_EQ(reads, percents.size());
    for (size_t i = 0; i < reads; ++i) {
        // The percent after read i is the bytes so far over the size. For 2500 bytes read 1024 at
        // a time, that is 40.96, 81.92, then 100.
        const double expected = std::min(100.0, 100.0 * std::min(c.size, (i + 1) * c.length) / c.size);
        EXPECT_DOUBLE_EQ(expected, percents[i]) << i;
    }
    EXPECT_EQ(zelmaintenance::cs_finished, JobOf(job)->GetCommandState());
    EXPECT_DOUBLE_EQ(100, JobOf(job)->GetProgressPercent());
    EXPECT_EQ("Finished streaming of file", JobOf(job)->GetProgressDetails().toStdString());
    EXPECT_TRUE(JobOf(job)->GetErrorDetails().isEmpty());
    for (const auto& r : log.Records()) EXPECT_NE(kReadFailure, r.text);
    // A result of 0 shows that the close freed the source.
    EXPECT_EQ(0, ReleaseUnclosedSources());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadCallbacks,
                         ::testing::Values(Case{1, 1024}, Case{2047, 1024}, Case{2048, 1024},
                                           Case{2500, 1024}, Case{4096, 1024}, Case{1, 2048},
                                           Case{2047, 2048}, Case{2048, 2048}, Case{2500, 2048},
                                           Case{4096, 2048}, Case{3 << 20, 2048}));

TEST(ReadCallbacksOneOff, SecondPhaseOfLogGatherRunsFrom50To100) {
    TempFile file(2500);
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_loggather, 0);
    // AdvanceCommandPhase moves the log-gather job to its second phase, where the stream's
    // progress fills the range from 50 to 100. For example, 2048 of 2500 bytes is 81.92 percent,
    // reported as 50 + 40.96 = 90.96.
    zelmaintenance::UpdateJob(job, [](CommandStatus& built) { built.AdvanceCommandPhase(); });
    auto* source = NewSource(file.Path(), job, 2500);
    CallbackDimeReadOpen(nullptr, source, nullptr, nullptr, nullptr);
    char buffer[2048];
    EXPECT_EQ(2048u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    EXPECT_DOUBLE_EQ(50 + 81.92 / 2, JobOf(job)->GetProgressPercent());
    EXPECT_EQ(452u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    CallbackDimeReadClose(nullptr, source);
    EXPECT_EQ(zelmaintenance::cs_finished, JobOf(job)->GetCommandState());
    EXPECT_DOUBLE_EQ(100, JobOf(job)->GetProgressPercent());
}

TEST(ReadCallbacksOneOff, FileShorterThanItsSizeFailsTheJob) {
    TempFile file(1000);
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_fetchlog, 0);
    ZelCore::testing::LogCapture log;
    // The source expects 3000 bytes but the file holds 1000, so the one read comes back short. The
    // close then finds fewer bytes than the size and fails the job.
    auto* source = NewSource(file.Path(), job, 3000);
    CallbackDimeReadOpen(nullptr, source, nullptr, nullptr, nullptr);
    char buffer[2048];
    EXPECT_EQ(1000u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    CallbackDimeReadClose(nullptr, source);
    EXPECT_EQ(zelmaintenance::cs_failed, JobOf(job)->GetCommandState());
    EXPECT_EQ("Error while streaming file. Streaming aborted.", JobOf(job)->GetErrorDetails().toStdString());
}

TEST(ReadCallbacksOneOff, ReadOfNothingBeforeTheEndFailsTheJob) {
    TempFile file(2048);
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_fetchlog, 0);
    ZelCore::testing::LogCapture log;
    // No open is called, yet reads still work. The file ends at 2048 of the 4096 expected bytes,
    // so the second read delivers 0 before the end. That fails the job at once and logs
    // kReadFailure at level 3 for module maintenance. The later close then replaces the error
    // details.
    auto* source = NewSource(file.Path(), job, 4096);
    char buffer[2048];
    EXPECT_EQ(2048u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    EXPECT_EQ(0u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    EXPECT_EQ(zelmaintenance::cs_failed, JobOf(job)->GetCommandState());
    EXPECT_EQ("Error reading from log collection for streaming.",
              JobOf(job)->GetErrorDetails().toStdString());
    bool logged = false;
    for (const auto& r : log.Records())
        logged |= r.text == kReadFailure && r.level == 3 && r.module == "maintenance";
    EXPECT_TRUE(logged);
    CallbackDimeReadClose(nullptr, source);
    EXPECT_EQ("Error while streaming file. Streaming aborted.", JobOf(job)->GetErrorDetails().toStdString());
}

TEST(ReadCallbacksOneOff, WithoutAJobStreamsAndChangesNothing) {
    TempFile file(2500);
    const size_t before = JobCount();
    // A source for an unregistered key streams all 2500 bytes and adds no job to the table.
    auto* source = NewSource(file.Path(), NoJob(), 2500);
    EXPECT_EQ(source, CallbackDimeReadOpen(nullptr, source, nullptr, nullptr, nullptr));
    char buffer[2048];
    EXPECT_EQ(2048u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    EXPECT_EQ(452u, CallbackDimeRead(nullptr, source, buffer, sizeof buffer));
    CallbackDimeReadClose(nullptr, source);
    EXPECT_EQ(before, JobCount());
}

// A file that grew after its size was taken is sent whole; the percent stops
// at 100 and the close finds the read incomplete.
TEST(ReadCallbacksOneOff, FileGrownAfterItsSizeWasTakenFailsTheJob) {
    TempFile file(4096);
    const JobKey job = Register(UniqueId(), zelmaintenance::ct_fetchlog, 0);
    // The size given is 1024 but the file holds 4096 bytes. All of them are delivered, and each
    // read reports 100 percent. The close fails the job because the count does not match the size.
    auto* source = NewSource(file.Path(), job, 1024);
    CallbackDimeReadOpen(nullptr, source, nullptr, nullptr, nullptr);
    char buffer[1024];
    size_t total = 0;
    for (size_t n; (n = CallbackDimeRead(nullptr, source, buffer, sizeof buffer)) > 0;) {
        total += n;
        EXPECT_DOUBLE_EQ(100, JobOf(job)->GetProgressPercent());
    }
    EXPECT_EQ(4096u, total);
    CallbackDimeReadClose(nullptr, source);
    EXPECT_EQ(zelmaintenance::cs_failed, JobOf(job)->GetCommandState());
    EXPECT_EQ("Error while streaming file. Streaming aborted.", JobOf(job)->GetErrorDetails().toStdString());
}

// The identifier travels as UTF-8: a job whose identifier is not Latin-1
// still hears of its download.
TEST(ReadCallbacksOneOff, IdentifierBeyondLatin1FindsItsJob) {
    TempFile file(2500);
    const std::string id = u8"下载-" + UniqueId();
    // The job is stored through QString::fromUtf8, and the source receives the same UTF-8 bytes.
    // The close must find and finish that job.
    CommandStatusPtr stored(new CommandStatus(QString::fromUtf8(id.c_str()), QString::fromLatin1(kClient),
                                              zelmaintenance::ct_fetchlog, zelmaintenance::cs_running, 0, 0));
    {
        zelmaintenance::CommandStatusListWritePtr table(CommandStatusList::GetInstance());
        ASSERT_TRUE(table->Add(stored));
    }
    auto* source = new WebServiceStreamIoWrapperSource(file.Path(), id, 2500, kClient);
    CallbackDimeReadOpen(nullptr, source, nullptr, nullptr, nullptr);
    char buffer[2048];
    // Reads go on until one delivers less than the buffer.
    while (CallbackDimeRead(nullptr, source, buffer, sizeof buffer) == sizeof buffer) {
    }
    CallbackDimeReadClose(nullptr, source);
    EXPECT_EQ(zelmaintenance::cs_finished, JobOf(stored->GetKey())->GetCommandState());
}

TEST(ReadCallbacksOneOff, NullArguments) {
    // Each null argument is refused and logged. An open without a handle returns null and sets
    // SOAP_EOM on the context, reads return 0, and the close only logs. The three expected records
    // show that the read with a null handle logs nothing, while the one with a null buffer logs.
    ZelCore::testing::LogCapture log;
    struct soap* ctx = soap_new();
    EXPECT_EQ(nullptr, CallbackDimeReadOpen(ctx, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(SOAP_EOM, ctx->error);
    char buffer[16];
    EXPECT_EQ(0u, CallbackDimeRead(ctx, nullptr, buffer, sizeof buffer));
    EXPECT_EQ(0u, CallbackDimeRead(ctx, buffer, nullptr, 16));
    CallbackDimeReadClose(ctx, nullptr);
    zelsoap::FreeContext(ctx);
    std::vector<std::string> texts;
    for (const auto& r : log.Records()) texts.push_back(r.text);
    EXPECT_EQ(
        (std::vector<std::string>{
            "CallbackDimeReadOpen - !p_async_handler provided. Cancel streaming and transfer.",
            "CallbackDimeRead - !pSourceBuffer || bytesToRead <= 0. \n Abort file streaming.",
            "CallbackDimeReadClose - !p_async_handler provided. Transferred file won't be closed properly"}),
        texts);
}

// The streaming callbacks' and the job table's records at the log's
// published file texts and lines.
TEST(PublishedRecords, StreamingAndJobs) {
    // Each entry runs one call that logs, and names the text prefix, file, line and function its
    // record must carry. In the last entry, a one-phase job built at 100 percent logs when its
    // progress is set to 50.
    const std::string streaming = "zelmaintenance/wsstreaming/WebserviceStreamingFunctions";
    char buffer[16];
    ZelCore::testing::ExpectPublishedRecords({
        {"read open", [] { CallbackDimeReadOpen(nullptr, nullptr, nullptr, nullptr, nullptr); },
         "CallbackDimeReadOpen - ", streaming, 17, "CallbackDimeReadOpen"},
        {"read close", [] { CallbackDimeReadClose(nullptr, nullptr); }, "CallbackDimeReadClose - ", streaming,
         52, "CallbackDimeReadClose"},
        {"read", [&] { CallbackDimeRead(nullptr, buffer, nullptr, 16); }, "CallbackDimeRead - !pSourceBuffer",
         streaming, 59, "CallbackDimeRead"},
        {"write open", [] { CallbackDimeWriteOpen(nullptr, nullptr, nullptr, nullptr); },
         "CallbackDimeWriteOpen - ", streaming, 121, "CallbackDimeWriteOpen"},
        {"write close", [] { CallbackDimeWriteClose(nullptr, nullptr); }, "CallbackDimeWriteClose - ",
         streaming, 138, "CallbackDimeWriteClose"},
        {"progress of a finished job",
         [] {
             CommandStatus job(QString::fromLatin1("finished"), QString::fromLatin1("127.0.0.1"),
                               zelmaintenance::ct_fetchlog, zelmaintenance::cs_running, 1, 100.0);
             job.SetProgressPercent(50);
         },
         "SetProgressPercent - ", "zelmaintenance/CommandStatus", 44, "SetProgressPercent"},
    });
}

TEST(Source, RefusesSizeZeroAndUnopenableFiles) {
    TempFile file(10);
    try {
        // A size of 0 is refused with the message checked below. A path that does not exist, or
        // one that is a folder, throws too.
        WebServiceStreamIoWrapperSource source(file.Path(), std::string(), 0, kClient);
        FAIL() << "size 0 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("no valid file size given.", e.what());
    }
    EXPECT_THROW(WebServiceStreamIoWrapperSource("/nonexistent/file.zip", std::string(), 10, kClient),
                 std::runtime_error);
    EXPECT_THROW(WebServiceStreamIoWrapperSource("/tmp", std::string(), 10, kClient), std::runtime_error);
}

// What lies at a collection's name when the file is opened decides what is
// sent: a link there (to a file the client may not read) or a fifo is refused.
TEST(Source, RefusesLinksAndOtherNonFiles) {
    TempFile secret(10);
    const std::string link = secret.Path() + ".link";
    const std::string fifo = secret.Path() + ".fifo";
    // The link points at a readable file, yet the source refuses it, just as it refuses the fifo.
    ASSERT_EQ(0, ::symlink(secret.Path().c_str(), link.c_str()));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // A writer is there, so the open cannot block whatever its flags.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_THROW(WebServiceStreamIoWrapperSource(link, std::string(), 10, kClient), std::runtime_error);
    EXPECT_THROW(WebServiceStreamIoWrapperSource(fifo, std::string(), 10, kClient), std::runtime_error);
    ::close(writer);
    // A result of 0 shows that sources whose construction threw were not left registered.
    EXPECT_EQ(0, ReleaseUnclosedSources());
    ::unlink(link.c_str());
    ::unlink(fifo.c_str());
}

TEST(Source, UnclosedSourcesAreReleasedAndFailTheirJob) {
    TempFile file(100);
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_fetchlog, 0);
    // The two sources are never opened or closed. The first release frees both and fails their
    // job; the second finds none.
    NewSource(file.Path(), job, 100);
    NewSource(file.Path(), job, 100);
    EXPECT_EQ(2, ReleaseUnclosedSources());
    EXPECT_EQ(0, ReleaseUnclosedSources());
    EXPECT_EQ(zelmaintenance::cs_failed, JobOf(job)->GetCommandState());
}

TEST(Attach, SetsUpDimeAttachmentOnlyForChunkedOutput) {
    TempFile file(100);
    struct soap* ctx = soap_new();
    zelmaintenance::xsd__base64Binary* logFile = nullptr;
    // The context is not chunked yet, so an existing file gives not_chunked and leaves logFile
    // null.
    EXPECT_EQ(eAttachResult::not_chunked, AttachFileForStreaming(ctx, logFile, file.Path(), std::string(),
                                                                 100, "C:\\dest\\a.zip", kClient));
    EXPECT_EQ(nullptr, logFile);
    EXPECT_EQ(0, ReleaseUnclosedSources());
    // The context is still not chunked here, but the missing file gives cannot_open, so the file
    // is checked before the output mode.
    EXPECT_EQ(eAttachResult::cannot_open,
              AttachFileForStreaming(ctx, logFile, "/nonexistent", std::string(), 100, "d", kClient));

    // With chunked output, the attachment is set up with size 0, type application/zip, a braced
    // UUID as id, and DIME turned on in the output mode.
    soap_set_omode(ctx, SOAP_IO_CHUNK);
    ASSERT_EQ(eAttachResult::ok, AttachFileForStreaming(ctx, logFile, file.Path(), std::string(), 100,
                                                        "C:\\dest\\a.zip", kClient));
    ASSERT_NE(nullptr, logFile);
    EXPECT_EQ(0, logFile->__size);
    EXPECT_STREQ("application/zip", logFile->type);
    EXPECT_FALSE(QUuid(QString::fromLatin1(logFile->id)).isNull()) << logFile->id;
    EXPECT_EQ('{', logFile->id[0]);
    // The option holds a two-byte type of 0, a two-byte big-endian length, then the destination.
    // 13 is the length of the path, where each backslash counts as one character.
    const unsigned char* opt = reinterpret_cast<const unsigned char*>(logFile->options);
    EXPECT_EQ(0, opt[0]);
    EXPECT_EQ(0, opt[1]);
    EXPECT_EQ(13, (opt[2] << 8) | opt[3]);
    EXPECT_EQ("C:\\dest\\a.zip", std::string(logFile->options + 4, 13));
    EXPECT_TRUE(ctx->omode & SOAP_ENC_DIME);
    // __ptr holds the source, so closing it releases what the attach registered.
    CallbackDimeReadClose(ctx, logFile->__ptr);  // as the runtime would
    EXPECT_EQ(0, ReleaseUnclosedSources());
    zelsoap::FreeContext(ctx);
}

// The option's length field has 16 bits: a longer destination would go out
// cut to its length modulo 65536.
TEST(Attach, RefusesADestinationLongerThanADimeOption) {
    TempFile file(100);
    struct soap* ctx = soap_new();
    soap_set_omode(ctx, SOAP_IO_CHUNK);
    zelmaintenance::xsd__base64Binary* logFile = nullptr;
    // The first length is one over the limit. The second would keep only its low 16 bits in the
    // length field. Both must be refused before anything is set up: logFile stays null and DIME
    // stays off.
    for (size_t length : {kMaxDimeOptionLength + 1, kMaxDimeOptionLength + 65536 + 10}) {
        EXPECT_EQ(eAttachResult::option_too_long,
                  AttachFileForStreaming(ctx, logFile, file.Path(), std::string(), 100,
                                         std::string(length, 'd'), kClient))
            << length;
        EXPECT_EQ(nullptr, logFile);
        EXPECT_FALSE(ctx->omode & SOAP_ENC_DIME);
    }
    // A length of exactly the limit is accepted, and the field holds it in full.
    ASSERT_EQ(eAttachResult::ok, AttachFileForStreaming(ctx, logFile, file.Path(), std::string(), 100,
                                                        std::string(kMaxDimeOptionLength, 'd'), kClient));
    const unsigned char* opt = reinterpret_cast<const unsigned char*>(logFile->options);
    EXPECT_EQ(kMaxDimeOptionLength, size_t((opt[2] << 8) | opt[3]));
    CallbackDimeReadClose(ctx, logFile->__ptr);
    EXPECT_EQ(0, ReleaseUnclosedSources());
    zelsoap::FreeContext(ctx);
}

// One failure case: whether output is chunked, whether the file exists, the destination length,
// whether a slot is held, and the result expected.
struct AttachFailure {
    const char* name;
    bool chunked;
    bool fileExists;
    size_t destinationLength;
    bool downloadsBusy;
    eAttachResult expected;
};

class AttachFailureTurnsDimeOff : public ::testing::TestWithParam<AttachFailure> {};

// DIME output left on before (an earlier attachment of the same context) is
// off after an attach that fails, whatever the reason.
TEST_P(AttachFailureTurnsDimeOff, EvenWhenItWasOnBefore) {
    const AttachFailure c = GetParam();
    TempFile file(100);
    zelsoap::ContextPtr ctx(soap_new());
    if (c.chunked) soap_set_omode(ctx.get(), SOAP_IO_CHUNK);
    // soap_set_dime turns DIME on first, as an earlier attachment on the same context would leave
    // it.
    soap_set_dime(ctx.get());
    DownloadSlot held;
    if (c.downloadsBusy) {
        // The limit is set to one above the slots in use, and held takes that last place. The
        // attach then gives up after waiting 10 ms and returns busy.
        DownloadSlot::SetLimit(DownloadSlot::InUse() + 1);
        DownloadSlot::SetWait(std::chrono::milliseconds(10));
        ASSERT_TRUE(held.Acquire(kClient));
    }
    zelmaintenance::xsd__base64Binary* logFile = nullptr;
    EXPECT_EQ(c.expected,
              AttachFileForStreaming(ctx.get(), logFile, c.fileExists ? file.Path() : "/nonexistent/a.zip",
                                     std::string(), 100, std::string(c.destinationLength, 'd'), kClient));
    // The settings go back to their defaults before the checks, because DownloadSlot's settings
    // are static and shared by later tests.
    held.Release();
    DownloadSlot::SetLimit(DownloadSlot::kDefaultLimit);
    DownloadSlot::SetWait(std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds));
    EXPECT_FALSE(ctx->omode & SOAP_ENC_DIME);
    EXPECT_EQ(nullptr, logFile);
    EXPECT_EQ(0, ReleaseUnclosedSources());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AttachFailureTurnsDimeOff,
    ::testing::Values(AttachFailure{"NotChunked", false, true, 5, false, eAttachResult::not_chunked},
                      AttachFailure{"NoFile", true, false, 5, false, eAttachResult::cannot_open},
                      AttachFailure{"OptionTooLong", true, true, kMaxDimeOptionLength + 1, false,
                                    eAttachResult::option_too_long},
                      AttachFailure{"DownloadsBusy", true, true, 5, true, eAttachResult::busy}),
    [](const ::testing::TestParamInfo<AttachFailure>& info) { return info.param.name; });

// A global limit, a per-address share, the places requested from each address in order, and how
// many each must get.
struct ShareCase {
    const char* name;
    int limit;
    int share;
    std::vector<std::pair<std::string, int>> attempts;  // address, places asked for
    std::vector<int> granted;                           // per address
};

class DownloadShare : public ::testing::TestWithParam<ShareCase> {};

// Each address gets at most its share of the places, and all of them at most
// the limit; what an address cannot get waits (here briefly) and gives up.
TEST_P(DownloadShare, PlacesPerAddress) {
    const ShareCase& c = GetParam();
    ASSERT_EQ(0, DownloadSlot::InUse());
    DownloadSlot::SetLimit(c.limit);
    DownloadSlot::SetShare(c.share);
    DownloadSlot::SetWait(std::chrono::milliseconds(10));
    std::vector<std::unique_ptr<DownloadSlot>> slots;
    std::vector<int> granted;
    for (const auto& attempt : c.attempts) {
        int got = 0;
        for (int i = 0; i < attempt.second; ++i) {
            slots.emplace_back(new DownloadSlot);
            // Acquire's result is added to the count. InUse for the address must then equal that
            // count.
            got += slots.back()->Acquire(attempt.first);
        }
        granted.push_back(got);
        EXPECT_EQ(got, DownloadSlot::InUse(attempt.first)) << attempt.first;
    }
    EXPECT_EQ(c.granted, granted);
    // Destroying the slots gives every place back, so the total in use must be 0.
    slots.clear();
    EXPECT_EQ(0, DownloadSlot::InUse());
    DownloadSlot::SetLimit(DownloadSlot::kDefaultLimit);
    DownloadSlot::SetShare(DownloadSlot::kDefaultShare);
    DownloadSlot::SetWait(std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds));
}

// With limit 16 and share 4, six requests from one address get 4, and another address still gets
// 2. Four addresses of four requests fill all 16, so a fifth address gets none. With limit 3,
// below the share of 4, the limit wins.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadShare,
    ::testing::Values(
        ShareCase{"OneAddressBeyondItsShare", 16, 4, {{"10.0.0.5", 6}, {"10.0.0.6", 2}}, {4, 2}},
        ShareCase{"LimitOverAllAddresses",
                  16,
                  4,
                  {{"10.0.0.5", 4}, {"10.0.0.6", 4}, {"10.0.0.7", 4}, {"10.0.0.8", 4}, {"10.0.0.9", 1}},
                  {4, 4, 4, 4, 0}},
        ShareCase{"LimitBelowTheShare", 3, 4, {{"10.0.0.5", 5}}, {3}}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// A download waiting beyond its address's share gets the place one of that
// address's downloads gives back.
TEST(DownloadShareOneOff, WaiterGetsTheAddressPlaceBack) {
    std::vector<std::unique_ptr<DownloadSlot>> held;
    // The address is filled up to its default share before one more request waits on a thread of
    // its own.
    for (int i = 0; i < DownloadSlot::kDefaultShare; ++i) {
        held.emplace_back(new DownloadSlot);
        ASSERT_TRUE(held.back()->Acquire("10.0.0.5"));
    }
    DownloadSlot waiting;
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = waiting.Acquire("10.0.0.5"); });
    // After 100 ms the waiter must still be blocked. Releasing one held place lets it through, and
    // the address stays at its share.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load());
    held.front()->Release();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(DownloadSlot::kDefaultShare, DownloadSlot::InUse("10.0.0.5"));
    waiting.Release();
    held.clear();
    EXPECT_EQ(0, DownloadSlot::InUse());
}

// The plugin that InstallDimeReadCallbacks registers on the listening
// context: a copy (a request) streams its attachment through a sending state
// of its own, in order with what it sent before and after.
TEST(SendAhead, CopyOfTheListenerStreamsItsAttachmentInOrder) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    zelsoap::ContextPtr listener(soap_new());
    // InstallDimeReadCallbacks sets the three read callbacks on the listener. The soap_copy below
    // gives a request context whose sends go through the plugin.
    ASSERT_EQ(SOAP_OK, InstallDimeReadCallbacks(listener.get()));
    EXPECT_EQ(&CallbackDimeReadOpen, listener->fdimereadopen);
    EXPECT_EQ(&CallbackDimeRead, listener->fdimeread);
    EXPECT_EQ(&CallbackDimeReadClose, listener->fdimereadclose);
    zelsoap::ContextPtr copy(soap_copy(listener.get()));
    ASSERT_TRUE(copy);
    copy->socket = fds[0];  // the copy closes it
    copy->socket_flags = MSG_NOSIGNAL;

    TempFile file(5000);
    // 4 + 5000 + 4 bytes are sent before anything is read, few enough for the socket pair to
    // buffer without a reader.
    std::string expected = "head";
    ASSERT_EQ(SOAP_OK, copy->fsend(copy.get(), "head", 4));
    auto* source = NewSource(file.Path(), NoJob(), 5000);
    ASSERT_EQ(source, CallbackDimeReadOpen(copy.get(), source, nullptr, nullptr, nullptr));
    char buffer[2048];
    for (size_t n; (n = CallbackDimeRead(copy.get(), source, buffer, sizeof buffer)) > 0;) {
        ASSERT_EQ(SOAP_OK, copy->fsend(copy.get(), buffer, n));
        expected.append(buffer, n);
    }
    CallbackDimeReadClose(copy.get(), source);
    ASSERT_EQ(SOAP_OK, copy->fsend(copy.get(), "tail", 4));
    expected += "tail";
    // Destroying the copy closes fds[0], so the read loop below ends at end of file.
    copy.reset();

    std::string received;
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    ::close(fds[1]);
    EXPECT_EQ(expected.size(), received.size());
    EXPECT_TRUE(expected == received);
    EXPECT_EQ(0, ReleaseUnclosedSources());
}

// A loopback TCP connection whose reader takes nothing: the service's side
// (first) has small buffers, so its sends soon wait.
std::pair<int, int> StalledConnection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address has port 0, so bind picks a free port, and getsockname reads it back for
    // connect.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback listener");
    const int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The receive buffer is set before connect, so the small size applies to the connection.
    const int small = 16 << 10;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::connect(reader, reinterpret_cast<sockaddr*>(&address), length) != 0)
        throw std::runtime_error("loopback connect");
    const int sender = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::close(listener);
    return {sender, reader};
}

// An attachment whose reader stalls: once the send has timed out, the
// runtime's later sends (its final flush) fail at once instead of waiting a
// second time-out, and the reader sees the connection end.
TEST(SendAhead, TimedOutSendEndsTheConnectionAtOnce) {
    const std::pair<int, int> connection = StalledConnection();
    zelsoap::ContextPtr listener(soap_new());
    ASSERT_EQ(SOAP_OK, InstallDimeReadCallbacks(listener.get()));
    zelsoap::ContextPtr copy(soap_copy(listener.get()));
    ASSERT_TRUE(copy);
    copy->socket = connection.first;  // the copy closes it
    copy->socket_flags = MSG_NOSIGNAL;
    // A 16 MiB file cannot fit the small buffers, so a send times out. fsend then returns SOAP_EOF
    // after at least 450 ms.
    copy->send_timeout = -500000;  // 0.5 s

    TempFile file(16 << 20);
    auto* source = NewSource(file.Path(), NoJob(), 16 << 20);
    ASSERT_EQ(source, CallbackDimeReadOpen(copy.get(), source, nullptr, nullptr, nullptr));
    const auto start = std::chrono::steady_clock::now();
    char buffer[65536];
    int sent = SOAP_OK;
    for (size_t n; sent == SOAP_OK && (n = CallbackDimeRead(copy.get(), source, buffer, sizeof buffer)) > 0;)
        sent = copy->fsend(copy.get(), buffer, n);
    EXPECT_EQ(SOAP_EOF, sent);
    CallbackDimeReadClose(copy.get(), source);
    const auto timedOut = std::chrono::steady_clock::now();
    EXPECT_GE(timedOut - start, std::chrono::milliseconds(450));

    // The chunk terminator must fail within 200 ms, without a second 0.5 s wait.
    EXPECT_EQ(SOAP_EOF, copy->fsend(copy.get(), "0\r\n\r\n", 5));
    EXPECT_LT(std::chrono::steady_clock::now() - timedOut, std::chrono::milliseconds(200));
    copy.reset();
    // The reader gets what was sent, then the end (a reset drops the rest).
    timeval wait{5, 0};
    ::setsockopt(connection.second, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssize_t n;
    // With SO_RCVTIMEO set to 5 s, a connection that did not end makes read fail rather than hang.
    while ((n = ::read(connection.second, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "read: " << n << " errno " << errno;
    ::close(connection.second);
    EXPECT_EQ(0, ReleaseUnclosedSources());
}

// The receiving side keeps its job in data of its own: the user field holds
// what the accept loop puts there (a thread number), and a copy of the
// context (as a request gets) carries the job along.
TEST(Sink, WritesTheFileNamedInTheOptionsAndAdvancesTheJob) {
    // mkstemp only reserves a name; the sink writes the file named in the DIME option.
    char name[] = "/tmp/zelsinkXXXXXX";
    ::close(::mkstemp(name));
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_fetchlog, 0);
    zelsoap::ContextPtr listener(soap_new());
    ASSERT_EQ(SOAP_OK, InstallDimeWriteCallbacks(listener.get(), job));
    EXPECT_EQ(&CallbackDimeWriteOpen, listener->fdimewriteopen);
    EXPECT_EQ(&CallbackDimeWrite, listener->fdimewrite);
    EXPECT_EQ(&CallbackDimeWriteClose, listener->fdimewriteclose);
    zelsoap::ContextPtr copy(soap_copy(listener.get()));
    ASSERT_TRUE(copy);
    // The listener is gone before the copy is used, so the job must travel in the copy's own data.
    listener.reset();
    struct soap* ctx = copy.get();
    // The user field gets a plain number, as the accept loop would put there, so the callbacks
    // cannot take the job from it.
    ctx->user = reinterpret_cast<void*>(static_cast<uintptr_t>(7));
    // soap_dime_option builds an option of type 0 carrying the file name.
    const char* option = soap_dime_option(ctx, 0, name);
    void* sink = CallbackDimeWriteOpen(ctx, "id", "application/zip", option);
    ASSERT_NE(nullptr, sink);
    EXPECT_EQ(0, CallbackDimeWrite(ctx, sink, "hello ", 6));
    EXPECT_EQ(0, CallbackDimeWrite(ctx, sink, "world", 5));
    CallbackDimeWriteClose(ctx, sink);
    std::ifstream in(name);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("hello world", content);
    EXPECT_EQ(zelmaintenance::cs_finished, JobOf(job)->GetCommandState());
    // Without options there is no file name, so the open returns null and sets SOAP_DIME_ERROR.
    EXPECT_EQ(nullptr, CallbackDimeWriteOpen(ctx, "id", "t", nullptr));
    EXPECT_EQ(SOAP_DIME_ERROR, ctx->error);
    ::unlink(name);
}

// Without its data a context's incoming attachment reports to no job.
TEST(Sink, WithoutItsDataNoJobIsTouched) {
    char name[] = "/tmp/zelsinkXXXXXX";
    ::close(::mkstemp(name));
    const std::string id = UniqueId();
    const JobKey job = Register(id, zelmaintenance::ct_fetchlog, 0);
    // This context has no InstallDimeWriteCallbacks, and its user field holds the job's identifier
    // text. The sink still opens and closes, while the job stays running with empty progress
    // details.
    zelsoap::ContextPtr ctx(soap_new());
    std::string idText = id;
    ctx->user = &idText[0];  // not where the job comes from
    void* sink = CallbackDimeWriteOpen(ctx.get(), "id", "t", soap_dime_option(ctx.get(), 0, name));
    ASSERT_NE(nullptr, sink);
    CallbackDimeWriteClose(ctx.get(), sink);
    EXPECT_EQ(zelmaintenance::cs_running, JobOf(job)->GetCommandState());
    EXPECT_TRUE(JobOf(job)->GetProgressDetails().isEmpty());
    ::unlink(name);
}

}  // namespace
}  // namespace zelwsstreaming
