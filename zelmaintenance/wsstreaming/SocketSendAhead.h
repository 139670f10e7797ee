#ifndef ZELMAINTENANCE_SOCKETSENDAHEAD_H
#define ZELMAINTENANCE_SOCKETSENDAHEAD_H

// Sending of a long response on a thread of its own. On loopback and fast
// networks most of a download's time is spent inside send() (the copy into
// the socket and the TCP work); moving it off the request thread lets the
// runtime frame the next buffers meanwhile.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace zelwsstreaming {

// Sends all of data on a socket, as the runtime's send does, but waits (at
// most timeout: seconds when positive, microseconds when negative, no limit
// when 0) only when the socket is full. Returns 0, or the errno of the
// failure (ETIMEDOUT when the time-out passed; the connection is then shut
// down both ways and resets when closed, so later sends fail at once).
int SendAll(int socket, int flags, int timeout, const char* data, size_t length);

// Queues what is written to it and sends it, in order, on its own thread.
// Writes of a few bytes (chunk-size lines) travel with the data after them.
// Memory: a fixed handful of buffers.
class SocketSendAhead {
public:
    // The socket must stay open until Finish() returned or the object is
    // destroyed. Throws std::system_error when no thread can be started.
    SocketSendAhead(int socket, int flags, int timeout);
    // Stops without sending what is still queued.
    ~SocketSendAhead();
    SocketSendAhead(const SocketSendAhead&) = delete;
    SocketSendAhead& operator=(const SocketSendAhead&) = delete;

    // Queues the bytes, waiting while all buffers are in flight. Returns 0,
    // or the errno of an earlier send that failed (then nothing more is sent).
    int Write(const char* data, size_t length);
    // Sends everything queued and stops the thread. Returns 0 when all that
    // was written has been handed to the socket, else the failure's errno.
    // Write() must not be called afterwards.
    int Finish();

private:
    struct Buffer {
        std::unique_ptr<char[]> data;
        size_t fill = 0;
    };
    static constexpr size_t kBuffers = 8;

    void Run();
    void Publish();  // hands the buffer being filled to the thread

    const int mSocket;
    const int mFlags;
    const int mTimeout;
    Buffer mBuffers[kBuffers];
    std::mutex mMutex;
    std::condition_variable mQueued;  // to the thread: a buffer or the end
    std::condition_variable mSent;    // to the writer: a buffer is free again
    // Buffers [mHead, mTail) are queued, the thread sends mHead; the writer
    // fills mTail once it has claimed it (mFilling).
    size_t mHead = 0;
    size_t mTail = 0;
    bool mFilling = false;        // writer side only
    bool mWriterWaiting = false;  // waking costs a system call: only when
    bool mThreadWaiting = false;  // the other side sleeps
    bool mFinishing = false;
    bool mStop = false;
    std::atomic<int> mError{0};
    std::thread mThread;
};

}  // namespace zelwsstreaming

#endif
