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
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const std::string& data);
    // Reads until the peer closes or `limit` bytes arrived (0: no limit).
    std::string Read(size_t limit = 0);
    // Closes with a reset (SO_LINGER 0), as a client that gives up.
    void Abort();
    void Close();
    bool Connected() const { return mFd >= 0; }

private:
    int mFd;
};

// A whole HTTP/1.1 POST request of a SOAP 1.1 envelope.
std::string HttpPost(int port, const std::string& envelope);

// Counts of this process's threads and open descriptors.
int ThreadCount();
int DescriptorCount();

}  // namespace testing
}  // namespace zelmaintenance

#endif
