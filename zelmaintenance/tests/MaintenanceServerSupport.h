#pragma once

// Shared by the server tests: the server on loopback, its folder, the
// helpers that talk to it and the figures of an idle process.

#include <gtest/gtest.h>

#include <QUuid>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/tests/DimeReader.h"
#include "zelmaintenance/service/HttpGetHandler.h"
#include "zelmaintenance/tests/ServiceHarness.h"
#include "zelmaintenance/tests/TestClients.h"
#include "zelmaintenance/wsstreaming/DownloadSlot.h"
#include "zelcore/testing/LogCapture.h"
#include "zelcore/testing/Namespaces.h"
#include "zelcore/testing/TempDir.h"

namespace zelmaintenance {
namespace testing {

using namespace std::chrono_literals;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits until no request thread runs any more.
inline bool WaitIdle(std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (MaintenanceWorker::ActiveRequests() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A job of `client` put into the table directly, as if a request had registered it.
inline JobKey RegisterJob(const std::string& id, const char* client, eCommandState state) {
    const CommandStatusPtr job(new CommandStatus(QString::fromLatin1(id.c_str()), QString::fromLatin1(client),
                                                 ct_fetchlog, state, 0, 0));
    CommandStatusListWritePtr table(CommandStatusList::GetInstance());
    table->Add(job);
    return job->GetKey();
}

// A copy of the job as the table holds it now (empty when there is none).
inline boost::shared_ptr<const CommandStatus> JobOf(const JobKey& job) {
    CommandStatusListReadPtr table(CommandStatusList::GetInstance());
    const CommandStatusPtr stored = table->Find(job);
    return stored ? boost::shared_ptr<const CommandStatus>(new CommandStatus(*stored))
                  : boost::shared_ptr<const CommandStatus>();
}

inline eCommandState StateOf(const JobKey& job) { return JobOf(job)->GetCommandState(); }

inline std::string NewId() { return QUuid::createUuid().toString().toStdString(); }

class TempFolder : public ZelCore::testing::TempDir {
public:
    TempFolder() : TempDir(std::string(), "zelserver") {}
    std::string Write(const std::string& name, size_t size) const {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
        std::ofstream(*this / name, std::ios::binary) << bytes;
        return bytes;
    }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HarnessService::SetFolder(mFolder.Path());
        mpServer.reset(new TestServer());
        ASSERT_NE(0, mpServer->Port());
    }
    void TearDown() override {
        mpServer.reset();
        EXPECT_EQ(0, MaintenanceWorker::ActiveRequests());
    }
    std::string Url() const { return mpServer->Url(); }
    int Port() const { return mpServer->Port(); }

    TempFolder mFolder;
    std::unique_ptr<TestServer> mpServer;
};

inline std::string RawPost(const std::string& body, const char* contentType = "text/xml; charset=utf-8") {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(contentType) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string RawChunked(const std::string& chunks) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunks;
}

inline std::string Hex(size_t n) {
    char text[32];
    std::snprintf(text, sizeof(text), "%zx", n);
    return text;
}

inline int StatusOf(const std::string& reply) {
    return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// Threads, descriptors and resident memory of this process, taken when the
// server is idle, to compare a test's end with its start.
struct Figures {
    Figures()
        : threads((WaitIdle(), ThreadCount())), descriptors(DescriptorCount()), memoryKiB(ResidentKiB()) {}
    int threads;
    int descriptors;
    long memoryKiB;
};

// Waits (bounded) until the server is idle and the figures are back at
// `start`, and checks them. The service hands freed memory back when it
// becomes idle; `busyKiB` is the figure measured under load, for the record.
inline void ExpectBackAt(const Figures& start, const char* load, long busyKiB) {
    const long kMemorySlackKiB = 8 * 1024;
    ASSERT_TRUE(WaitIdle(10000ms));
    for (int i = 0; i < 400; ++i) {
        const Figures now;
        if (now.threads == start.threads && now.descriptors == start.descriptors &&
            now.memoryKiB - start.memoryKiB < kMemorySlackKiB)
            break;
        std::this_thread::sleep_for(5ms);
    }
    const Figures end;
    EXPECT_EQ(start.threads, end.threads) << load;
    EXPECT_EQ(start.descriptors, end.descriptors) << load;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator keeps freed memory (in quarantine, or in caches
    // of its own that malloc_trim does not reach).
    EXPECT_LT(end.memoryKiB - start.memoryKiB, kMemorySlackKiB) << load;
#endif
    if (busyKiB > 0)
        std::printf("memory: %ld KiB before, %ld KiB with %s, %ld KiB after\n", start.memoryKiB, busyKiB,
                    load, end.memoryKiB);
}

}  // namespace testing
}  // namespace zelmaintenance
