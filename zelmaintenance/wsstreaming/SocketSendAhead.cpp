#include "zelmaintenance/wsstreaming/SocketSendAhead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace zelwsstreaming {

namespace {

// The runtime flushes its 64 KiB output buffer as a chunk-size line and then
// the data; two flushes, size lines included, go out in one send.
constexpr size_t kSendAt = 128 << 10;
constexpr size_t kCapacity = kSendAt + (64 << 10);

// A send that timed out leaves the message cut short, so nothing more can
// go out on the connection: it is ended at once. Otherwise the runtime's
// final flush waits a whole time-out again on a peer that does not read.
// Closing then resets it, dropping what the peer never took.
void EndConnection(int socket) {
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::shutdown(socket, SHUT_RDWR);
}

}  // namespace

int SendAll(int socket, int flags, int timeout, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(socket, data, length, flags | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent == 0) return EPIPE;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const int milliseconds = timeout > 0 ? timeout * 1000 : timeout < 0 ? (999 - timeout) / 1000 : -1;
        struct pollfd p = {socket, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, milliseconds);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            EndConnection(socket);
            return ETIMEDOUT;
        }
        if (r < 0) return errno;
        // Room, or an error that the next send reports.
    }
    return 0;
}

SocketSendAhead::SocketSendAhead(int socket, int flags, int timeout)
    : mSocket(socket), mFlags(flags), mTimeout(timeout) {
    for (Buffer& buffer : mBuffers) buffer.data.reset(new char[kCapacity]);
    mThread = std::thread(&SocketSendAhead::Run, this);
}

SocketSendAhead::~SocketSendAhead() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mQueued.notify_one();
    if (mThread.joinable()) mThread.join();
}

int SocketSendAhead::Write(const char* data, size_t length) {
    while (length > 0) {
        if (const int error = mError.load(std::memory_order_relaxed)) return error;
        if (!mFilling) {
            std::unique_lock<std::mutex> lock(mMutex);
            if (mTail - mHead == kBuffers) {
                // Full: wait until half are free, so that the thread wakes
                // this one once per several buffers, not for each.
                mWriterWaiting = true;
                mSent.wait(lock, [this] { return mError.load() || mTail - mHead <= kBuffers / 2; });
                mWriterWaiting = false;
                if (mError.load()) return mError.load();
            }
            mFilling = true;
        }
        Buffer& buffer = mBuffers[mTail % kBuffers];
        const size_t take = std::min(length, kCapacity - buffer.fill);
        std::memcpy(buffer.data.get() + buffer.fill, data, take);
        buffer.fill += take;
        data += take;
        length -= take;
        if (buffer.fill >= kSendAt) Publish();
    }
    return 0;
}

void SocketSendAhead::Publish() {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mTail;
        wake = mThreadWaiting;
    }
    mFilling = false;
    if (wake) mQueued.notify_one();
}

int SocketSendAhead::Finish() {
    if (mFilling && mBuffers[mTail % kBuffers].fill > 0) Publish();
    mFilling = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFinishing = true;
    }
    mQueued.notify_one();
    if (mThread.joinable()) mThread.join();
    return mError.load();
}

void SocketSendAhead::Run() {
    for (;;) {
        Buffer* buffer;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            if (mHead == mTail && !mFinishing && !mStop) {
                mThreadWaiting = true;
                mQueued.wait(lock, [this] { return mHead != mTail || mFinishing || mStop; });
                mThreadWaiting = false;
            }
            if (mStop || mHead == mTail) return;
            buffer = &mBuffers[mHead % kBuffers];
        }
        const int error = SendAll(mSocket, mFlags, mTimeout, buffer->data.get(), buffer->fill);
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (error) {
                mError.store(error);
            } else {
                buffer->fill = 0;
                ++mHead;
            }
            wake = mWriterWaiting && (error || mTail - mHead <= kBuffers / 2);
        }
        if (wake) mSent.notify_one();
        if (error) return;
    }
}

}  // namespace zelwsstreaming
