#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "zelmaintenance/wsstreaming/FileReadAhead.h"
#include "zelmaintenance/wsstreaming/SocketSendAhead.h"
#include "soapplugins/env/SoapContext.h"
#include "soapplugins/env/SoapPlugin.h"
#include "libzellog/source/zel_log.h"
#include "zelmaintenanceH.h"

ZEL_LOG_SOURCE("zelmaintenance/wsstreaming/WebserviceStreamingFunctions")

namespace zelwsstreaming {

namespace {

const char* const kModule = "maintenance";

// The log's published positions of this file's records.
enum PublishedLine : int {
    kLineReadOpenNoHandle = 17,
    kLineReadCloseNoHandle = 52,
    kLineReadNoBuffer = 59,
    kLineReadFailed = 70,
    kLineWriteOpenFailed = 111,
    kLineWriteOpenNoOptions = 121,
    kLineWriteCloseNoHandle = 138,
    kLineWriteNothingWritten = 150,
};

// Sources of this thread the runtime has not closed yet.
std::set<WebServiceStreamIoWrapperSource*>& ThreadSources() {
    thread_local std::set<WebServiceStreamIoWrapperSource*> sources;
    return sources;
}

const char kStreamingAborted[] = "Error while streaming file. Streaming aborted.";

// Attachments being sent, by request thread, with the context and the
// connection each goes out on: a shutdown that abandons its requests cuts
// them off.
struct Download {
    struct soap* soap;
    SOAP_SOCKET socket;
};

struct Streaming {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::thread::id, Download> running;
    bool aborted = false;
};

Streaming& Downloads() {
    // Never destroyed: request threads may still reach it while the process exits.
    static Streaming* const downloads = new Streaming;
    return *downloads;
}

// False after AbortDownloads: the attachment must not start.
bool BeginDownload(struct soap* soap) {
    Streaming& downloads = Downloads();
    std::lock_guard<std::mutex> lock(downloads.mutex);
    if (downloads.aborted) return false;
    downloads.running[std::this_thread::get_id()] = Download{soap, soap ? soap->socket : SOAP_INVALID_SOCKET};
    return true;
}

// The context of the calling thread's attachment, if one is being sent.
struct soap* OpenDownload() {
    Streaming& downloads = Downloads();
    std::lock_guard<std::mutex> lock(downloads.mutex);
    const auto it = downloads.running.find(std::this_thread::get_id());
    return it == downloads.running.end() ? nullptr : it->second.soap;
}

// The calling thread's attachment no longer reads or sends (its helper
// threads are joined); its connection may be closed from here on.
void EndDownload() {
    Streaming& downloads = Downloads();
    {
        std::lock_guard<std::mutex> lock(downloads.mutex);
        if (downloads.running.erase(std::this_thread::get_id()) == 0) return;
    }
    downloads.ended.notify_all();
}

zelmaintenance::JobKey KeyOf(const std::string& clientAddress, const std::string& commandId) {
    return zelmaintenance::JobKey{QString::fromLatin1(clientAddress.c_str()),
                                  QString::fromUtf8(commandId.data(), static_cast<int>(commandId.size()))};
}

void SetJobDetails(const zelmaintenance::JobKey& job, const char* details) {
    zelmaintenance::UpdateJob(job, [details](zelmaintenance::CommandStatus& c) {
        c.SetProgressDetails(QString::fromLatin1(details));
    });
}

void FinishJob(const zelmaintenance::JobKey& job) {
    zelmaintenance::UpdateJob(job, [](zelmaintenance::CommandStatus& c) {
        c.SetProgressDetails(QString::fromLatin1("Finished streaming of file"));
        c.AdvanceCommandPhase();
    });
}

// The runtime sets TCP_NODELAY, so each small chunk-size line would leave as
// a packet of its own; corking while the attachment is written lets the
// kernel fill whole segments. Uncorking at the end flushes the rest.
void Cork(struct soap* soap, int on) {
    if (soap && soap_valid_socket(soap->socket))
        ::setsockopt(soap->socket, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
}

using SendFunction = int (*)(struct soap*, const char*, size_t);

// The runtime's own send function, as a fresh context has it.
SendFunction RuntimeSend() {
    static const SendFunction send = [] {
        const zelsoap::ContextPtr probe(soap_new());
        return probe ? probe->fsend : nullptr;
    }();
    return send;
}

int SendResult(struct soap* soap, int error) {
    if (!error) return SOAP_OK;
    soap->errnum = error == ETIMEDOUT ? 0 : error;  // 0: timed out, as the runtime has it
    return SOAP_EOF;
}

SOAP_SOCKET SendSocket(const struct soap* soap) {
    return soap_valid_socket(soap->sendsk) ? soap->sendsk : soap->socket;
}

// The send-ahead plugin: while an attachment is written, the context's sends
// go through a thread of their own; otherwise they pass to the hook below.
const char kSendAheadId[] = "ZEL-SEND-AHEAD-1.0";

struct SendAhead {
    SendAhead() = default;
    // A copied context (a request) starts without an attachment.
    SendAhead(const SendAhead& other) : fsend(other.fsend) {}
    SendAhead& operator=(const SendAhead&) = delete;

    SendFunction fsend = nullptr;  // the hook in place before registration
    bool streaming = false;
    std::unique_ptr<SocketSendAhead> ahead;
};

SendAhead* SendAheadOf(struct soap* soap) { return zelsoap::PluginData<SendAhead>(soap, kSendAheadId); }

// The context's send: through the send-ahead thread while streaming, or
// directly when there is none (the runtime's own send waits in select()
// before every send, a wasted system call on a socket with room).
int SendAheadSend(struct soap* soap, const char* data, size_t length) {
    SendAhead* plugin = SendAheadOf(soap);
    if (!plugin || !plugin->fsend) return SOAP_EOF;
    if (!plugin->streaming) return plugin->fsend(soap, data, length);
    if (plugin->ahead) return SendResult(soap, plugin->ahead->Write(data, length));
    return SendResult(soap, SendAll(SendSocket(soap), soap->socket_flags, soap->send_timeout, data, length));
}

int RegisterSendAhead(struct soap* soap, struct soap_plugin* plugin, void*) {
    SendAhead* data = new (std::nothrow) SendAhead;
    if (!data) return SOAP_EOM;
    data->fsend = soap->fsend;
    zelsoap::SetPluginEntry(plugin, kSendAheadId, data, true);
    soap->fsend = SendAheadSend;
    return SOAP_OK;
}

// Takes over the context's send for the attachment: most of a download's
// time is spent in send(), and a thread of its own doing that lets the
// runtime frame the next pieces meanwhile. Only in place of the runtime's own
// send: a hook of another plugin below ours keeps its work.
void StartSending(struct soap* soap) {
    SendAhead* plugin = SendAheadOf(soap);
    if (!plugin || !soap_valid_socket(soap->socket) || plugin->fsend != RuntimeSend()) return;
    plugin->ahead.reset();
    plugin->streaming = true;
    try {
        plugin->ahead.reset(new SocketSendAhead(SendSocket(soap), soap->socket_flags, soap->send_timeout));
    } catch (const std::system_error&) {
        // No thread to be had: send directly.
    }
}

// Sends what is still queued and gives the context its send back. Returns
// false when part of the attachment could not be sent.
bool FinishSending(struct soap* soap) {
    SendAhead* plugin = SendAheadOf(soap);
    if (!plugin || !plugin->streaming) return true;
    const int error = plugin->ahead ? plugin->ahead->Finish() : 0;
    plugin->ahead.reset();
    plugin->streaming = false;
    if (!error) return true;
    if (soap->error == SOAP_OK) soap->error = SendResult(soap, error);
    return false;
}

// The receiving side's own data: the job its attachment reports to.
const char kDimeReceiveId[] = "ZEL-DIME-RECEIVE-1.0";

struct DimeReceive {
    zelmaintenance::JobKey job;
};

int RegisterDimeReceive(struct soap* soap, struct soap_plugin* plugin, void* arg) {
    DimeReceive* data = nullptr;
    try {
        data = new DimeReceive{*static_cast<const zelmaintenance::JobKey*>(arg)};
    } catch (...) {
        return SOAP_EOM;
    }
    zelsoap::SetPluginEntry(plugin, kDimeReceiveId, data, true);
    soap->fdimewriteopen = CallbackDimeWriteOpen;
    soap->fdimewrite = CallbackDimeWrite;
    soap->fdimewriteclose = CallbackDimeWriteClose;
    return SOAP_OK;
}

// DIME output of the response being built: off again when this leaves scope,
// unless it was turned on for good.
class DimeOutputGuard {
public:
    explicit DimeOutputGuard(struct soap* soap) : mpSoap(soap) {}
    ~DimeOutputGuard() {
        if (!mOn) soap_clr_dime(mpSoap);
    }
    DimeOutputGuard(const DimeOutputGuard&) = delete;
    DimeOutputGuard& operator=(const DimeOutputGuard&) = delete;
    void TurnOn() {
        soap_set_dime(mpSoap);
        mOn = true;
    }

private:
    struct soap* mpSoap;
    bool mOn = false;
};

}  // namespace

WebServiceStreamIoWrapperSource::WebServiceStreamIoWrapperSource(std::string path,
                                                                 const std::string& commandId,
                                                                 unsigned long long size,
                                                                 const std::string& clientAddress)
    : mJob(KeyOf(clientAddress, commandId)), mSize(size), mReadCount(0) {
    if (size == 0) throw std::runtime_error("no valid file size given.");
    if (!mSlot.Acquire(clientAddress)) throw DownloadsBusy();
    // A collection swapped for a link after the caller looked at it must not
    // lead anywhere: no link is followed, and only a plain file is sent (a
    // fifo put there cannot stall the open either).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("could not open file for streaming.");
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("could not open file for streaming.");
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A file of a few blocks is not worth a thread.
    mpFile.reset(new FileReadAhead(fd, size > 2 * FileReadAhead::kBlockSize));
    ThreadSources().insert(this);
}

WebServiceStreamIoWrapperSource::~WebServiceStreamIoWrapperSource() { ThreadSources().erase(this); }

long WebServiceStreamIoWrapperSource::ReadFromFile(char* buffer, long count) {
    if (count <= 0) return 0;
    const long delivered = mpFile->Read(buffer, count);
    if (delivered > 0) mReadCount += delivered;
    return delivered;
}

double WebServiceStreamIoWrapperSource::GetReadPercents() const {
    if (static_cast<unsigned long long>(mReadCount) > mSize) return 100.0;
    return static_cast<double>(mReadCount) * 100.0 / static_cast<double>(mSize);
}

bool WebServiceStreamIoWrapperSource::IsReadComplete() const {
    return static_cast<unsigned long long>(mReadCount) == mSize;
}

WebServiceStreamIoWrapperSink::WebServiceStreamIoWrapperSink(std::string path, const std::string& commandId,
                                                             const std::string& clientAddress)
    : mFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640)),
      mJob(KeyOf(clientAddress, commandId)) {
    if (mFd < 0) throw std::runtime_error("could not create file for streaming.");
}

WebServiceStreamIoWrapperSink::~WebServiceStreamIoWrapperSink() {
    if (mFd >= 0) ::close(mFd);
}

long WebServiceStreamIoWrapperSink::WriteToFile(const char* data, long count) {
    if (count <= 0) return 0;
    ssize_t n;
    do {
        n = ::write(mFd, data, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<long>(n);
}

void* CallbackDimeReadOpen(struct soap* soap, void* handle, const char*, const char*, const char*) {
    if (!handle) {
        ZEL_LOG(3, 0, kModule,
                "CallbackDimeReadOpen - !p_async_handler provided. Cancel streaming and transfer.",
                kLineReadOpenNoHandle, "CallbackDimeReadOpen");
        if (soap) soap->error = SOAP_EOM;
        return nullptr;
    }
    auto* source = static_cast<WebServiceStreamIoWrapperSource*>(handle);
    if (!BeginDownload(soap)) {
        // The service is ending: the source is released with the request.
        if (soap) soap->error = SOAP_EOF;
        return nullptr;
    }
    SetJobDetails(source->GetJob(), "Started streaming of file");
    Cork(soap, 1);
    StartSending(soap);
    return handle;
}

size_t CallbackDimeRead(struct soap*, void* handle, char* buffer, size_t length) {
    if (!buffer || length == 0) {
        ZEL_LOG(3, 0, kModule,
                "CallbackDimeRead - !pSourceBuffer || bytesToRead <= 0. \n Abort file streaming.",
                kLineReadNoBuffer, "CallbackDimeRead");
        return 0;
    }
    if (!handle) return 0;
    auto* source = static_cast<WebServiceStreamIoWrapperSource*>(handle);
    const long n = source->ReadFromFile(buffer, static_cast<long>(length));
    // The end of the file after every byte was read ends the attachment
    // normally; a read error or a file shorter than its size does not.
    const bool failed = n < 0 || (n == 0 && !source->IsReadComplete());
    if (failed) {
        ZEL_LOG(3, 0, kModule, "CallbackDimeRead - ReadFromFile()== -1. \n Abort file streaming.",
                kLineReadFailed, "CallbackDimeRead");
        zelmaintenance::FailJob(source->GetJob(),
                                QString::fromLatin1("Error reading from log collection for streaming."));
        return 0;
    }
    if (n > 0) {
        const double percent = source->GetReadPercents();
        zelmaintenance::UpdateJob(source->GetJob(), [percent](zelmaintenance::CommandStatus& c) {
            // A job whose phases have all ended (one fetched again under its
            // identifier) stays at 100: reporting each piece to it would only
            // write its warning record a few hundred thousand times.
            if (c.GetFinishedPhases() < c.GetPhaseCount()) c.SetProgressPercent(percent);
        });
    }
    return static_cast<size_t>(n);
}

void CallbackDimeReadClose(struct soap* soap, void* handle) {
    const bool sent = FinishSending(soap);
    Cork(soap, 0);
    if (!handle) {
        EndDownload();
        ZEL_LOG(3, 0, kModule,
                "CallbackDimeReadClose - !p_async_handler provided. Transferred file won't be "
                "closed properly",
                kLineReadCloseNoHandle, "CallbackDimeReadClose");
        return;
    }
    auto* source = static_cast<WebServiceStreamIoWrapperSource*>(handle);
    const bool complete = source->IsReadComplete() && sent;
    const zelmaintenance::JobKey job = source->GetJob();
    // The download place is free before the job shows the download ended.
    // Deleted before the table is locked: it waits for its read-ahead thread,
    // which must not hold up every other job's reports.
    delete source;
    EndDownload();
    if (complete)
        FinishJob(job);
    else
        zelmaintenance::FailJob(job, QString::fromLatin1(kStreamingAborted));
}

void* CallbackDimeWriteOpen(struct soap* soap, const char*, const char*, const char* options) {
    if (!options) {
        if (soap) soap->error = SOAP_DIME_ERROR;
        ZEL_LOG(3, 0, kModule, "CallbackDimeWriteOpen - !pDimeOption. \n Abort file streaming.",
                kLineWriteOpenNoOptions, "CallbackDimeWriteOpen");
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(options);
    const size_t length = (static_cast<size_t>(bytes[2]) << 8) | bytes[3];
    if (length <= 2) {
        if (soap) soap->error = SOAP_EOF;
        return nullptr;
    }
    try {
        const DimeReceive* receive = zelsoap::PluginData<DimeReceive>(soap, kDimeReceiveId);
        const zelmaintenance::JobKey job = receive ? receive->job : zelmaintenance::JobKey();
        auto* sink = new WebServiceStreamIoWrapperSink(std::string(options + 4, length),
                                                       job.commandId.toUtf8().toStdString(),
                                                       job.clientIp.toLatin1().toStdString());
        SetJobDetails(sink->GetJob(), "Started streaming of file");
        return sink;
    } catch (...) {
        ZEL_LOG(3, 0, kModule, "CallbackDimeWriteOpen - !pDimeOption. \n Abort file streaming.",
                kLineWriteOpenFailed, "CallbackDimeWriteOpen");
        if (soap) soap->error = SOAP_EOF;
        return nullptr;
    }
}

int CallbackDimeWrite(struct soap* soap, void* handle, const char* data, size_t length) {
    if (!handle || length == 0) return 0;
    auto* sink = static_cast<WebServiceStreamIoWrapperSink*>(handle);
    while (length > 0) {
        const long n = sink->WriteToFile(data, static_cast<long>(length));
        if (n <= 0) {
            ZEL_LOG(3, 0, kModule,
                    "CallbackDimeWrite - !nwritten. \n Could not write to file properly. Abort "
                    "streaming.",
                    kLineWriteNothingWritten, "CallbackDimeWrite");
            if (soap) soap->error = SOAP_EOF;
            return -1;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

void CallbackDimeWriteClose(struct soap*, void* handle) {
    if (!handle) {
        ZEL_LOG(3, 0, kModule,
                "CallbackDimeWriteClose - !p_async_handler. \n Could not close written file properly.",
                kLineWriteCloseNoHandle, "CallbackDimeWriteClose");
        return;
    }
    auto* sink = static_cast<WebServiceStreamIoWrapperSink*>(handle);
    const zelmaintenance::JobKey job = sink->GetJob();
    delete sink;
    FinishJob(job);
}

int InstallDimeReadCallbacks(struct soap* soap) {
    soap->fdimereadopen = CallbackDimeReadOpen;
    soap->fdimereadclose = CallbackDimeReadClose;
    soap->fdimeread = CallbackDimeRead;
    return soap_register_plugin(soap, RegisterSendAhead);
}

int InstallDimeWriteCallbacks(struct soap* soap, const zelmaintenance::JobKey& job) {
    return soap_register_plugin_arg(soap, RegisterDimeReceive, const_cast<zelmaintenance::JobKey*>(&job));
}

int ReleaseUnclosedSources() {
    std::set<WebServiceStreamIoWrapperSource*> sources;
    sources.swap(ThreadSources());
    for (WebServiceStreamIoWrapperSource* source : sources) {
        const zelmaintenance::JobKey job = source->GetJob();
        delete source;
        zelmaintenance::FailJob(job, QString::fromLatin1(kStreamingAborted));
    }
    // An attachment the runtime opened and never closed: its read-ahead
    // thread went with its source above, its send-ahead thread goes here.
    if (struct soap* soap = OpenDownload()) {
        if (SendAhead* plugin = SendAheadOf(soap)) {
            plugin->ahead.reset();
            plugin->streaming = false;
        }
    }
    EndDownload();
    return static_cast<int>(sources.size());
}

AbortedDownloads AbortDownloads(std::chrono::milliseconds wait) {
    Streaming& downloads = Downloads();
    std::unique_lock<std::mutex> lock(downloads.mutex);
    downloads.aborted = true;
    AbortedDownloads result;
    result.cut = static_cast<int>(downloads.running.size());
    // Under the lock: a connection is closed only after its download ended.
    for (const auto& download : downloads.running) {
        if (soap_valid_socket(download.second.socket)) ::shutdown(download.second.socket, SHUT_RDWR);
    }
    downloads.ended.wait_for(lock, wait, [&downloads] { return downloads.running.empty(); });
    result.left = static_cast<int>(downloads.running.size());
    return result;
}

void ResumeDownloads() {
    Streaming& downloads = Downloads();
    std::lock_guard<std::mutex> lock(downloads.mutex);
    downloads.aborted = false;
}

eAttachResult AttachFileForStreaming(struct soap* soap, zelmaintenance::xsd__base64Binary*& file,
                                     const std::string& path, const std::string& commandId,
                                     unsigned long long size, const std::string& destination,
                                     const std::string& clientAddress) {
    DimeOutputGuard dime(soap);
    if (destination.size() > kMaxDimeOptionLength) return eAttachResult::option_too_long;
    std::unique_ptr<WebServiceStreamIoWrapperSource> source;
    try {
        source.reset(new WebServiceStreamIoWrapperSource(path, commandId, size, clientAddress));
    } catch (const WebServiceStreamIoWrapperSource::DownloadsBusy&) {
        return eAttachResult::busy;
    } catch (const std::exception&) {
        return eAttachResult::cannot_open;
    }
    if ((soap->omode & SOAP_IO) != SOAP_IO_CHUNK) return eAttachResult::not_chunked;
    if (!file) file = zelmaintenance::soap_new_xsd__base64Binary(soap);
    if (!file) return eAttachResult::cannot_open;
    const std::string id = QUuid::createUuid().toString().toStdString();
    file->__ptr = reinterpret_cast<unsigned char*>(source.release());
    file->__size = 0;  // not announced: streamed in chunks
    file->id = soap_strdup(soap, id.c_str());
    file->type = soap_strdup(soap, "application/zip");
    file->options = soap_dime_option(soap, 0, destination.c_str());
    dime.TurnOn();
    return eAttachResult::ok;
}

}  // namespace zelwsstreaming
