#ifndef ZELWSDD_WSDDBASETHREAD_H
#define ZELWSDD_WSDDBASETHREAD_H

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "soapplugins/env/SoapContext.h"

namespace ZelWsdd {

// Sockets, gSOAP contexts, the discovery thread, its error text and settings
// of one discovery server. Internal to libbeacon.
//
// The sending context lives as long as the object; the two listening
// contexts live inside the thread. Lock order: a derived class's locks may be
// held while taking the sender lock, never the reverse; the error and state
// locks are never held with another.
class WSDDBaseThread {
public:
    static const char* const kMulticastGroup;  // "239.255.255.250"
    static const std::uint16_t kDiscoveryPort = 3702;

    WSDDBaseThread(const std::string& address, bool unicast, std::uint16_t port, std::uint16_t multicastPort);
    // Stops and joins any thread still alive (also one still binding), then
    // frees the sending context. Derived destructors must call
    // StopThreadForDestruction() first, while their part still exists.
    virtual ~WSDDBaseThread();

    WSDDBaseThread(const WSDDBaseThread&) = delete;
    WSDDBaseThread& operator=(const WSDDBaseThread&) = delete;

    // False while running; otherwise (after joining any previous thread)
    // starts a new discovery thread and returns whether it exists.
    bool Start();
    // Running: OnStop, then the thread is stopped and joined; true when that
    // join completed. A thread still binding is stopped and joined without
    // OnStop; false.
    bool Stop();
    // Waits in 25 ms steps until running, an error text or ms; returns running.
    bool WaitForThreadRunning(unsigned int ms) const;
    // A fresh "urn:uuid:" text; empty without a sending context.
    std::string GenerateUUID() const;
    // "urn:uuid:" + a random (version 4) UUID in lowercase, from the system's
    // random source; endpoint references and MessageIDs.
    static std::string NewRandomUuid();

    bool IsRunning() const { return mRunning; }
    bool HasError() const;
    std::string GetErrorString() const;
    bool HasSender() const;

    unsigned int GetMaxKeepAlive() const { return mMaxKeepAlive; }
    void SetMaxKeepAlive(unsigned int value) { mMaxKeepAlive = value; }
    int GetIOTimeout() const { return mIoTimeout; }
    void SetIOTimeout(int value) { mIoTimeout = value; }
    int GetListenTimeout() const { return mListenTimeout; }
    void SetListenTimeout(int value) { mListenTimeout = value; }
    bool GetSoapLogging() const { return mSoapLogging; }
    void SetSoapLogging(bool value) { mSoapLogging = value; }

    // Destination of Hello and Bye.
    const std::string& GetEndpoint() const { return mEndpoint; }
    std::uint16_t GetPort() const { return mPort; }

    // "soap.udp://" + group + ":" + port; empty for a null group.
    static std::string MakeUdpEndpoint(const char* group, std::uint16_t port);
    // "host:port" of the datagram being served, numeric; empty on failure.
    static std::string GetPeerAddress(const soap* listener);

protected:
    virtual void OnStart() {}
    virtual void OnStop() {}
    virtual void SetError(const std::string& text);
    virtual void ConfigureSOAPServer(soap* listener);
    virtual void RunSOAPServer(soap* multicastListener, soap* unicastListener);
    // Called once per listen pass on the discovery thread.
    virtual void OnIdle() {}

    bool BindMulticast(soap* listener);
    bool BindUnicast(soap* listener);

    // Joins any joinable thread unless called on the discovery thread itself
    // (then it is detached, with an error record).
    void StopThreadForDestruction();
    bool IsStopRequested() const { return mStopRequested; }
    // Sleeps up to d; true (at once) when a stop is requested.
    bool WaitForStop(std::chrono::milliseconds d);

    // Every use of mpSender holds mSenderLock. After each message the caller
    // frees the context's per-message memory with ReleaseSenderMessage().
    mutable std::mutex mSenderLock;
    zelsoap::ContextPtr mpSender;
    void ReleaseSenderMessage();

private:
    void CreateSender();
    void ThreadFunction();
    struct ListenerModes {
        int imode;
        int omode;
    };
    void ServeOneDatagram(soap* listener, const ListenerModes& modes, int timeout, const char* failureText,
                          int line1, int line2);
    void RequestStop();
    void JoinThread();

    const std::string mAddress;
    const std::string mEndpoint;
    std::atomic<std::uint16_t> mPort;
    const std::uint16_t mMulticastPort;
    boost::thread mThread;
    in_addr mMulticastInterface;
    std::atomic<unsigned int> mMaxKeepAlive;
    std::atomic<int> mIoTimeout;
    std::atomic<int> mListenTimeout;
    std::atomic<bool> mSoapLogging;
    mutable std::mutex mErrorLock;
    std::string mErrorText;
    std::atomic<bool> mRunning;
    const bool mUnicast;

    // Stop requests reach the discovery thread between datagrams and during
    // reply delays; mStateLock orders "stop requested" against "running".
    std::mutex mStateLock;
    std::condition_variable mStopSignal;
    std::atomic<bool> mStopRequested;
};

}  // namespace ZelWsdd

#endif
