/*
 * Helpers for the server tests. Curl runs the curl program in a child process and reads back the
 * status code, headers and body it wrote into three files of a temporary folder. PostSoap and
 * SoapEnvelope build a SOAP 1.1 or 1.2 POST on top of Curl. RawClient owns one loopback TCP socket
 * whose descriptor becomes -1 once any setup step fails or Close runs, so each method checks it
 * before acting. HttpPost builds a complete request for RawClient::Send, and the /proc readers
 * report this process's thread count, descriptor count and resident memory.
 */
#include "zelmaintenance/tests/TestClients.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zelcore/testing/TempDir.h"

namespace zelmaintenance {
namespace testing {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountEntries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (!dir) return -1;
    int n = 0;
    while (struct dirent* e = ::readdir(dir)) {
        // Names beginning with a dot are skipped, which drops the "." and ".." entries that every
        // listing has.
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0);  // the DIR's own
}

}  // namespace

HttpResult Curl(const std::vector<std::string>& args, const std::string& url) {
    const ZelCore::testing::TempDir folder(std::string(), "zelcurl");
    const std::string body = folder / "body";
    const std::string headers = folder / "headers";
    const std::string status = folder / "status";
    // The -w option writes only the status code to standard output, which the child redirects into
    // the status file, while -o and -D send the body and the headers to their own files; when no
    // response arrives curl prints 000, which becomes status 0.
    std::vector<std::string> argv = {"curl", "-s", "--path-as-is", "--max-time", "60",          "-o",
                                     body,   "-D", headers,        "-w",         "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(url);
    // Everything is prepared before fork: the child of a threaded process
    // may only make async-signal-safe calls.
    std::vector<char*> raw;
    // These pointers point into the strings of argv, which lives in this frame, so they stay valid
    // until the child calls exec.
    for (auto& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    // O_CLOEXEC keeps this file out of any other program started from this process; dup2 gives
    // descriptor 1 without that flag, so curl still inherits it as its standard output.
    const int out = ::open(status.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::execvp("curl", raw.data());
        ::_exit(127);
    }
    ::close(out);
    // The files are read only after waitpid returns, so curl has finished writing all three of
    // them.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    HttpResult result;
    result.status = std::atoi(ReadFile(status).c_str());
    result.headers = ReadFile(headers);
    result.body = ReadFile(body);
    return result;
}

std::string SoapEnvelope(const std::string& body, int version) {
    const char* ns = version == 2 ? "http://www.w3.org/2003/05/soap-envelope"
                                  : "http://schemas.xmlsoap.org/soap/envelope/";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
           ns +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

HttpResult PostSoap(const std::string& url, const std::string& body, int version,
                    const std::vector<std::string>& extraArgs) {
    // The content type follows the same choice as SoapEnvelope: version 2 gets the SOAP 1.2 type
    // and any other value gets the 1.1 type. The caller's extra arguments are appended after the
    // body.
    std::vector<std::string> args = {"-H",
                                     version == 2 ? "Content-Type: application/soap+xml; charset=utf-8"
                                                  : "Content-Type: text/xml; charset=utf-8",
                                     "--data-binary", SoapEnvelope(body, version)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return Curl(args, url);
}

RawClient::RawClient(int port, const char* from) : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (mFd >= 0 && from) {
        // sin_port stays zero, so bind fixes only the source address and the kernel picks the
        // port.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Every failed step closes the socket and sets mFd to -1, so Connected reports false and the
    // later steps are skipped.
    if (mFd >= 0 && ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(mFd);
        mFd = -1;
    }
    if (mFd >= 0) {
        // Without a receive timeout, a server that never answers or never closes would block Read
        // forever.
        timeval timeout{30, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
}

RawClient::~RawClient() { Close(); }

bool RawClient::Send(const std::string& data) {
    size_t done = 0;
    while (mFd >= 0 && done < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. A
        // partial send loops until every byte is out. Empty data on a connected socket returns
        // true.
        const ssize_t n = ::send(mFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return mFd >= 0;
}

std::string RawClient::Read(size_t limit) {
    std::string out;
    char buffer[65536];
    // A timeout, an error or the peer's close ends the loop, and the bytes received so far are
    // returned. One recv may take up to 64 KiB, so the result can pass the limit: with limit 10, a
    // single 500-byte piece returns all 500 bytes.
    while (mFd >= 0 && (limit == 0 || out.size() < limit)) {
        const ssize_t n = ::recv(mFd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void RawClient::Abort() {
    if (mFd < 0) return;
    // Lingering switched on with a zero time makes close discard unsent data and send a reset
    // instead of an orderly close.
    linger reset{1, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    Close();
}

void RawClient::ShutdownWrite() {
    if (mFd >= 0) ::shutdown(mFd, SHUT_WR);
}

void RawClient::SetReadTimeout(int milliseconds) {
    if (mFd < 0) return;
    // For example, 1500 ms becomes {1, 500000}. Zero gives a zero timeval, which the socket treats
    // as no timeout at all.
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

void RawClient::Close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

std::string HttpPost(int port, const std::string& envelope) {
    std::ostringstream out;
    // Content-Length counts the envelope's bytes, so a 200-byte envelope gives "Content-Length:
    // 200".
    out << "POST / HTTP/1.1\r\nHost: 127.0.0.1:" << port
        << "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " << envelope.size() << "\r\n\r\n"
        << envelope;
    return out.str();
}

int ThreadCount() { return CountEntries("/proc/self/task"); }
int DescriptorCount() { return CountEntries("/proc/self/fd"); }

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmRSS:    2048 kB" yields 2048, because atol skips the spaces and stops
        // at the unit. -1 means no such line was found.
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace testing
}  // namespace zelmaintenance
