#ifndef ZELMAINTENANCE_TESTS_DIMEREADER_H
#define ZELMAINTENANCE_TESTS_DIMEREADER_H

// A reader of DIME messages (Direct Internet Message Encapsulation), written
// from the public format, independent of the SOAP runtime:
// 12-byte header: VERSION(5) MB ME CF | TYPE_T(4) RESERVED(4) | OPTIONS_LENGTH(16)
// ID_LENGTH(16) TYPE_LENGTH(16) DATA_LENGTH(32), big-endian; then options, id,
// type and data, each padded to a multiple of 4 bytes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelmaintenance {
namespace testing {

struct DimeRecord {
    int version = 0;
    bool mb = false, me = false, cf = false;
    int tnf = 0;
    std::string options, id, type, data;
};

// A payload reassembled from a chunk sequence (the first record and its
// continuations).
struct DimePayload {
    std::vector<DimeRecord> records;
    std::string id, type, options, data;
};

inline std::vector<DimeRecord> ParseDimeRecords(const std::string& message) {
    std::vector<DimeRecord> out;
    size_t pos = 0;
    auto u16 = [&](size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(message[at])) << 8) |
               static_cast<unsigned char>(message[at + 1]);
    };
    auto take = [&](size_t length) {
        if (pos + length > message.size()) throw std::runtime_error("truncated DIME field");
        std::string field = message.substr(pos, length);
        pos += (length + 3) & ~static_cast<size_t>(3);
        if (pos > message.size()) throw std::runtime_error("truncated DIME padding");
        return field;
    };
    while (pos < message.size()) {
        if (pos + 12 > message.size()) throw std::runtime_error("truncated DIME header");
        DimeRecord r;
        const unsigned char b0 = message[pos], b1 = message[pos + 1];
        r.version = b0 >> 3;
        r.mb = b0 & 4;
        r.me = b0 & 2;
        r.cf = b0 & 1;
        r.tnf = b1 >> 4;
        if ((b1 & 0x0F) != 0) throw std::runtime_error("reserved DIME bits set");
        const size_t optionsLength = u16(pos + 2), idLength = u16(pos + 4), typeLength = u16(pos + 6);
        const size_t dataLength = (static_cast<size_t>(u16(pos + 8)) << 16) | u16(pos + 10);
        pos += 12;
        r.options = take(optionsLength);
        r.id = take(idLength);
        r.type = take(typeLength);
        r.data = take(dataLength);
        out.push_back(r);
        if (r.me) break;
    }
    if (pos != message.size()) throw std::runtime_error("bytes after the last DIME record");
    return out;
}

// Groups records into payloads: a CF record starts or continues a chunk
// sequence that the next non-CF record ends. Continuations must have TNF 0
// (unchanged) and no id or type.
inline std::vector<DimePayload> ReassembleDime(const std::vector<DimeRecord>& records) {
    std::vector<DimePayload> out;
    bool inChunk = false;
    for (const DimeRecord& r : records) {
        if (!inChunk) {
            out.emplace_back();
            out.back().id = r.id;
            out.back().type = r.type;
            out.back().options = r.options;
        } else if (r.tnf != 0 || !r.id.empty() || !r.type.empty()) {
            throw std::runtime_error("DIME continuation record with type or id");
        }
        out.back().records.push_back(r);
        out.back().data += r.data;
        inChunk = r.cf;
    }
    if (inChunk) throw std::runtime_error("DIME message ends inside a chunk sequence");
    return out;
}

}  // namespace testing
}  // namespace zelmaintenance

#endif
