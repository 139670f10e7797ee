#ifndef ZELMAINTENANCE_FILEREADAHEAD_H
#define ZELMAINTENANCE_FILEREADAHEAD_H

// Reading of a file ahead of its consumer, block by block, on a thread of its
// own, so that the consumer's small reads cost a copy from memory and no
// time in read().

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace zelwsstreaming {

class FileReadAhead {
public:
    static constexpr size_t kBlockSize = 256 << 10;
    static constexpr size_t kBlocks = 4;

    // Takes over fd (closed by the destructor). Without `threaded`, or when
    // no thread can be started, Read() fills the blocks itself.
    FileReadAhead(int fd, bool threaded);
    // Stops the thread (after the read it is in) and closes the file.
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // Up to count bytes; fewer only at the end of the file or before a read
    // error. Returns 0 at the end, -1 for an error with nothing delivered
    // (and for every read after an error).
    long Read(char* buffer, long count);

private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t fill = 0;
        bool end = false;    // the file ends after this block
        bool error = false;  // a read failed after `fill` bytes
    };

    Block* Head();   // the block being delivered, null after an error
    void Release();  // gives the head block back for filling
    void Run();
    void Fill(Block& block);

    const int mFd;
    bool mThreaded;
    Block mBlocks[kBlocks];
    // Consumer side: it owns the head block, without a lock, until Release().
    bool mHaveHead = false;
    size_t mPos = 0;
    bool mEnded = false;
    bool mFailed = false;
    // Under mMutex: blocks [mHead, mTail) are filled and not yet given back.
    std::mutex mMutex;
    std::condition_variable mFilled;
    std::condition_variable mFreed;
    size_t mHead = 0;
    size_t mTail = 0;
    bool mStop = false;
    std::thread mThread;
};

}  // namespace zelwsstreaming

#endif
