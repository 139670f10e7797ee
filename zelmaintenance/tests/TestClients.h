#ifndef ZELMAINTENANCE_TESTS_TESTCLIENTS_H
#define ZELMAINTENANCE_TESTS_TESTCLIENTS_H

// Clients for the server tests: curl run as a separate program, and a raw
// TCP client for what curl cannot do (aborts, silent connections).

#include <string>
#include <vector>

namespace zelmaintenance {
namespace testing {

struct HttpResult {
    int status = 0;  // 0: curl failed
    std::string headers;
    std::string body;
};

// Runs curl -s --path-as-is with the given arguments and url.
HttpResult Curl(const std::vector<std::string>& args, const std::string& url);

// POSTs a SOAP envelope with the body element `body`; version 1 or 2.
HttpResult PostSoap(const std::string& url, const std::string& body, int version = 1,
                    const std::vector<std::string>& extraArgs = {});
std::string SoapEnvelope(const std::string& body, int version);

// A connected TCP socket to 127.0.0.1:port (closed by the destructor).
class RawClient {
public:
    // from: a loopback source address such as "127.0.0.2" (null: any).
    explicit RawClient(int port, const char* from = nullptr);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const std::string& data);
    // Reads until the peer closes or `limit` bytes arrived (0: no limit).
    std::string Read(size_t limit = 0);
    // Closes with a reset (SO_LINGER 0), as a client that gives up.
    void Abort();
    void Close();
    // Ends the sending side only (the request is complete from our side).
    void ShutdownWrite();
    // How long Read waits for each piece (default 30 s).
    void SetReadTimeout(int milliseconds);
    bool Connected() const { return mFd >= 0; }

private:
    int mFd;
};

// A whole HTTP/1.1 POST request of a SOAP 1.1 envelope.
std::string HttpPost(int port, const std::string& envelope);

// Counts of this process's threads and open descriptors.
int ThreadCount();
int DescriptorCount();
// This process's resident memory in KiB.
long ResidentKiB();

}  // namespace testing
}  // namespace zelmaintenance

#endif
