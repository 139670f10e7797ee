#ifndef ZELCORE_READWRITEOBJECTPTR_H
#define ZELCORE_READWRITEOBJECTPTR_H

// Shared ownership of an object that carries its own read/write lock, and the
// guards that hold that lock while they live. T provides lockForRead(),
// lockForWrite() and unlock() (a recursive QReadWriteLock behind them lets a
// thread that holds the lock take it again, in the same mode: a thread holding
// it for writing must not ask for reading, or the reverse; it would deadlock).

#include <boost/shared_ptr.hpp>

namespace ZelCore {

template <class T>
class TReadWriteObjectPtr {
public:
    TReadWriteObjectPtr() = default;
    explicit TReadWriteObjectPtr(T* object) : mpObject(object) {}
    explicit TReadWriteObjectPtr(const boost::shared_ptr<T>& object) : mpObject(object) {}

    // Unlocked access: only for what the object guards itself.
    T* GetUnlocked() const { return mpObject.get(); }
    const boost::shared_ptr<T>& GetShared() const { return mpObject; }
    explicit operator bool() const { return static_cast<bool>(mpObject); }

private:
    boost::shared_ptr<T> mpObject;
};

// Holds the object's lock for writing from construction to destruction. Keep
// it for one block of statements; never hand it to another thread.
template <class T>
class TWriteLockedPtr {
public:
    explicit TWriteLockedPtr(const TReadWriteObjectPtr<T>& object) : mpObject(object.GetShared()) {
        if (mpObject) mpObject->lockForWrite();
    }
    ~TWriteLockedPtr() {
        if (mpObject) mpObject->unlock();
    }
    TWriteLockedPtr(const TWriteLockedPtr&) = delete;
    TWriteLockedPtr& operator=(const TWriteLockedPtr&) = delete;

    T* operator->() const { return mpObject.get(); }
    T& operator*() const { return *mpObject; }
    T* get() const { return mpObject.get(); }

private:
    boost::shared_ptr<T> mpObject;
};

// The read twin of TWriteLockedPtr; gives const access only.
template <class T>
class TReadLockedPtr {
public:
    explicit TReadLockedPtr(const TReadWriteObjectPtr<T>& object) : mpObject(object.GetShared()) {
        if (mpObject) mpObject->lockForRead();
    }
    ~TReadLockedPtr() {
        if (mpObject) mpObject->unlock();
    }
    TReadLockedPtr(const TReadLockedPtr&) = delete;
    TReadLockedPtr& operator=(const TReadLockedPtr&) = delete;

    const T* operator->() const { return mpObject.get(); }
    const T& operator*() const { return *mpObject; }
    const T* get() const { return mpObject.get(); }

private:
    boost::shared_ptr<T> mpObject;
};

}  // namespace ZelCore

#endif
