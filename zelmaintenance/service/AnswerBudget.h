#ifndef ZELMAINTENANCE_SERVICE_ANSWERBUDGET_H
#define ZELMAINTENANCE_SERVICE_ANSWERBUDGET_H

// Memory that answers may hold while they are sent. A LogStatus answer
// copies its client's job texts into the request's context and keeps them
// until the answer is sent, or until the send times out: a client that never
// reads its answers would otherwise make the service hold one copy of its
// jobs per request. Answers over ordinary tables take a few KiB of it.

#include <cstddef>
#include <string>

struct soap;

namespace zelmaintenance {

class AnswerBudget {
public:
    // All answers being sent at once, and those of one client address (so
    // one address cannot take it all).
    static constexpr unsigned long long kBytes = 128ULL << 20;
    static constexpr unsigned long long kBytesPerClient = 32ULL << 20;

    // Takes `bytes` for the answer of the request served on `soap`, from the
    // whole budget and from the share of `client`, until the context is
    // freed. False, and nothing taken, when either would be exceeded.
    static bool Reserve(struct soap* soap, const std::string& client, unsigned long long bytes);

    // Bytes taken right now, in all and by one client address.
    static unsigned long long InUse();
    static unsigned long long InUse(const std::string& client);
    // Client addresses that hold bytes right now.
    static size_t Clients();
};

}  // namespace zelmaintenance

#endif
