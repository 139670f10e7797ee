#ifndef LODESTONE_UNIQUEFD_H
#define LODESTONE_UNIQUEFD_H

#include <unistd.h>

namespace lodestone {

// Owns one file descriptor (negative: none) and closes it on every way out.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() {
        if (mFd >= 0) ::close(mFd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return mFd; }
    // Closes the descriptor held so far and owns `fd` instead.
    void Reset(int fd) {
        if (mFd >= 0) ::close(mFd);
        mFd = fd;
    }
    // Gives up ownership without closing.
    int Release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    // Closes now, so that a late write error is seen; false when the close
    // failed or there was nothing to close.
    bool Close() {
        const int fd = mFd;
        mFd = -1;
        return ::close(fd) == 0;
    }

private:
    int mFd;
};

}  // namespace lodestone

#endif
