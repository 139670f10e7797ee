#ifndef ZELMAINTENANCE_TESTS_SERVICEHARNESS_H
#define ZELMAINTENANCE_TESTS_SERVICEHARNESS_H

// Test harness: the real accept loop and request threads on 127.0.0.1 and an
// ephemeral port, dispatching to a service whose operations give fixed
// answers (LogFetchCollection streams files of a test folder the way the real
// operation does), so the SOAP machinery can be tested on its own.

#include <memory>
#include <string>
#include <thread>

#include "zelmaintenance/service/MaintenanceWorker.h"
#include "zelmaintenance/service/MaintenanceSoapService.h"

namespace zelmaintenance {
namespace testing {

// Operations with fixed answers:
//   ServiceFetchInformation -> "1.0", "harness", "1.0.1.16"
//   LogList                 -> one source "systemlogs"
//   LogListCollections      -> an empty list
//   LogStatus               -> the caller's jobs from the job table (nil when the table is empty)
//   LogCreateCollection     -> sender fault without Sources, else Sources nil
//   LogFetchCollection      -> registers Status, streams <folder>/LogFileName as DIME
//   LogCreateAndFetchCollection -> registers Status, then receiver fault "harness: not available"
//                                  (throws std::runtime_error for LogFilePath "throw")
//   LogDeleteCollection, LogDeleteAllCollections -> empty answers
class HarnessService : public MaintenanceSoapService {
public:
    explicit HarnessService(struct soap* ctx) : MaintenanceSoapService(ctx) {}

    static void SetFolder(const std::string& folder);
    static ServiceService* Create(struct soap* ctx) { return new HarnessService(ctx); }

    int ServiceFetchInformation(zel__ServiceFetchInformationRequest*,
                                zel__ServiceFetchInformationResponse&) override;
    int LogCreateAndFetchCollection(zel__LogCreateAndFetchCollectionRequest*,
                                    zel__LogCreateAndFetchCollectionResponse&) override;
    int LogCreateCollection(zel__LogCreateCollectionRequest*, zel__LogCreateCollectionResponse&) override;
    int LogList(zel__LogListRequest*, zel__LogListResponse&) override;
    int LogListCollections(zel__LogListCollectionsRequest*, zel__LogListCollectionsResponse&) override;
    int LogFetchCollection(zel__LogFetchCollectionRequest*, zel__LogFetchCollectionResponse&) override;
    int LogDeleteCollection(zel__LogDeleteCollectionRequest*, zel__LogDeleteCollectionResponse&) override;
    int LogDeleteAllCollections(zel__LogDeleteAllCollectionsRequest*,
                                zel__LogDeleteAllCollectionsResponse&) override;
    int LogStatus(zel__LogStatusRequest*, zel__LogStatusResponse&) override;
};

// A running server. The factory (default: HarnessService) is process-wide.
class TestServer {
public:
    // host null binds every address, as the service does (only inside a
    // private network namespace in tests).
    explicit TestServer(MaintenanceWorker::ServiceFactory factory = &HarnessService::Create, int port = 0,
                        const char* host = "127.0.0.1");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return mPort; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/"; }
    // Stops the loop and returns once SlotDoWork returned.
    void Stop();
    MaintenanceWorker& Worker() { return *mpWorker; }

private:
    std::unique_ptr<MaintenanceWorker> mpWorker;
    std::thread mThread;
    int mPort;
};

}  // namespace testing
}  // namespace zelmaintenance

#endif
