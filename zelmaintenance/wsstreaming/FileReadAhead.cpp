/*
 * Delivers a file's bytes from a ring of four blocks. Read copies out of the head block and
 * Release passes it back, while Run fills blocks at the tail on its own thread. mHead and mTail
 * only grow and are taken modulo kBlocks, so their difference counts filled blocks not yet given
 * back. The thread starts at the first Head call; if it cannot start, Fill runs on the consumer
 * side instead. A block marked end or error is the last one the thread fills.
 */
#include "zelmaintenance/wsstreaming/FileReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace zelwsstreaming {

FileReadAhead::FileReadAhead(int fd, bool threaded) : mFd(fd), mThreaded(threaded) {
    for (Block& block : mBlocks) block.data.reset(new char[kBlockSize]);
}

FileReadAhead::~FileReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mFreed.notify_all();
    if (mThread.joinable()) mThread.join();
    ::close(mFd);
}

long FileReadAhead::Read(char* buffer, long count) {
    long delivered = 0;
    while (delivered < count) {
        Block* block = Head();
        if (!block) return delivered > 0 ? delivered : -1;
        // take is bounded by what is left in the block. A 10-byte read with 4 bytes left copies 4,
        // releases the block and loops to the next one.
        const size_t take = std::min(static_cast<size_t>(count - delivered), block->fill - mPos);
        std::memcpy(buffer + delivered, block->data.get() + mPos, take);
        mPos += take;
        delivered += static_cast<long>(take);
        if (mPos < block->fill) continue;
        // Error and end are checked only once the block's bytes are all delivered, so data read
        // before a failure still reaches the caller.
        if (block->error) {
            mFailed = true;
            return delivered > 0 ? delivered : -1;
        }
        // The last block is never released, so later reads get it back with mPos at fill, copy
        // nothing and return 0.
        if (block->end) {
            mEnded = true;
            break;
        }
        Release();
    }
    return delivered;
}

FileReadAhead::Block* FileReadAhead::Head() {
    if (mFailed) return nullptr;
    Block& block = mBlocks[mHead % kBlocks];
    if (mHaveHead || mEnded) return &block;
    if (mThreaded) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mThread.joinable()) {
            try {
                mThread = std::thread(&FileReadAhead::Run, this);
            } catch (const std::system_error&) {
                mThreaded = false;
            }
        }
        if (mThreaded) mFilled.wait(lock, [this] { return mTail != mHead; });
    }
    if (!mThreaded) Fill(block);
    mHaveHead = true;
    mPos = 0;
    return &block;
}

void FileReadAhead::Release() {
    mHaveHead = false;
    if (!mThreaded) {
        ++mHead;
        return;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mHead;
        // The thread waits for half of the blocks: one wake-up per two.
        wake = mTail - mHead == kBlocks / 2;
    }
    if (wake) mFreed.notify_one();
}

void FileReadAhead::Run() {
    for (;;) {
        Block* block;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            if (mTail - mHead == kBlocks)
                mFreed.wait(lock, [this] { return mStop || mTail - mHead <= kBlocks / 2; });
            if (mStop) return;
            block = &mBlocks[mTail % kBlocks];
        }
        Fill(*block);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mTail;
        }
        mFilled.notify_one();
        if (block->end || block->error) return;
    }
}

void FileReadAhead::Fill(Block& block) {
    block.fill = 0;
    block.end = block.error = false;
    while (block.fill < kBlockSize) {
        const ssize_t n = ::read(mFd, block.data.get() + block.fill, kBlockSize - block.fill);
        if (n > 0) {
            block.fill += static_cast<size_t>(n);
        } else if (n == 0) {
            block.end = true;
            return;
        } else if (errno != EINTR) {
            block.error = true;
            return;
        }
    }
}

}  // namespace zelwsstreaming
