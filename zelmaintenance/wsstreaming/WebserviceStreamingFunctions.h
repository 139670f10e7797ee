#ifndef ZELMAINTENANCE_WEBSERVICESTREAMINGFUNCTIONS_H
#define ZELMAINTENANCE_WEBSERVICESTREAMINGFUNCTIONS_H

// DIME streaming of log collections. An operation creates a
// WebServiceStreamIoWrapperSource and hands it to the runtime as the
// attachment's data pointer (AttachFileForStreaming does the whole set-up);
// the read callbacks, installed on the listening context, stream the file in
// pieces after the operation returned, report each piece's progress to the
// source's job in the job table and delete the source at the end. While the attachment is
// written, the context's send goes through a thread of its own
// (SocketSendAhead.h, as a plugin that InstallDimeReadCallbacks registers);
// read-close waits until all of it was sent. The receiving side (Sink and
// write callbacks) is never installed by the service.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "zelmaintenance/wsstreaming/DownloadSlot.h"
#include "zelmaintenance/CommandStatus.h"

struct soap;

namespace zelmaintenance {
class xsd__base64Binary;
}

namespace zelwsstreaming {

class FileReadAhead;

// A file being sent as one attachment. Reads are served from blocks that a
// thread reads ahead (FileReadAhead.h), so the runtime's small requests cost
// no system call each and the request thread spends no time in read().
// Instances register themselves with the thread that created them, so that
// ReleaseUnclosedSources() can free the ones the runtime never closed.
class WebServiceStreamIoWrapperSource {
public:
    // The download reports to the job (`clientAddress`, `commandId`), if the
    // table holds one: jobs are keyed by address and identifier. `commandId`
    // is UTF-8, as the job's identifier was sent. The download takes one of
    // the places of `clientAddress`. Throws std::runtime_error when the file
    // cannot be opened for reading or when size is 0 ("no valid file size
    // given."), DownloadsBusy when no download place came free in time
    // (DownloadSlot.h).
    WebServiceStreamIoWrapperSource(std::string path, const std::string& commandId, unsigned long long size,
                                    const std::string& clientAddress);
    ~WebServiceStreamIoWrapperSource();
    WebServiceStreamIoWrapperSource(const WebServiceStreamIoWrapperSource&) = delete;
    WebServiceStreamIoWrapperSource& operator=(const WebServiceStreamIoWrapperSource&) = delete;

    // Fills buffer with up to count bytes; fewer only at the end of the file.
    // Returns the bytes delivered, 0 at the end of the file, -1 on a read
    // error. Only delivered bytes count.
    long ReadFromFile(char* buffer, long count);
    // Share of the recorded size delivered so far, capped at 100.
    double GetReadPercents() const;
    // Exactly the recorded size was delivered.
    bool IsReadComplete() const;

    // The job the download reports to (empty: none).
    const zelmaintenance::JobKey& GetJob() const { return mJob; }

    unsigned long long GetSize() const { return mSize; }
    long long GetReadCount() const { return mReadCount; }

    // No download place came free in time.
    struct DownloadsBusy : std::runtime_error {
        DownloadsBusy() : std::runtime_error("too many downloads at once.") {}
    };

private:
    // First member: taken before and given back after everything else.
    DownloadSlot mSlot;
    zelmaintenance::JobKey mJob;
    unsigned long long mSize;
    long long mReadCount;
    std::unique_ptr<FileReadAhead> mpFile;
};

// Receiving side: writes an incoming attachment into a file.
class WebServiceStreamIoWrapperSink {
public:
    // The attachment reports to the job (`clientAddress`, `commandId`), if
    // any. Throws std::runtime_error when the file cannot be created.
    WebServiceStreamIoWrapperSink(std::string path, const std::string& commandId,
                                  const std::string& clientAddress);
    ~WebServiceStreamIoWrapperSink();
    WebServiceStreamIoWrapperSink(const WebServiceStreamIoWrapperSink&) = delete;
    WebServiceStreamIoWrapperSink& operator=(const WebServiceStreamIoWrapperSink&) = delete;

    // Bytes the file accepted (0 when none).
    long WriteToFile(const char* data, long count);
    const zelmaintenance::JobKey& GetJob() const { return mJob; }

private:
    int mFd;
    zelmaintenance::JobKey mJob;
};

// Runtime read side (fdimereadopen, fdimeread, fdimereadclose).
void* CallbackDimeReadOpen(struct soap* soap, void* handle, const char* id, const char* type,
                           const char* options);
size_t CallbackDimeRead(struct soap* soap, void* handle, char* buffer, size_t length);
void CallbackDimeReadClose(struct soap* soap, void* handle);

// Runtime write side (fdimewriteopen, fdimewrite, fdimewriteclose). The job
// comes from the data InstallDimeWriteCallbacks gave the context (none
// without it); the context's user field is left to its owner.
void* CallbackDimeWriteOpen(struct soap* soap, const char* id, const char* type, const char* options);
int CallbackDimeWrite(struct soap* soap, void* handle, const char* data, size_t length);
void CallbackDimeWriteClose(struct soap* soap, void* handle);

// Installs the three read callbacks on a context and registers the plugin
// that sends attachments ahead on a thread of their own; copies of the
// context (the requests) get their own sending state. Returns the
// registration's result: on failure the callbacks are installed all the same
// and attachments go out through the context's send.
int InstallDimeReadCallbacks(struct soap* soap);

// Installs the three write callbacks on a context with the job the incoming
// attachment reports to, kept in the context's own plugin data (copied with
// the context). Returns the registration's result; on failure nothing is
// installed.
int InstallDimeWriteCallbacks(struct soap* soap, const zelmaintenance::JobKey& job);

// Deletes every source created on the calling thread that the runtime never
// closed (sending failed before the attachment started) and fails its job.
// Returns how many there were. Called by the request thread at its end,
// while its context still exists.
int ReleaseUnclosedSources();

// What AbortDownloads found: downloads being sent, and those of them still
// not ended when it returned.
struct AbortedDownloads {
    int cut = 0;
    int left = 0;
};

// For a shutdown that abandons its requests: the attachments being sent are
// cut off (their connections are shut down; a client keeps what was sent),
// so that their request threads close the files and join the threads that
// read and send them before the process ends. Waits up to `wait` for that.
// Attachments that would start afterwards fail at once, until
// ResumeDownloads(). Thread-safe.
AbortedDownloads AbortDownloads(std::chrono::milliseconds wait);
// Lets attachments start again after AbortDownloads (tests).
void ResumeDownloads();

enum class eAttachResult {
    ok,               // attachment set up, DIME output on
    cannot_open,      // the file cannot be opened (or is empty); nothing attached
    not_chunked,      // output is not chunked (an HTTP/1.0 client); nothing attached
    option_too_long,  // the destination does not fit a DIME option; nothing attached
    busy,             // no download place came free in time; nothing attached
};

// A DIME option carries its length in 16 bits.
const size_t kMaxDimeOptionLength = 65535;

// Sets *file (allocated in the context when null) up as a DIME attachment
// of type "application/zip" streamed from path, with a fresh braced UUID as
// id and `destination` in a type-0 DIME option, and turns DIME output on.
// The only place that turns DIME output on: on return it is on exactly when
// the result is ok (a failure turns it off, also when it was on before).
// Refuses non-chunked output: the runtime would then hold the whole archive
// in memory; refuses a destination longer than kMaxDimeOptionLength, which
// the option's length field would cut.
// The download reports to the job (`clientAddress`, `commandId`) and takes a
// place of that client (see WebServiceStreamIoWrapperSource).
eAttachResult AttachFileForStreaming(struct soap* soap, zelmaintenance::xsd__base64Binary*& file,
                                     const std::string& path, const std::string& commandId,
                                     unsigned long long size, const std::string& destination,
                                     const std::string& clientAddress);

}  // namespace zelwsstreaming

#endif
