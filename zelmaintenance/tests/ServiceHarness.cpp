/*
 * Implements the test service that TestServer runs on the real MaintenanceWorker. Most operations
 * return fixed answers. RegisterJob adds a request's job to the process-wide CommandStatusList,
 * and LogStatus reads those jobs back, filtered by the caller's address. LogFetchCollection
 * streams files from a folder held in a mutex-guarded global, which tests set through SetFolder.
 * TestServer runs the worker's loop on its own thread and waits until a port is bound, so Port()
 * and Url() can be used as soon as the constructor returns.
 */
#include "zelmaintenance/tests/ServiceHarness.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/service/RequestJob.h"
#include "zelmaintenance/service/WebserviceMethodsCommon.h"
#include "zelmaintenance/SoapHelper.h"
#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"

namespace zelmaintenance {
namespace testing {

namespace {

// The folder is guarded because SetFolder runs on the test thread while request handlers read it
// through Folder().
std::mutex gFolderMutex;
std::string gFolder = "/tmp/";

// Returns a copy, so the caller never holds the lock while using the path.
std::string Folder() {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gFolder;
}

}  // namespace

void HarnessService::SetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    // Appends a slash unless the folder is empty or already ends in one. For example "logs"
    // becomes "logs/", and "" stays "" so names resolve against the working directory.
    gFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

int HarnessService::ServiceFetchInformation(zel__ServiceFetchInformationRequest*,
                                            zel__ServiceFetchInformationResponse& response) {
    response.ServiceVersion = "1.0";
    response.Name = "harness";
    response.SoftwareVersion = "1.0.1.16";
    return SOAP_OK;
}

namespace {

// Registers the request's job, if it carries one, as the operations do.
JobKey RegisterJob(struct soap* soap, const zel__CommandStatusType* status) {
    // A request without Status registers nothing and yields a default JobKey.
    if (!status) return JobKey();
    // The state is always cs_running, whatever the client sent. The identifier is read as UTF-8
    // and the peer address as Latin-1.
    const CommandStatusPtr sent(new CommandStatus(QString::fromUtf8(status->CommandID.c_str()),
                                                  QString::fromLatin1(PeerAddress(soap).c_str()),
                                                  StringToeCommandType(status->CommandType), cs_running,
                                                  status->FinishedPhases, status->ProgressPercent));
    {
        // The write handle is confined to this block, so it is released before RecordRequestJob
        // runs.
        CommandStatusListWritePtr table(CommandStatusList::GetInstance());
        table->Add(sent);
    }
    RecordRequestJob(soap, sent->GetKey());
    return sent->GetKey();
}

}  // namespace

int HarnessService::LogCreateAndFetchCollection(zel__LogCreateAndFetchCollectionRequest* request,
                                                zel__LogCreateAndFetchCollectionResponse&) {
    RegisterJob(soap, request->Status);
    // LogFilePath "throw" lets tests see how an exception escaping an operation is handled; the
    // job is registered before the throw.
    if (request->LogFilePath == "throw") throw std::runtime_error("harness: thrown");
    return ::soap_receiver_fault(soap, "harness: not available", nullptr);
}

int HarnessService::LogCreateCollection(zel__LogCreateCollectionRequest* request,
                                        zel__LogCreateCollectionResponse&) {
    // Both nil Sources and an empty list are rejected; otherwise the response is left at its
    // defaults.
    if (!request->Sources || request->Sources->Source.empty())
        return ::soap_sender_fault(soap, "harness: no logs for gathering provided", nullptr);
    return SOAP_OK;
}

int HarnessService::LogList(zel__LogListRequest*, zel__LogListResponse& response) {
    // Both objects are allocated on the request's soap context and are freed together with it.
    response.Sources = soap_new_zel__AvailableLogsListType(soap);
    zel__AvailableLogsType* source = soap_new_zel__AvailableLogsType(soap);
    source->Type = "systemlogs";
    source->DurationSeconds = 0;
    response.Sources->Source.push_back(source);
    return SOAP_OK;
}

// The response is left at its defaults, which is an empty collection list.
int HarnessService::LogListCollections(zel__LogListCollectionsRequest*, zel__LogListCollectionsResponse&) {
    return SOAP_OK;
}

int HarnessService::LogFetchCollection(zel__LogFetchCollectionRequest* request,
                                       zel__LogFetchCollectionResponse& response) {
    const JobKey job = RegisterJob(soap, request->Status);
    const std::string& name = request->LogFileName;
    // Rejecting any '/' or ".." keeps the joined path inside Folder(); "a..b" is refused as well.
    // The job is already registered, so it stays in the table even when this fault is returned.
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return ::soap_sender_fault(soap, "harness: bad file name", nullptr);
    const std::string path = Folder() + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return ::soap_receiver_fault(soap, "harness: could not find requested logfile.", nullptr);
    std::string destination = request->ClientPath;
    // A separator is added unless one ends the path. For example "" becomes "/name", "/home/x"
    // becomes "/home/x/name", and "C:\logs\" only gets the name appended.
    if (destination.empty() || (destination.back() != '/' && destination.back() != '\\')) destination += "/";
    destination += name;
    // The file size from stat is passed as the stream length. The job's command id is passed too,
    // and it is empty when the request carried no Status.
    switch (zelwsstreaming::AttachFileForStreaming(
        soap, response.LogFile, path, job.commandId.toUtf8().toStdString(),
        static_cast<unsigned long long>(st.st_size), destination, PeerAddress(soap))) {
        case zelwsstreaming::eAttachResult::ok:
            return SOAP_OK;
        case zelwsstreaming::eAttachResult::not_chunked:
            return ::soap_sender_fault(soap, "harness: we enforce chunking IO.", nullptr);
        case zelwsstreaming::eAttachResult::busy:
            return ::soap_receiver_fault(soap, "harness: too many downloads at once.", nullptr);
        case zelwsstreaming::eAttachResult::cannot_open:
        // Any result not listed above is reported as a failure to open the file.
        default:
            return ::soap_receiver_fault(soap, "harness: could not open logfile for reading.", nullptr);
    }
}

int HarnessService::LogDeleteCollection(zel__LogDeleteCollectionRequest*, zel__LogDeleteCollectionResponse&) {
    return SOAP_OK;
}

int HarnessService::LogDeleteAllCollections(zel__LogDeleteAllCollectionsRequest*,
                                            zel__LogDeleteAllCollectionsResponse&) {
    return SOAP_OK;
}

int HarnessService::LogStatus(zel__LogStatusRequest*, zel__LogStatusResponse& response) {
    FilterByClientIp filter(QString::fromLatin1(PeerAddress(soap).c_str()));
    const CommandStatusListReadPtr table(CommandStatusList::GetInstance());
    // Only the jobs whose client IP matches the caller's address are copied into the answer.
    CommandStatusList2SoapListPointer(&response.Status, soap, table, &filter);
    return SOAP_OK;
}

TestServer::TestServer(MaintenanceWorker::ServiceFactory factory, int port, const char* host) : mPort(0) {
    // The factory is process-wide, so it applies to every worker created after this call, not only
    // to this server.
    MaintenanceWorker::SetServiceFactory(factory);
    mpWorker.reset(new MaintenanceWorker(nullptr, port, host));
    MaintenanceWorker* worker = mpWorker.get();
    // The raw pointer stays valid for the thread's whole run, because mpWorker is destroyed only
    // after Stop has joined the thread.
    mThread = std::thread([worker] { worker->SlotDoWork(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 2 ms for at most 5 s. If no port is bound by then, mPort stays 0 while the
    // thread keeps running.
    while (worker->GetBoundPort() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    mPort = worker->GetBoundPort();
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
    // A second call finds the thread already joined and returns, so calling Stop and then the
    // destructor is harmless.
    if (!mThread.joinable()) return;
    mpWorker->Stop();
    mThread.join();
}

}  // namespace testing
}  // namespace zelmaintenance
